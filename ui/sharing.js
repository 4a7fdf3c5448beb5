// The share dialog: the public link, people and groups on the NAS with view or
// edit rights, and a password-locked copy for sharing with a password.
import { state } from './state.js';
import { invoke, ns } from './rpc.js';
import { status } from './sync.js';
import { $, openDialog, show } from './dom.js';
import { renderNotes } from './list.js';
import { save } from './saving.js';
import { refreshIndex } from './offline.js';

/** @typedef {import('./types.js').Note} Note */
/** @typedef {import('./types.js').Acl} Acl */

const NOT_ALLOWED = "Your NAS does not allow you to share. An administrator can turn it on in Note Station's settings.";

/** A host that only answers on the person's own network. */
export const PRIVATE_HOST = /^(?:10\.|127\.|192\.168\.|172\.(?:1[6-9]|2\d|3[01])\.|100\.(?:6[4-9]|[7-9]\d|1[01]\d|12[0-7])\.)|^localhost$|^[^.]*$|\.local$/i;

/** The note the dialog is for. @type {{object_id: string, title?: string, encrypt?: boolean, acl?: Acl, parent_id?: string} | null} */
let sharing = null;
/** The public-link box's change is on its way. */
let linkBusy = false;
/** A locked copy is being made. */
let copying = false;

const errText = (/** @type {unknown} */ e) => (e instanceof Error ? e.message : String(e));

/** Sharing is on and the public link is set. @param {Acl | undefined} acl */
export function publicOn(acl) {
  return !!acl && acl.enabled !== false && ['ro', 'rw'].includes(acl.public?.perm ?? '');
}

/** The link's hint. @param {string} url @param {boolean} encrypted */
export function linkHint(url, encrypted) {
  let host = '';
  try {
    host = new URL(url).hostname.replace(/^\[|\]$/g, '');
  } catch {
    host = '';
  }
  if (PRIVATE_HOST.test(host)) {
    return 'This address only works on your own network. To share with people elsewhere, set up QuickConnect or DDNS in DSM (Control Panel > External Access).';
  }
  return encrypted ? 'This note is password-protected: people who open the link must type its password.'
    : 'Anyone who has this link can read the note, but not change it.';
}

/**
 * Fetches and shows the public link.
 * @param {string} id
 */
export async function shareLink(id) {
  const res = await ns('Shard.Link', 1, 'get', { object_id: id, mode: 'public' });
  if (!sharing || sharing.object_id !== id) return;
  const url = typeof res?.url === 'string' ? res.url : '';
  /** @type {HTMLInputElement} */ ($('share-link')).value = url;
  show($('share-link-row'), !!url);
  $('share-hint').textContent = url ? linkHint(url, !!sharing.encrypt) : '';
}

/** Draws the people and groups the note is shared with. */
export function sharePeople() {
  const list = $('share-people');
  list.replaceChildren();
  const acl = sharing?.acl;
  const on = !!acl && acl.enabled !== false;
  /** @type {[string, string, {name: string, perm: string}][]} */
  const entries = [];
  if (on) {
    for (const [id, e] of Object.entries(acl.dsm_user ?? {})) entries.push(['user', id, e]);
    for (const [id, e] of Object.entries(acl.dsm_group ?? {})) entries.push(['group', id, e]);
  }
  if (!entries.length) {
    const p = document.createElement('p');
    p.className = 'hint';
    p.textContent = 'Not shared with anyone on your NAS yet.';
    list.append(p);
    return;
  }
  for (const [kind, id, e] of entries) {
    const row = document.createElement('div');
    row.className = 'share-person';
    const text = document.createElement('span');
    text.textContent = `${e.name}${kind === 'group' ? ' (group)' : ''}, ${e.perm === 'rw' ? 'can edit' : 'can view'}`;
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.textContent = 'Remove';
    remove.addEventListener('click', async () => {
      remove.disabled = true;
      const ok = await sharePerm(kind, e.name, { op: 'delete', [kind === 'group' ? 'gid' : 'uid']: Number(id) });
      if (!ok) remove.disabled = false;
    });
    row.append(text, remove);
    list.append(row);
  }
}

/**
 * Turns sharing on, makes one permission change, and reads the note's new access list.
 * @param {string} api
 * @param {Record<string, any>} params  with `op` "set" or "delete"
 */
export async function shareSet(api, params) {
  const target = sharing;
  if (!target) return false;
  const id = target.object_id;
  $('share-error').textContent = '';
  try {
    await ns('Permission', 1, 'set', { object_id: id, enabled: true }, true);
    const { op, ...rest } = params;
    await ns(api, 1, op, { ...rest, object_id: id }, true);
    const fresh = await ns('Note', 3, 'get', { object_id: id });
    const acl = fresh?.acl;
    target.acl = acl;
    const entry = state.notes.find((n) => n.object_id === id);
    if (entry) entry.acl = acl;
    if (state.current?.object_id === id) state.current.acl = acl;
    renderNotes();
    return true;
  } catch (e) {
    const text = errText(e);
    $('share-error').textContent = text.includes('105') ? NOT_ALLOWED : `Could not change sharing: ${text}`;
    return false;
  }
}

/**
 * A user's or group's permission.
 * @param {string} kind  "user" or "group"
 * @param {string} name
 * @param {Record<string, any>} params
 */
export async function sharePerm(kind, name, params) {
  const api = kind === 'group' ? 'Permission.Group' : 'Permission.User';
  const ok = await shareSet(api, { ...params, [kind === 'group' ? 'groupname' : 'username']: name });
  if (ok) sharePeople();
  return ok;
}

/** Fills the person picker from the NAS, leaving out the signed-in user. */
async function fillPeople() {
  const who = /** @type {HTMLSelectElement} */ ($('share-who'));
  const add = /** @type {HTMLButtonElement} */ ($('share-add'));
  who.replaceChildren();
  who.disabled = true;
  add.disabled = true;
  const target = sharing;
  try {
    const res = await ns('Share.Priv', 2, 'list');
    if (sharing !== target) return;
    const me = (state.account?.user ?? '').toLowerCase();
    for (const p of Array.isArray(res?.list) ? res.list : []) {
      if (typeof p?.name !== 'string') continue;
      const group = p.type === 'group';
      if (!group && p.name.toLowerCase() === me) continue;
      who.append(new Option(group ? `${p.name} (group)` : p.name, `${group ? 'group' : 'user'}:${p.name}`));
    }
    const any = who.options.length > 0;
    who.disabled = !any;
    add.disabled = !any;
  } catch (e) {
    if (sharing === target) $('share-error').textContent = `Could not load sharing: ${errText(e)}`;
  }
}

/**
 * Opens the share dialog for a note.
 * @param {Note} note
 */
export function openShare(note) {
  sharing = { object_id: note.object_id, title: note.title, encrypt: !!note.encrypt, acl: note.acl, parent_id: note.parent_id };
  $('share-title').textContent = `Share “${note.title || 'Untitled'}”`;
  $('share-error').textContent = '';
  $('share-hint').textContent = '';
  /** @type {HTMLInputElement} */ ($('share-pw')).value = '';
  /** @type {HTMLInputElement} */ ($('share-pw2')).value = '';
  const lock = /** @type {HTMLDetailsElement} */ ($('share-lock'));
  lock.open = false;
  show(lock, !note.encrypt);
  show($('share-send'), typeof navigator.share === 'function');
  const box = /** @type {HTMLInputElement} */ ($('share-public'));
  box.checked = publicOn(note.acl);
  box.disabled = false;
  show($('share-link-row'), false);
  sharePeople();
  openDialog(/** @type {HTMLDialogElement} */ ($('share-dialog')));
  if (box.checked) shareLink(note.object_id).catch((e) => { $('share-error').textContent = `Could not get the link: ${errText(e)}`; });
  fillPeople();
}

/** The public-link box changed. */
async function onPublicToggle() {
  const box = /** @type {HTMLInputElement} */ ($('share-public'));
  if (!sharing || linkBusy) return;
  const on = box.checked;
  linkBusy = true;
  box.disabled = true;
  try {
    const ok = await shareSet('Permission.Public', on ? { op: 'set', perm: 'ro' } : { op: 'delete' });
    if (!ok) {
      box.checked = !on;
      return;
    }
    if (on) {
      try {
        await shareLink(sharing.object_id);
      } catch (e) {
        $('share-error').textContent = `Could not get the link: ${errText(e)}`;
      }
    } else {
      show($('share-link-row'), false);
      $('share-hint').textContent = 'The link no longer works.';
    }
  } finally {
    linkBusy = false;
    box.disabled = false;
  }
}

/** "Create locked copy": an encrypted copy of the note, made public. */
export async function lockedCopy() {
  const pw = /** @type {HTMLInputElement} */ ($('share-pw')).value;
  const pw2 = /** @type {HTMLInputElement} */ ($('share-pw2')).value;
  const error = $('share-error');
  error.textContent = '';
  if (pw.length < 4) {
    error.textContent = 'Use a password of at least 4 characters.';
    return;
  }
  if (pw !== pw2) {
    error.textContent = 'The passwords do not match.';
    return;
  }
  if (copying || !sharing) return;
  const button = /** @type {HTMLButtonElement} */ ($('share-lock-go'));
  copying = true;
  button.disabled = true;
  try {
    if (!(await save())) return;
    const source = sharing;
    const title = `${source.title || 'Untitled'} (shared)`;
    const { bodyHtml } = await import('./editor.js');
    const html = state.current?.object_id === source.object_id ? bodyHtml() : '';
    const content = await invoke('encrypt', { html, password: pw });
    const parent = source.parent_id || state.currentBook || state.presetBook || '';
    const made = await ns('Note', 3, 'create', {
      title, parent_id: parent, encrypt: true, password: pw, content,
      commit_msg: { device: 'desktop', listable: false },
    }, true);
    sharing = { object_id: made.object_id, title, encrypt: true, acl: undefined, parent_id: parent };
    if (!(await shareSet('Permission.Public', { op: 'set', perm: 'ro' }))) return;
    $('share-title').textContent = `Share “${title}”`;
    show($('share-lock'), false);
    /** @type {HTMLInputElement} */ ($('share-public')).checked = true;
    sharePeople();
    await shareLink(made.object_id).catch((e) => { error.textContent = `Could not get the link: ${errText(e)}`; });
    $('share-hint').textContent = `Created the locked copy “${title}”. Send this link, and send the password separately.`;
    refreshIndex(true);
  } catch (e) {
    error.textContent = `Could not create the locked copy: ${errText(e)}`;
  } finally {
    copying = false;
    button.disabled = false;
  }
}

/** Copies the link; "Copied" for a moment. */
async function copyLink() {
  const field = /** @type {HTMLInputElement} */ ($('share-link'));
  const button = $('share-copy');
  try {
    await navigator.clipboard.writeText(field.value);
  } catch {
    field.select();
    document.execCommand('copy');
  }
  button.textContent = 'Copied';
  setTimeout(() => { button.textContent = 'Copy'; }, 1500);
}

let wired = false;

/** Hooks up the share dialog. */
export function wireSharing() {
  if (wired) return;
  wired = true;
  $('share').addEventListener('click', () => {
    if (state.current) openShare(state.current);
  });
  $('share-public').addEventListener('change', () => { onPublicToggle(); });
  $('share-copy').addEventListener('click', () => { copyLink(); });
  $('share-send').addEventListener('click', () => {
    const url = /** @type {HTMLInputElement} */ ($('share-link')).value;
    navigator.share?.({ title: sharing?.title || 'Untitled', url }).catch(() => {});
  });
  $('share-lock-go').addEventListener('click', () => { lockedCopy(); });
  $('share-add').addEventListener('click', () => {
    const choice = /** @type {HTMLSelectElement} */ ($('share-who')).value;
    const colon = choice.indexOf(':');
    if (colon < 0) return;
    const perm = /** @type {HTMLSelectElement} */ ($('share-perm')).value;
    sharePerm(choice.slice(0, colon), choice.slice(colon + 1), { op: 'set', perm });
  });
  $('share-dialog').addEventListener('close', () => {
    sharing = null;
    // A password typed for a locked copy does not stay in the page.
    /** @type {HTMLInputElement} */ ($('share-pw')).value = '';
    /** @type {HTMLInputElement} */ ($('share-pw2')).value = '';
  });
}

void status;
