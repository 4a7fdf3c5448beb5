// The one door to the native side. Tests put a stand-in with the same exports
// in this module's place.
import { callBack, callSent } from './marks.js';

/**
 * @param {{ cmd?: string, args?: Record<string, any>, version?: boolean }} message
 * @returns {Promise<any>}
 */
function post(message) {
  /** @type {{ postMessage(text: string): Promise<string> } | undefined} */
  const handler = /** @type {any} */ (globalThis).webkit?.messageHandlers?.qh;
  if (!handler) return Promise.reject('The command bridge is not available.');
  const sent = callSent();
  return handler.postMessage(JSON.stringify(message)).then(async (/** @type {string} */ text) => {
    const answer = JSON.parse(text);
    const value = 'body' in answer ? await readBody(answer) : answer.ok;
    if (sent) callBack(message, sent, answer.t);
    if ('err' in answer) throw answer.err;
    return value;
  });
}

/**
 * A large answer is not in the reply: the reply names it, and it is read from
 * the native side as it is (text, or JSON when `json` says so).
 * @param {{ body: string, json?: boolean }} answer
 */
async function readBody(answer) {
  const response = await fetch(`/.answer/${encodeURIComponent(answer.body)}`, { cache: 'no-store' });
  if (!response.ok) throw 'The answer could not be read from the native side.';
  return answer.json ? response.json() : response.text();
}

/**
 * Calls a native command by name; resolves with its JSON value, rejects with its error text.
 * @param {string} cmd
 * @param {Record<string, any>} [args]
 * @returns {Promise<any>}
 */
export function invoke(cmd, args = {}) {
  return post({ cmd, args });
}

/**
 * The application's version, as the build configured it.
 * @returns {Promise<string>}
 */
export function appVersion() {
  return post({ version: true });
}
