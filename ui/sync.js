// The status line under the note, and whether the account in use syncs.
import { $ } from './dom.js';
import { state } from './state.js';

/** The status while the NAS cannot be reached and the offline copy shows. */
export const OFFLINE_NOTE = 'Not syncing: you can still write. Changes are kept on this device and sent when your NAS can be reached.';

/** Errors that mean the NAS cannot be reached. */
export const NETWORK_DOWN = /Could not reach|error sending request|timed out|dns error|connection|QuickConnect/i;

const REFUSED = /OTP|password|account|permission|DSM error (?:400|401|402|403|404|406|407|408|409|410)(?!\d)/i;

/** A text the person must see is on the status line: other texts wait until they act. */
let held = false;

/**
 * Shows a progress or failure text in the status line (unless a text the
 * person must see is held there).
 * @param {string} text
 */
export function status(text) {
  if (!held) $('status').textContent = text;
}

/**
 * Shows a text that stays until the person has seen it: progress texts that
 * follow (the list loading) do not replace it; after the person's next key,
 * click or tap the status line takes texts again.
 * @param {string} text
 */
export function statusUntilSeen(text) {
  held = false;
  status(text);
  held = true;
  const seen = () => {
    held = false;
    for (const [type, target] of SEEN_BY) target.removeEventListener(type, seen, true);
  };
  for (const [type, target] of SEEN_BY) target.addEventListener(type, seen, true);
}

/** What counts as the person acting: presses here, and those the shell passes on from the note. */
const SEEN_BY = /** @type {const} */ ([
  ['keydown', globalThis], ['pointerdown', globalThis], ['quill-key', globalThis], ['quill-click', globalThis],
]);

/**
 * Why syncing stopped, in words for the person.
 * @param {string} error
 */
export function syncWhy(error) {
  if (NETWORK_DOWN.test(error)) return "Can't reach your NAS";
  if (REFUSED.test(error)) return 'Your NAS no longer accepts the saved sign-in';
  return `Sync failed (${error})`;
}

/** @param {number} ms */
function clock(ms) {
  return new Date(ms).toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' });
}

const isNas = () => !!state.account && !state.demoOn && !state.localOn;

/**
 * Records whether the NAS answers, and why not, and redraws what shows it.
 * @param {boolean} on
 * @param {unknown} [error]
 */
export function setOnline(on, error) {
  state.online = on;
  if (on) state.syncError = '';
  else if (error !== undefined && error !== null && error !== '') state.syncError = syncWhy(String(error));
  else if (!state.syncError) state.syncError = "Can't reach your NAS";
  drawAccountState();
}

/** A list fetch or a note save worked just now. */
export function synced() {
  state.lastSync = Date.now();
  setOnline(true);
}

/** The account button's dot and server line, and the sync line. */
export function drawAccountState() {
  const btn = $('account-btn');
  btn.dataset.state = state.demoOn ? 'demo' : (state.online || state.localOn) ? 'online' : 'offline';
  const a = state.account;
  $('account-server').textContent = state.demoOn ? 'Sample notes'
    : state.localOn ? 'Only on this device'
    : state.online ? (a?.url ?? '') : 'Not syncing';

  const line = $('sync-line');
  line.hidden = !isNas();
  line.classList.remove('bad');
  if (state.online && state.lastSync) {
    line.textContent = `Synced at ${clock(state.lastSync)}`;
    line.dataset.state = 'ok';
  } else if (state.online) {
    line.textContent = 'Syncing…';
    line.dataset.state = 'wait';
  } else {
    line.textContent = state.syncError + (state.lastSync ? ` · last synced ${clock(state.lastSync)}` : '');
    line.dataset.state = 'bad';
    line.classList.add('bad');
  }
}

/** Fills the Accounts window's sync box (shown only for a NAS account). */
export function showSyncState() {
  const box = $('sync-box');
  box.hidden = !isNas();
  const text = $('sync-text');
  text.classList.toggle('bad', !state.online);
  if (state.online) {
    text.textContent = state.lastSync ? `Synced at ${clock(state.lastSync)}.` : 'Synced.';
    return;
  }
  let t = `Not syncing: ${state.syncError || "Can't reach your NAS"}.`;
  if (state.lastSync) t += ` Last synced at ${clock(state.lastSync)}.`;
  const n = state.unsent.size;
  if (n) t += ` ${n} edit${n === 1 ? '' : 's'} ${n === 1 ? 'is' : 'are'} kept on this device until then.`;
  text.textContent = t;
}

/** Puts the sync line under the list heading on narrow screens, beside the account button otherwise. */
export function placeSyncLine() {
  const narrow = matchMedia('(max-width: 700px)');
  const place = () => {
    const line = $('sync-line');
    if (narrow.matches) $('sync-slot-narrow').append(line);
    else $('side-foot').prepend(line);
  };
  narrow.addEventListener('change', place);
  place();
}
