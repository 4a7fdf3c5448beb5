// Where commands go, and the guarded path for calls that need the NAS sign-in.
import { invoke as bridgeInvoke } from './bridge.js';
import { state } from './state.js';

/** @typedef {import('./types.js').Handler} Handler */

/** Errors that mean the NAS sign-in is gone: sign in again silently and repeat the call once. */
export const SESSION_GONE = /DSM error (?:105|106|107|119)(?!\d)|Not signed in/;

/** What a call started under one account fails with when another sign-in began meanwhile. */
export const SWITCHED = 'Switched accounts before this finished';

/**
 * The handlers that answer instead of the native side: set by the demo and
 * "This device" when they open (their modules load only then).
 * @type {{ demo: Handler | null, local: Handler | null }}
 */
export const handlers = { demo: null, local: null };

/**
 * Calls a command for the notes in use: the demo or "This device" answers when
 * one of them is in use, otherwise the native side.
 * @param {string} cmd
 * @param {Record<string, any>} [args]
 * @returns {Promise<any>}
 */
export function invoke(cmd, args = {}) {
  if (state.demoOn) return answer(handlers.demo, cmd, args);
  if (state.localOn) return answer(handlers.local, cmd, args);
  return bridgeInvoke(cmd, args);
}

/**
 * @param {Handler | null} handler
 * @param {string} cmd
 * @param {Record<string, any>} args
 */
async function answer(handler, cmd, args) {
  if (!handler) throw `${cmd} is not available here`;
  return handler(cmd, args);
}

/**
 * Calls the native side directly, whatever account is in use: for what belongs
 * to the device (the account list, forgetting a saved sign-in, the app lock, updates).
 * @param {string} cmd
 * @param {Record<string, any>} [args]
 * @returns {Promise<any>}
 */
export function native(cmd, args = {}) {
  return bridgeInvoke(cmd, args);
}

/**
 * A call that needs the NAS sign-in: waits for the sign-in in progress, renews an
 * expired sign-in once (shared by every call that needs it) and repeats the call once.
 * A call started under one account never runs under the next.
 * @param {string} cmd
 * @param {Record<string, any>} [args]
 * @param {Promise<void>} [ready]  the sign-in the call belongs to (by default the one
 *   in use); a call for a sign-in that is no longer the one in use fails at once
 * @returns {Promise<any>}
 */
export async function rpc(cmd, args = {}, ready = state.ready) {
  if (state.ready !== ready) throw SWITCHED;
  await ready;
  if (state.ready !== ready) throw SWITCHED;
  try {
    return await invoke(cmd, args);
  } catch (e) {
    if (state.ready !== ready) throw SWITCHED;
    if (!state.account || !SESSION_GONE.test(String(e))) throw e;
  }
  await signInAgain();
  if (state.ready !== ready) throw SWITCHED;
  return invoke(cmd, args);
}

/** The one silent re-sign-in, with the saved password. */
function signInAgain() {
  if (!state.relogin) {
    const a = /** @type {import('./types.js').Account} */ (state.account);
    state.relogin = invoke('login', {
      url: a.url, user: a.user, insecure: !!a.insecure, pass: '', otp: '', ticket: ++state.attempt,
    }).finally(() => { state.relogin = null; });
  }
  return state.relogin;
}

/**
 * A Note Station call. Writes (`post` true) raise `writes` when they start and again when they end.
 * @param {string} api        the name after "SYNO.NoteStation.", such as "Note"
 * @param {number} version
 * @param {string} method
 * @param {Record<string, any>} [params]
 * @param {boolean} [post]
 * @param {Promise<void>} [ready]  the sign-in the call belongs to (see rpc)
 * @returns {Promise<any>}
 */
export async function ns(api, version, method, params = {}, post = false, ready = state.ready) {
  const args = { api: `SYNO.NoteStation.${api}`, version, method, params, post };
  if (!post) return rpc('api', args, ready);
  state.writes++;
  try {
    return await rpc('api', args, ready);
  } finally {
    state.writes++;
  }
}
