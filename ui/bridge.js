// The one door to the native side. Tests put a stand-in with the same exports
// in this module's place.
//
// In the window, the native side's handler lives in a script world of its own,
// which only a small relay script in the interface document's top frame can
// reach: no frame inside the interface (a note, an old version) can call it,
// whatever it holds. This document hands the relay one message port, once,
// before any frame exists, and every call goes through that port.
import { callBack, callSent } from './marks.js';

/** @typedef {{ postMessage(text: string): Promise<string> }} Handler */

/** @type {MessagePort | null} */
let port = null;
let nextId = 1;
/** @type {Map<number, { resolve: (text: string) => void, reject: (error: string) => void }>} */
const waiting = new Map();

/** The port to the relay; made and handed over the first time. */
function relay() {
  if (port) return port;
  const channel = new MessageChannel();
  port = channel.port1;
  port.onmessage = ({ data }) => {
    const call = waiting.get(data?.id);
    if (!call) return;
    waiting.delete(data.id);
    if ('error' in data) call.reject(String(data.error));
    else call.resolve(String(data.answer));
  };
  window.postMessage('quillhaven-bridge', '*', [channel.port2]);
  return port;
}

/**
 * @param {string} text
 * @returns {Promise<string>}
 */
function send(text) {
  // A handler in this script's own world: only where tests run the modules outside the window.
  /** @type {Handler | undefined} */
  const own = /** @type {any} */ (globalThis).webkit?.messageHandlers?.qh;
  if (own) return own.postMessage(text);
  if (typeof window === 'undefined' || typeof MessageChannel === 'undefined') {
    return Promise.reject('The command bridge is not available.');
  }
  const to = relay();
  const id = nextId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    to.postMessage({ id, text });
  });
}

if (typeof window !== 'undefined' && typeof MessageChannel !== 'undefined' && !(/** @type {any} */ (globalThis).webkit?.messageHandlers?.qh)) relay();

/**
 * @param {{ cmd?: string, args?: Record<string, any>, version?: boolean }} message
 * @returns {Promise<any>}
 */
function post(message) {
  const sent = callSent();
  return send(JSON.stringify(message)).then(async (text) => {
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

/**
 * One message as the native side reads it, answered with its whole reply
 * ({ok} or {err}): for checks of the bridge itself.
 * @param {string} text
 * @returns {Promise<any>}
 */
export function sendRaw(text) {
  return send(text).then((answer) => JSON.parse(answer));
}
