// The sign-in screen and form, signing in, "This device", the demo, and the start sequence.
import {
  DEMO_ACCOUNT, LOCAL_ACCOUNT, accountRow, drawAvatar, fingerprint, forgetAccount, label, learnPins, same, saveAccounts,
} from './accounts.js';
import { $, closeDialogs } from './dom.js';
import { askUnlock } from './lock.js';
import { startDrawn, startMark } from './marks.js';
import { handlers, invoke, native } from './rpc.js';
import { state, hooks } from './state.js';
import { setOnline, status, statusUntilSeen, OFFLINE_NOTE } from './sync.js';

/** @typedef {import('./types.js').Account} Account */

/** Refusals only the person can resolve; anything else keeps a saved account on its local copy. */
export const NEEDS_YOU = /Wrong username|disabled|not allowed|OTP_|two-step|blocked|expired|Enter your password|certificate|self.signed|unknown issuer|NAS address|only on your own network/i;

/**
 * What an address may not hold, said before anything of it is sent, stored or
 * shown (the native side reads it again with the connection's own parser).
 * @param {string} url
 */
function addressRefusal(url) {
  if (/[?#]/.test(url)) return 'Type the NAS address without “?” or “#” and what follows them, for example https://nas.example.com:5001.';
  if (url.includes('@')) return 'Type the NAS address without a user name or password in it: the user name goes in its own field, and the password is never part of the address.';
  return '';
}

const CERTIFICATE = /certificate|self.signed|unknown issuer/i;

export { OFFLINE_NOTE };

/** The native side's own sentences about a trusted certificate, shown as they are. */
const PINNED = /changed since you trusted it|once to trust this NAS's own certificate/;

const NOT_SWITCHED = 'Not switched: the open note could not be saved. Copy your text first.';

/**
 * The certificate key a refusal showed in the form, for the account it was
 * shown for: a sign-in with the tick names it, and the native side trusts no
 * other key in its place.
 * @type {{ url: string, user: string, key: string } | null}
 */
let shownKey = null;

// The note modules load when an account first opens, so the sign-in screen
// comes up on the least code. main.js says how to load and wire them.
/** @type {() => Promise<void>} */
let loadNotes = async () => {};
/** @type {Promise<void> | null} */
let notesLoaded = null;

/** @param {() => Promise<void>} fn */
export function setNotesLoader(fn) {
  loadNotes = fn;
}

/** The offline-copy module, once the note modules are loaded and wired. */
export async function notes() {
  notesLoaded ??= loadNotes().catch((e) => {
    notesLoaded = null;
    throw e;
  });
  await notesLoaded;
  return import('./offline.js');
}

/** Settles once the start's first screen is up: what can wait until then waits for it. */
let firstScreen = () => {};
const firstScreenUp = new Promise((resolve) => { firstScreen = () => resolve(undefined); });

/**
 * A screen of the start is up: the sign-in screen, the stored list or the
 * live one. With start-up marks on, the first one drawn ends the breakdown.
 * @param {string} what what was drawn, or '' when the sign-in screen stays as it is
 */
function drawn(what) {
  firstScreen();
  if (what) startDrawn(what, (report) => native('start_marks', report).catch(() => {}));
}

/**
 * The offline copy's entries the list is drawn from, all asked for at once;
 * each the text as stored, or null.
 * @returns {import('./offline.js').StoredCopy}
 */
function readCopy() {
  const read = (/** @type {string} */ name) => invoke('cache_get', { name }).catch(() => null);
  return { index: read('index'), drafts: read('drafts'), books: read('offline-books') };
}

/** @param {string} text */
function loginError(text) {
  const el = $('login-error');
  el.textContent = text;
  el.hidden = !text;
  // A tall screen (saved accounts and the open form) keeps the line in sight.
  if (text.trim() && !$('login').hidden) el.scrollIntoView?.({ block: 'nearest' });
}

const field = (/** @type {string} */ id) => /** @type {HTMLInputElement} */ ($(id));

/** @param {Account | null | undefined} a */
function fillForm(a) {
  field('login-url').value = a?.url ?? '';
  field('login-user').value = a?.user ?? '';
  field('login-insecure').checked = !!a?.insecure;
  field('login-save').checked = false;
  showPlainHttp();
}

const appShowing = () => !$('app').hidden;

/**
 * Shows the sign-in screen; whatever was still connecting is dropped.
 * @param {Account} [prefill]
 * @param {string} [message]
 */
export function showLogin(prefill, message = '') {
  state.demoOn = false;
  state.localOn = false;
  state.account = null;
  state.attempt++;

  closeDialogs();
  $('app').hidden = true;
  const form = $('login');
  form.hidden = false;
  form.classList.toggle('fixing', !!state.reconnecting);
  $('login-cancel').hidden = !state.reconnecting;

  const details = /** @type {HTMLDetailsElement} */ ($('add'));
  const isSaved = !!prefill && state.savedAccounts.some((s) => same(s, prefill));
  details.open = !!message || (!!prefill?.url && !isSaved);
  fillForm(details.open ? prefill : null);
  $('otp-row').hidden = true;
  field('login-pass').value = '';
  field('login-otp').value = '';
  loginError(message);

  const saved = $('saved');
  saved.hidden = state.savedAccounts.length === 0;
  // For the start benchmark: when the screen first reached the display, which is
  // when the frame after the one that drew it begins.
  if (!performance.getEntriesByName('login-drawn').length) {
    requestAnimationFrame(() => requestAnimationFrame(() => performance.mark('login-drawn')));
  }
  $('saved-list').replaceChildren(...state.savedAccounts.map((a) => accountRow(a, {
    pick: () => {
      state.reconnecting = null;
      signIn(a);
    },
    remove: async () => {
      await forgetAccount(a);
      if (same(state.reconnecting, a)) state.reconnecting = null;
      showLogin();
    },
  })));
}

/**
 * Shows the main window for an account.
 * @param {Account} acct
 */
export function showApp(acct) {
  $('login').hidden = true;
  $('app').hidden = false;
  $('refresh').hidden = state.localOn;
  drawAvatar($('account-avatar'), acct);
  $('account-name').textContent = state.demoOn ? 'Demo' : acct.user;
  setOnline(state.online);
}

/**
 * Before leaving the account in use for `next`: leaves the open note, its edit kept and its save started.
 * @param {Account} next
 * @returns {Promise<boolean>} false when the note could not be saved
 */
async function savedBeforeSwitch(next) {
  if (!state.account) return true;
  const { leaveForAccount, changed, save } = await import('./saving.js');
  // Signing in again to the account in use keeps its note open.
  if (same(state.account, next) ? !changed() || (await save()) : await leaveForAccount()) return true;
  status(NOT_SWITCHED);
  if (!$('login').hidden) loginError(NOT_SWITCHED);
  return false;
}

/**
 * Signs in to an account: shows its local copy at once when there is one, then
 * asks the NAS. Resolves to true only when the NAS accepted the sign-in.
 * @param {Account} acct
 * @param {string} [pass]
 * @param {string} [otp]
 * @param {string} [trustKey] the fingerprint of the certificate key the person was shown and trusts
 * @param {boolean} [savePassword] false: the typed password is not kept on this device
 * @returns {Promise<boolean>}
 */
export async function signIn(acct, pass = '', otp = '', trustKey = '', savePassword = true) {
  if (acct.local) {
    await startLocal();
    return false;
  }
  if (!(await savedBeforeSwitch(acct))) return false;

  state.demoOn = false;
  state.localOn = false;
  const ticket = ++state.attempt;
  /** @type {() => void} */
  let settle = () => {};
  state.ready = new Promise((resolve) => { settle = resolve; });
  const current = () => ticket === state.attempt;

  state.leaving = state.account && !same(state.account, acct) ? state.account : null;

  // The native side answers in the order it is asked: the copy read next is this account's.
  const chosen = invoke('use_account', { url: acct.url, user: acct.user, ticket }).catch(() => {});
  const typedNothing = !pass && !otp;
  // Each entry of the copy is read once, while the note modules load and the screen is laid out.
  /** @type {import('./offline.js').StoredCopy | undefined} */
  let copy = typedNothing ? readCopy() : undefined;
  const modules = typedNothing ? notes() : null;
  modules?.catch(() => {});
  loginError(`Signing in to ${label(acct)}…`);

  let copyShown = false;
  if (copy && modules) {
    await chosen;
    if (await copy.index) {
      if (!current()) {
        settle();
        return false;
      }
      const { showCached } = await modules;
      startMark('note modules loaded');
      enter(acct);
      await showCached(copy);
      // The texts read are not kept while the NAS is asked, however long that takes.
      copy = undefined;
      drawn('stored list');
      copyShown = true;
      pickHint();
      status('Connecting…');
    } else drawn('');
  } else await chosen;

  /** @type {unknown} */
  let warning;
  try {
    warning = await invoke('login', {
      url: acct.url, user: acct.user, insecure: !!acct.insecure, pass, otp, ticket,
      ...(trustKey ? { trustKey } : {}), ...(savePassword ? {} : { savePassword: false }),
    });
  } catch (e) {
    settle();
    if (!current()) return false;
    const error = String(e);
    if (typedNothing && !NEEDS_YOU.test(error)) {
      if (!copyShown) {
        const { showCached } = await notes();
        enter(acct);
        await showCached(copy);
        pickHint();
      }
      drawn('stored list');
      setOnline(false, error);
      status(OFFLINE_NOTE);
      return false;
    }
    if (appShowing()) showLogin(acct, ' ');
    loginFailed(acct, error, !!otp);
    drawn('sign-in screen');
    return false;
  }

  settle();
  if (!current()) return false;
  state.account = acct;
  state.online = true;
  state.syncError = '';
  // The tick is saved with the account whenever the person signs in with it
  // (the NAS's certificate was pinned with it), and so is its absence.
  const entry = state.savedAccounts.find((s) => same(s, acct));
  const changed = !entry || !!entry.insecure !== !!acct.insecure;
  if (!entry) state.savedAccounts.push({ url: acct.url, user: acct.user, insecure: !!acct.insecure });
  else entry.insecure = !!acct.insecure;
  if (changed) await saveAccounts();
  if (acct.insecure) await learnPins();
  remember(acct);
  const { goLive, load } = await notes();
  showApp(acct);
  (copyShown ? goLive(true) : load()).catch((e) => status(String(e))).then(() => drawn('list'));
  // A warning (the keychain could not keep the sign-in) outlasts the list's own texts.
  if (warning) statusUntilSeen(String(warning));
  return true;
}

/**
 * Makes an account the one in use, offline until the NAS answers, and shows the main window.
 * @param {Account} acct
 */
function enter(acct) {
  state.account = acct;
  state.online = false;
  showApp(acct);
}

/** The copy of an account is on screen and no note is open: the column says what to do. */
function pickHint() {
  if (!state.current) $('empty').hidden = false;
}

/** @param {Account} acct */
function remember(acct) {
  try {
    localStorage.setItem('lastAccount', label(acct));
  } catch {}
}

/**
 * A refused sign-in: asks for a two-step code, explains a certificate refusal,
 * or shows the NAS's answer in the form.
 * @param {Account} acct
 * @param {string} error
 * @param {boolean} codeSent
 */
export function loginFailed(acct, error, codeSent) {
  const details = /** @type {HTMLDetailsElement} */ ($('add'));
  if (error.includes('OTP_REQUIRED') || error.includes('OTP_WRONG')) {
    details.open = true;
    fillForm(acct);
    $('otp-row').hidden = false;
    const otp = field('login-otp');
    otp.value = '';
    otp.focus();
    loginError(error.includes('OTP_WRONG')
      ? 'The NAS rejected that code: it was wrong or has expired. Enter a fresh one.'
      : codeSent
        ? 'The NAS asked for the code again without accepting the last one. Enter a fresh one.'
        : 'This account uses two-step verification. Enter the code from your authenticator app.');
    return;
  }
  if (PINNED.test(error)) {
    details.open = true;
    fillForm(acct);
    const now = /key fingerprint is now SHA-256 ([0-9A-F:]+)/.exec(error)?.[1];
    if (!now) {
      loginError(error);
      return;
    }
    // Another key is trusted only by a fresh choice, made knowing both keys.
    field('login-insecure').checked = false;
    shownKey = { url: acct.url, user: acct.user, key: now };
    const before = state.savedAccounts.find((s) => same(s, acct))?.pin;
    loginError(`${error} Trusted until now: SHA-256 ${before ? fingerprint(before) : 'unknown'}. Presented now: SHA-256 ${now}.`);
    return;
  }
  if (CERTIFICATE.test(error)) {
    details.open = true;
    fillForm(acct);
    const print = /key fingerprint SHA-256 ([0-9A-F:]+)/.exec(error)?.[1];
    shownKey = print ? { url: acct.url, user: acct.user, key: print } : null;
    loginError('The NAS\'s certificate isn\'t from a trusted authority. If this is your own NAS, tick “Trust this NAS\'s own certificate” and try again.'
      + (print ? ` Its key fingerprint is SHA-256 ${print}: Quillhaven will trust only this one.` : ''));
    return;
  }
  showLogin(acct, error);
}

/** An address typed with the plain http scheme. @param {string} url */
const plainHttp = (url) => /^\s*http:\/\//i.test(url);

/** Says what plain http costs while such an address is typed, and offers keeping the password. */
function showPlainHttp() {
  const plain = plainHttp(field('login-url').value);
  $('login-plain').hidden = !plain;
  if (!plain) field('login-save').checked = false;
}

/** The sign-in form's Sign in: one at a time. */
async function submitForm() {
  if (state.formBusy) return;
  /** @type {Account} */
  const acct = {
    url: field('login-url').value.trim(),
    user: field('login-user').value.trim(),
    insecure: field('login-insecure').checked,
  };
  const refusal = addressRefusal(acct.url);
  if (refusal) {
    loginError(refusal);
    return;
  }
  state.formBusy = true;
  const go = /** @type {HTMLButtonElement} */ ($('login-go'));
  const from = state.reconnecting && !same(state.reconnecting, acct) ? state.reconnecting : null;
  go.disabled = true;
  go.textContent = 'Signing in…';
  try {
    let moved = false;
    if (from) {
      moved = await invoke('cache_move', { fromUrl: from.url, fromUser: from.user, toUrl: acct.url, toUser: acct.user })
        .then((v) => !!v, () => false);
    }
    const named = acct.insecure && shownKey?.url === acct.url && shownKey.user === acct.user ? shownKey.key : '';
    // Over plain http a typed password is kept only when the person ticked that it may be.
    const keep = !plainHttp(acct.url) || field('login-save').checked;
    const ok = await signIn(acct, field('login-pass').value, field('login-otp').value.replace(/\s+/g, ''), named, keep);
    if (ok) shownKey = null;
    if (ok && from) {
      const list = state.savedAccounts.filter((s) => !same(s, acct));
      const at = list.findIndex((s) => same(s, from));
      const entry = { url: acct.url, user: acct.user, insecure: !!acct.insecure };
      if (at >= 0) list[at] = entry;
      else list.push(entry);
      state.savedAccounts = list;
      await saveAccounts();
      await native('forget', { url: from.url, user: from.user }).catch(() => {});
      state.reconnecting = null;
    } else if (ok) {
      state.reconnecting = null;
    } else if (moved) {
      await invoke('cache_move', { fromUrl: acct.url, fromUser: acct.user, toUrl: from?.url, toUser: from?.user })
        .catch(() => {});
    }
    // Signed in: the typed password is not kept in the hidden form.
    if (ok) field('login-pass').value = '';
  } finally {
    go.disabled = false;
    go.textContent = 'Sign in';
    state.formBusy = false;
  }
}

/** Opens the "This device" account. */
export async function startLocal() {
  if (!(await savedBeforeSwitch(LOCAL_ACCOUNT))) return;
  const ticket = ++state.attempt;
  state.demoOn = false;
  // The store's own module first, so the store is read while the note modules load.
  const opening = import('./local.js');
  const modules = notes();
  modules.catch(() => {});
  /** @type {string[]} */
  let broken;
  try {
    const local = await opening;
    broken = await local.openLocal();
    handlers.local = local.local;
  } catch (e) {
    if (ticket === state.attempt) showLogin(undefined, `Could not open the notes on this device: ${e}`);
    return;
  }
  if (ticket !== state.attempt) return;
  state.localOn = true;
  state.ready = Promise.resolve();
  state.account = LOCAL_ACCOUNT;
  state.online = true;
  if (!state.savedAccounts.some((s) => s.local)) {
    state.savedAccounts.push({ ...LOCAL_ACCOUNT });
    await saveAccounts();
  }
  remember(LOCAL_ACCOUNT);
  const { load } = await modules;
  showApp(LOCAL_ACCOUNT);
  await load().catch((e) => status(String(e)));
  drawn('list');
  const n = broken?.length ?? 0;
  if (n) status(`${n} note file${n === 1 ? '' : 's'} could not be read and ${n === 1 ? 'was' : 'were'} left untouched on disk.`);
}

/** Opens the demo: sample notes in memory, nothing saved. */
export async function startDemo() {
  if (!(await savedBeforeSwitch(DEMO_ACCOUNT))) return;
  const ticket = ++state.attempt;
  /** @type {Awaited<ReturnType<typeof notes>>} */
  let offline;
  try {
    handlers.demo ??= (await import('./demo.js')).demo;
    offline = await notes();
  } catch (e) {
    loginError(`Could not open the demo: ${e}`);
    return;
  }
  if (ticket !== state.attempt) return;
  state.demoOn = true;
  state.localOn = false;
  state.ready = Promise.resolve();
  state.account = DEMO_ACCOUNT;
  showApp(DEMO_ACCOUNT);
  await offline.load().catch((e) => status(String(e)));
  if (ticket === state.attempt) status('Demo: sample notes, nothing is saved');
}

/** Wires the sign-in screen's controls; once, at start. */
export function wireSignin() {
  $('login-url').addEventListener('input', showPlainHttp);
  $('login').addEventListener('submit', (e) => {
    e.preventDefault();
    submitForm();
  });
  $('local-start').addEventListener('click', () => { startLocal(); });
  $('demo-start').addEventListener('click', () => { startDemo(); });
  $('login-cancel').addEventListener('click', () => {
    const a = state.reconnecting;
    state.reconnecting = null;
    if (a) signIn(a);
  });
}

/** Reads the saved accounts, falling back to the list older versions kept in local storage. */
async function loadAccounts() {
  /** @type {Account[]} */
  let list = await native('accounts_load').catch(() => []);
  if (!Array.isArray(list)) list = [];
  if (list.length === 0) {
    try {
      const old = JSON.parse(localStorage.getItem('accounts') ?? 'null');
      if (Array.isArray(old)) {
        list = old.filter((a) => a && typeof a.url === 'string' && typeof a.user === 'string');
        if (list.length) await native('accounts_save', { list }).catch(() => {});
      }
    } catch {}
  }
  state.savedAccounts = list;
}

/**
 * The start sequence after the theme is applied: the app lock, the saved
 * accounts, and the account used last signs in by itself. `unlocked` (the
 * version and the update check) runs once the first screen is drawn.
 * @param {() => void} [unlocked]
 */
export async function start(unlocked) {
  performance.mark('start');
  startMark('start');
  const locked = await native('lock_enabled').then((v) => !!v, () => false);
  performance.mark('lock-asked');
  startMark('app lock asked');
  if (locked) await askUnlock();
  firstScreenUp.then(() => setTimeout(() => unlocked?.()));
  // The saved accounts are not even read while the lock holds.
  await loadAccounts();
  performance.mark('accounts-loaded');
  startMark('accounts loaded');
  let last = null;
  try {
    last = localStorage.getItem('lastAccount');
  } catch {}
  const pick = state.savedAccounts.find((a) => label(a) === last) ?? state.savedAccounts[0];
  showLogin();
  performance.mark('login-shown');
  if (!pick) drawn('sign-in screen');
  else await signIn(pick);
  drawn('');
}

// What the Accounts window asks of sign-in.
Object.assign(hooks, { signIn, showLogin, notes });
