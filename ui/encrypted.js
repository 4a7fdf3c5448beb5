// Notes locked with their own password. The text is decrypted here, shown, and
// encrypted again for each save; the password stays in memory for this run only
// and is never written anywhere, and neither is the decrypted text.

import { state, hooks, subscribe } from './state.js';
import { $ } from './dom.js';
import { invoke } from './rpc.js';
import { status } from './sync.js';
import { joined } from './list.js';
import { encryptHtml, noteToken } from './saving.js';

export { encryptHtml, noteToken };

/** Note id → the password that unlocked it, for as long as the program runs. @type {Map<string, string>} */
const notePasswords = new Map();

const errText = (/** @type {unknown} */ e) => (e instanceof Error ? e.message : String(e));

/**
 * The password that unlocked this note earlier in this run, if any.
 * @param {string} id
 */
export function rememberedPassword(id) {
  return notePasswords.get(id);
}

/** Shows the unlock form with an empty, focused field. */
export function showUnlock() {
  const form = $('unlock');
  form.hidden = false;
  const field = /** @type {HTMLInputElement} */ ($('unlock-pass'));
  field.value = '';
  // Behind the app lock the PIN field keeps the focus.
  if (!document.documentElement.classList.contains('app-locked')) field.focus();
}

/**
 * The app lock came down: every note password is forgotten, and an unlocked
 * note on screen is saved (with the password it still holds) and opened again, locked.
 */
async function lockNotes() {
  notePasswords.clear();
  /** @type {HTMLInputElement} */ ($('unlock-pass')).value = '';
  const n = state.current;
  if (!n?.encrypt || !n.unlocked) return;
  const entry = state.notes.find((x) => x.object_id === n.object_id) ?? n;
  await hooks.openNote(entry);
}

/**
 * Unlocks the open encrypted note with a password.
 * @param {string} password
 */
export async function unlock(password) {
  const n = state.current;
  if (!n?.encrypt) return;
  const run = state.noteRun;
  const id = n.object_id;
  try {
    const html = await invoke('decrypt', { content: n.content ?? '', password });
    const token = await noteToken(id, password);
    if (state.noteRun !== run || state.current !== n) return;
    notePasswords.set(id, password);
    n.unlocked = true;
    n.password = password;
    n.token = token;
    $('unlock').hidden = true;
    /** @type {HTMLInputElement} */ ($('unlock-pass')).value = '';
    await hooks.showBody(n, String(html ?? ''), false);
    if (state.noteRun !== run) return;
    const ro = n.perm === 'ro';
    /** @type {HTMLInputElement} */ ($('title')).readOnly = ro;
    if (!ro) {
      $('save').hidden = false;
      $('attach').hidden = joined(n) || !!n.offline || !!n.pending;
    }
    Promise.resolve().then(() => { if (state.noteRun === run) hooks.mediaButton(n); });
    status('Encrypted note');
  } catch (e) {
    if (state.noteRun !== run) return;
    notePasswords.delete(id);
    showUnlock();
    status(errText(e));
  }
}

/** Installs the unlock form. */
export function wireUnlock() {
  subscribe('lock', () => { lockNotes(); });
  $('unlock').addEventListener('submit', (e) => {
    e.preventDefault();
    const field = /** @type {HTMLInputElement} */ ($('unlock-pass'));
    unlock(field.value);
  });
}
