// The app lock: the PIN screen at start and after time away, the blank cover
// while the window is hidden, the wait after wrong PINs, the reset for a
// forgotten PIN, and the App lock section of Settings with its PIN dialog.
// The PIN itself is checked and kept by the native side; lock commands always
// go there, whatever account is open.
import { $, closeDialogs, coarse, openDialog, openHeldDialogs, plural, show } from './dom.js';
import { pref, setPref } from './prefs.js';
import { native } from './rpc.js';
import { onSettingsOpen } from './settings.js';
import { notify, state, hooks } from './state.js';

/** Wrong PINs allowed before each further try makes the person wait. */
const FREE_TRIES = 4;
/** Leaving the window for a file dialog must not lock it, even on "Right away". */
const AWAY_FLOOR = 5000;

/**
 * The lock's state.
 * `on`: a PIN is set. `after`: how long (ms) the program may be left before it
 * locks again. `hiddenAt`: when the window was last hidden. `awayAt`: since
 * when the visible window has been without focus, or 0. `fails`: wrong PINs
 * since the last unlock, in memory only.
 */
export const lock = { on: false, after: 30000, hiddenAt: 0, awayAt: 0, fails: 0 };

/** @type {Promise<void> | null} */
let asking = null;
/** @type {(() => void) | null} */
let unlocked = null;
let checking = false;

const form = () => /** @type {HTMLFormElement} */ ($('lock'));
const pinField = () => /** @type {HTMLInputElement} */ ($('lock-pin'));
const input = (/** @type {string} */ id) => /** @type {HTMLInputElement} */ ($(id));

/** The lock screen (asking or covering) is up. */
export const isLocked = () => !form().hidden;

/**
 * Puts the lock screen up: `cover` shows a blank page, otherwise the PIN form.
 * While it is up the rest of the document is neither shown nor reachable.
 * @param {boolean} cover
 */
function raise(cover) {
  form().toggleAttribute('data-cover', cover);
  form().hidden = false;
  document.documentElement.classList.add('app-locked');
}

function lower() {
  form().hidden = true;
  form().removeAttribute('data-cover');
  document.documentElement.classList.remove('app-locked');
  openHeldDialogs();
}

/**
 * Shows the lock screen; the promise settles once the right PIN was entered.
 * Asking again while it already asks answers the same promise.
 * @returns {Promise<void>}
 */
export function askUnlock() {
  lock.on = true;
  raise(false);
  if (!asking) {
    // The shell stops passing keys and clicks on to the page until the right PIN.
    native('lock_engage').catch(() => {});
    notify('lock');
  }
  const pin = pinField();
  if (!pin.disabled) {
    pin.value = '';
    $('lock-error').textContent = '';
  }
  $('lock-bio').hidden = true;
  closeDialogs();
  pin.focus();
  asking ??= new Promise((resolve) => { unlocked = resolve; });
  return asking;
}

/** Ends the lock: the count of wrong PINs starts over and whoever waited goes on. */
export function appUnlock() {
  lock.fails = 0;
  lock.awayAt = 0;
  pinField().value = '';
  lower();
  const settle = unlocked;
  asking = null;
  unlocked = null;
  settle?.();
}

/** Seconds to wait after the latest wrong PIN: 30, doubling up to 960. */
export const waitAfter = (/** @type {number} */ fails) => 30 * 2 ** Math.min(fails - FREE_TRIES - 1, 5);

async function submitPin() {
  const pin = pinField();
  if (pin.disabled || checking) return;
  checking = true;
  // The native side keeps its own count across restarts: while its wait runs it
  // answers with that sentence, which is shown as it is.
  /** @type {boolean | string} */
  const ok = await native('lock_check', { pin: pin.value }).then((v) => v === true, (e) => {
    const text = String(e);
    return /^Too many tries\. Wait \d+ seconds?\.$/.test(text) ? text : false;
  });
  checking = false;
  pin.value = '';
  if (ok === true) {
    appUnlock();
    return;
  }
  let wait;
  if (typeof ok === 'string') {
    wait = Number(/\d+/.exec(ok)?.[0]);
    $('lock-error').textContent = ok;
  } else {
    lock.fails += 1;
    if (lock.fails <= FREE_TRIES) {
      $('lock-error').textContent = 'Wrong PIN.';
      return;
    }
    wait = waitAfter(lock.fails);
    $('lock-error').textContent = `Too many tries. Wait ${wait} seconds.`;
  }
  pin.disabled = true;
  setTimeout(() => {
    pin.disabled = false;
    $('lock-error').textContent = '';
    pin.focus();
  }, wait * 1000);
}

/** Hidden window: a blank cover, so that window previews show no note. Back within the time: no PIN. */
function visibilityChanged() {
  if (!lock.on) return;
  if (document.visibilityState === 'hidden') {
    lock.hiddenAt = Date.now();
    if (!isLocked()) raise(true);
    return;
  }
  if (isLocked() && form().hasAttribute('data-cover')) {
    if (Date.now() - lock.hiddenAt < lock.after) lower();
    else askUnlock();
  }
}

/** Runs every second: locks once the visible window has been without focus long enough. */
function awayTick() {
  if (!lock.on || document.visibilityState !== 'visible' || coarse()) return;
  if (document.hasFocus()) {
    lock.awayAt = 0;
    return;
  }
  const now = Date.now();
  if (!lock.awayAt) lock.awayAt = now;
  if (!isLocked() && now - lock.awayAt >= Math.max(lock.after, AWAY_FLOOR)) askUnlock();
}

// --- Forgot PIN -----------------------------------------------------------

async function reset() {
  const go = /** @type {HTMLButtonElement} */ ($('reset-go'));
  if (go.disabled) return;
  go.disabled = true;
  $('reset-error').textContent = '';
  try {
    await native('lock_reset');
    setPref('accounts', null);
    setPref('lastAccount', null);
    location.reload();
  } catch (e) {
    $('reset-error').textContent = String(e);
    go.disabled = false;
  }
}

// --- Settings -------------------------------------------------------------

/** Fills the App lock section of Settings. */
export function showLockInfo() {
  $('lock-info').textContent = lock.on
    ? 'On. Quillhaven asks for your PIN when it opens.'
    : 'Off. Set a PIN to keep your notes private on this device.';
  $('lock-change').textContent = lock.on ? 'Change PIN' : 'Set a PIN';
  $('lock-off').hidden = !lock.on;
  $('lock-scope').hidden = !lock.on;
  $('lock-after-row').hidden = !lock.on;
  const after = /** @type {HTMLSelectElement} */ ($('lock-after'));
  after.value = String(lock.after / 1000);
}

let pinTurnOff = false;
let pinSaving = false;

/**
 * Opens the PIN dialog: to set or change the PIN, or to turn the lock off.
 * @param {boolean} turnOff
 */
export function pinDialog(turnOff) {
  pinTurnOff = turnOff;
  $('pin-title').textContent = turnOff ? 'Turn off app lock' : lock.on ? 'Change PIN' : 'Set a PIN';
  $('pin-current-row').hidden = !lock.on;
  $('pin-new-row').hidden = turnOff;
  $('pin-again-row').hidden = turnOff;
  for (const id of ['pin-current', 'pin-new', 'pin-again']) input(id).value = '';
  $('pin-error').textContent = '';
  $('pin-save').textContent = turnOff ? 'Turn off' : 'Save';
  openDialog(/** @type {HTMLDialogElement} */ ($('pin-dialog')));
  input(lock.on ? 'pin-current' : 'pin-new').focus();
}

async function savePin() {
  if (pinSaving) return;
  const turnOff = pinTurnOff;
  const pin = turnOff ? null : input('pin-new').value;
  if (!turnOff && input('pin-again').value !== pin) {
    $('pin-error').textContent = 'The two PINs do not match.';
    return;
  }
  pinSaving = true;
  try {
    await native('lock_set', { current: lock.on ? input('pin-current').value : null, pin });
    lock.on = !turnOff;
    /** @type {HTMLDialogElement} */ ($('pin-dialog')).close();
    showLockInfo();
  } catch (e) {
    $('pin-error').textContent = String(e);
  } finally {
    pinSaving = false;
  }
}

/**
 * Wires the lock screen, the reset dialog, the Settings section and the PIN
 * dialog, and starts watching for time away; once, at start.
 */
export function wireLock() {
  lock.after = Number(pref('lockAfter') ?? '30') * 1000;

  form().addEventListener('submit', (e) => {
    e.preventDefault();
    submitPin();
  });
  // While locked, the keys reach only the lock screen and its reset dialog:
  // shortcuts elsewhere (new note, refresh, ...) must not act behind it.
  const lockUi = (/** @type {EventTarget | null} */ t) =>
    t instanceof Node && (form().contains(t) || $('reset-dialog').contains(t));
  addEventListener('keydown', (e) => {
    if (isLocked() && !lockUi(e.target)) {
      e.preventDefault();
      e.stopPropagation();
    }
  }, true);
  for (const el of [form(), $('reset-dialog')]) {
    el.addEventListener('keydown', (e) => {
      if (isLocked()) e.stopPropagation();
    });
  }

  $('lock-forgot').addEventListener('click', () => {
    // The offline copy holds the edits the NAS does not have yet: the person is told how many go with it.
    const open = state.current;
    const unsent = state.unsent.size + (open && !state.unsent.has(open.object_id) && hooks.changed() ? 1 : 0);
    const line = $('reset-unsent');
    line.textContent = unsent ? `${plural(unsent, 'edit')} not yet sent to your NAS ${unsent === 1 ? 'is' : 'are'} removed with the offline copy.` : '';
    show(line, unsent > 0);
    $('reset-error').textContent = '';
    /** @type {HTMLButtonElement} */ ($('reset-go')).disabled = false;
    openDialog(/** @type {HTMLDialogElement} */ ($('reset-dialog')));
  });
  $('reset-cancel').addEventListener('click', () => /** @type {HTMLDialogElement} */ ($('reset-dialog')).close());
  $('reset-go').addEventListener('click', reset);

  document.addEventListener('visibilitychange', visibilityChanged);
  setInterval(awayTick, 1000);

  onSettingsOpen(showLockInfo);
  $('lock-change').addEventListener('click', () => pinDialog(false));
  $('lock-off').addEventListener('click', () => pinDialog(true));
  $('lock-after').addEventListener('change', () => {
    const seconds = /** @type {HTMLSelectElement} */ ($('lock-after')).value;
    lock.after = Number(seconds) * 1000;
    setPref('lockAfter', seconds);
  });
  $('pin-save').addEventListener('click', savePin);
  // PINs typed there do not stay in the page once the dialog is closed, saved or not.
  $('pin-dialog').addEventListener('close', () => {
    for (const id of ['pin-current', 'pin-new', 'pin-again']) input(id).value = '';
  });
  // Enter in a PIN field saves (the form's first button would cancel).
  $('pin-dialog').addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target instanceof HTMLInputElement) {
      e.preventDefault();
      savePin();
    }
  });
}
