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
  return handler.postMessage(JSON.stringify(message)).then((/** @type {string} */ text) => {
    const answer = JSON.parse(text);
    if (sent) callBack(message, sent, answer.t);
    if ('err' in answer) throw answer.err;
    return answer.ok;
  });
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
