// Saved accounts, avatars, and the Accounts window.
import { $, button, icon, openDialog } from './dom.js';
import { native } from './rpc.js';
import { state, hooks } from './state.js';
import { showSyncState } from './sync.js';

/** @typedef {import('./types.js').Account} Account */

/** The "This device" account. @type {Readonly<Account>} */
export const LOCAL_ACCOUNT = Object.freeze({ url: 'local', user: 'This device', insecure: false, local: true });

/** The demo's account; never saved. @type {Readonly<Account>} */
export const DEMO_ACCOUNT = Object.freeze({ url: 'demo', user: 'Demo', insecure: false });

/**
 * Two accounts are the same when address and user are equal.
 * @param {Account | null | undefined} a
 * @param {Account | null | undefined} b
 */
export function same(a, b) {
  return !!a && !!b && a.url === b.url && a.user === b.user;
}

/** @param {Account} a */
export function label(a) {
  return `${a.user} @ ${a.url}`;
}

/**
 * The avatar's hue, from the account's label.
 * @param {Account} a
 */
export function avatarHue(a) {
  let h = 7;
  for (const ch of label(a)) h = (h * 31 + ch.charCodeAt(0)) % 360;
  return h;
}

/**
 * Draws a round avatar: the user's first letter on a colour of the account's own.
 * @param {HTMLElement} el
 * @param {Account} a
 */
export function drawAvatar(el, a) {
  const first = [...a.user][0];
  el.textContent = first ? first.toUpperCase() : '?';
  el.style.background = `hsl(${avatarHue(a)}, 45%, 42%)`;
}

/**
 * A certificate pin as a person compares it: the key's SHA-256 in hex pairs.
 * @param {string} pin "sha256//{base64}"
 */
export function fingerprint(pin) {
  try {
    const bytes = atob(pin.replace(/^sha256\/\//, ''));
    return [...bytes].map((c) => c.charCodeAt(0).toString(16).padStart(2, '0').toUpperCase()).join(':');
  } catch {
    return '';
  }
}

/** Takes the certificate pins the native side saved with the accounts into the list in use. */
export async function learnPins() {
  /** @type {unknown} */
  const stored = await native('accounts_load').catch(() => []);
  if (!Array.isArray(stored)) return;
  for (const a of state.savedAccounts) {
    const saved = stored.find((s) => same(s, a));
    if (typeof saved?.pin === 'string') a.pin = saved.pin;
    else delete a.pin;  // an authority vouches for the certificate: nothing pinned
  }
}

/** Saves the account list on this device (errors ignored). */
export function saveAccounts() {
  return native('accounts_save', { list: state.savedAccounts }).catch(() => {});
}

/**
 * Forgets an account on this device: its saved password and its place in the list.
 * The notes on the NAS and the local copy stay.
 * @param {Account} a
 */
export async function forgetAccount(a) {
  await native('forget', { url: a.url, user: a.user }).catch(() => {});
  state.savedAccounts = state.savedAccounts.filter((s) => !same(s, a));
  await saveAccounts();
}

const DISARM_MS = 4000;

/**
 * One account as a row: avatar, name, server and a check mark when active;
 * NAS accounts also get a Remove button that needs two presses.
 * @param {Account} a
 * @param {{ active?: boolean, pick: () => void, remove?: () => void, showPin?: boolean }} how
 */
export function accountRow(a, how) {
  const row = document.createElement('div');
  row.className = 'account-row';
  const avatar = document.createElement('span');
  avatar.className = 'avatar';
  drawAvatar(avatar, a);
  const name = document.createElement('b');
  name.textContent = a.user;
  const server = document.createElement('span');
  server.className = 'account-server';
  server.textContent = a.local ? 'Only on this device' : a.url;
  const text = document.createElement('span');
  text.className = 'account-text';
  text.append(name, server);
  const print = how.showPin && a.insecure && a.pin ? fingerprint(a.pin) : '';
  if (print) {
    const pin = document.createElement('span');
    pin.className = 'account-pin';
    pin.textContent = `Trusted certificate key SHA-256 ${print}`;
    text.append(pin);
  }
  /** @type {Node[]} */
  const parts = [avatar, text];
  if (how.active) {
    const mark = icon('check');
    mark.classList.add('account-check');
    parts.push(mark);
  }
  const pick = button(parts, how.pick);
  pick.className = 'account-pick';
  if (how.active) pick.classList.add('active');
  row.append(pick);

  if (!a.local && how.remove) {
    const remove = how.remove;
    const rm = document.createElement('button');
    rm.type = 'button';
    rm.className = 'account-remove';
    rm.textContent = 'Remove';
    rm.title = `Remove ${label(a)} from this device (the notes on your NAS stay)`;
    /** @type {ReturnType<typeof setTimeout> | undefined} */
    let timer;
    rm.addEventListener('click', () => {
      if (!rm.classList.contains('armed')) {
        rm.classList.add('armed');
        rm.textContent = 'Remove?';
        timer = setTimeout(() => {
          rm.classList.remove('armed');
          rm.textContent = 'Remove';
        }, DISARM_MS);
        return;
      }
      clearTimeout(timer);
      rm.disabled = true;
      remove();
    });
    row.append(rm);
  }
  return row;
}

/** Opens the Accounts window. */
export function showAccounts() {
  drawAccountList();
  $('leave-demo').hidden = !state.demoOn;
  $('sign-in-again').hidden = !state.account || state.demoOn || state.localOn;
  showSyncState();
  openDialog($('account-dialog'));
}

function drawAccountList() {
  const list = $('account-list');
  list.replaceChildren(...state.savedAccounts.map((a) => accountRow(a, {
    active: !state.demoOn && same(a, state.account),
    showPin: true,
    pick: () => {
      closeAccounts();
      if (state.demoOn || !same(a, state.account)) hooks.signIn(a);
    },
    remove: async () => {
      const inUse = !state.demoOn && same(a, state.account);
      await forgetAccount(a);
      if (!inUse) {
        drawAccountList();
        return;
      }
      closeAccounts();
      const next = state.savedAccounts[0];
      if (next) hooks.signIn(next);
      else hooks.showLogin();
    },
  })));
}

function closeAccounts() {
  const d = /** @type {HTMLDialogElement} */ ($('account-dialog'));
  if (d.open) d.close();
}

/** Wires the Accounts window's buttons; once, at start. */
export function wireAccounts() {
  $('account-btn').addEventListener('click', showAccounts);
  $('sync-line').addEventListener('click', showAccounts);
  $('account-add').addEventListener('click', () => {
    state.reconnecting = null;
    closeAccounts();
    hooks.showLogin();
    /** @type {HTMLDetailsElement} */ ($('add')).open = true;
    $('login-url').focus();
  });
  $('leave-demo').addEventListener('click', () => hooks.showLogin());
  $('sync-now').addEventListener('click', async () => {
    $('sync-text').textContent = 'Syncing…';
    await hooks.notes().then((o) => o.refreshIndex(true)).catch(() => {});
    showSyncState();
  });
  $('sign-in-again').addEventListener('click', async () => {
    const a = state.account;
    if (!a || state.demoOn || state.localOn) return;
    closeAccounts();
    await import('./saving.js').then((s) => s.keepDraft()).catch(() => {});
    state.reconnecting = a;
    hooks.showLogin(a, 'If your NAS has a new address, change it here. The notes on this device come with it.');
    $('login-pass').focus();
  });
}
