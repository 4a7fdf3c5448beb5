// The account's encrypted offline copy, and refreshing the list from the NAS.
//
// The copy is a set of named entries (the native cache): "index" holds the
// lists, "note:{id}" each note's text as last fetched or saved, "drafts" and
// "draft:{id}" the unsent edits, "offline-books" the notebooks kept offline.
// An account's view is drawn from the copy first and then replaced by the
// live list, so a start or an account switch never waits on the network.

import { state, notify, subscribe, hooks } from './state.js';
import { $, plural } from './dom.js';
import { invoke, ns, rpc, SWITCHED } from './rpc.js';
import { status, setOnline, synced, syncWhy, OFFLINE_NOTE } from './sync.js';
import { pref, setPref } from './prefs.js';
import { closeOpenNote } from './opennote.js';
import { startMark } from './marks.js';

/** @typedef {import('./types.js').Note} Note */
/** @typedef {import('./types.js').OpenNote} OpenNote */
/** @typedef {import('./types.js').NoteIndex} NoteIndex */
/** @typedef {import('./types.js').Account} Account */

/** A refresh that was not asked for runs at most this often. */
const REFRESH_GAP = 30000;
const PERSIST_DELAY = 800;

/** When the last list fetch worked (ms). */
let lastRefresh = 0;
let refreshing = false;
/** @type {Promise<void>} */
let refreshRun = Promise.resolve();
/** A forced refresh waiting for the running one. @type {Promise<void> | null} */
let queued = null;
/** The first live list of the account on screen, while it is on its way: it counts as a running refresh. */
/** @type {Promise<void> | null} */
let going = null;

/** Notebook ids (and "favorites") kept fully offline. @type {Set<string>} */
let offlineSel = new Set();
/** @type {Promise<void> | null} */
let offlining = null;
/** @type {ReturnType<typeof setTimeout> | undefined} */
let persistTimer;
/** The account whose lists the waiting write will store. @type {Account | null} */
let persistOwner = null;

const errText = (/** @type {unknown} */ e) => (e instanceof Error ? e.message : String(e));

// ---- entries ----------------------------------------------------------------

/**
 * Write an entry of the copy. While an account switch runs, the native cache
 * already belongs to the new account but the old one is still on screen: its
 * writes are dropped rather than landing in the other account's copy.
 * Failures are ignored: the copy is a convenience.
 * @param {string} name @param {string} text
 */
export async function cachePut(name, text) {
  const leaving = state.leaving;
  if (leaving && state.account && leaving.url === state.account.url && leaving.user === state.account.user) return;
  try {
    await invoke('cache_put', { name, text });
  } catch {
    // the copy is a convenience
  }
}

/**
 * The entries of the copy a start draws from, already asked for: each the
 * stored text, or null.
 * @typedef {{ index: Promise<unknown>, drafts: Promise<unknown>, books: Promise<unknown> }} StoredCopy
 */

/** An entry of the copy as JSON; null when missing, empty or unreadable. @param {string} name */
export function readCache(name) {
  return parseEntry(name, invoke('cache_get', { name }));
}

/**
 * An entry's text as JSON; null when missing, empty or unreadable.
 * @param {string} name @param {Promise<unknown>} text
 */
async function parseEntry(name, text) {
  try {
    const read = await text;
    const value = read ? JSON.parse(String(read)) : null;
    startMark(`cache ${name}: parsed`);
    return value;
  } catch {
    return null;
  }
}

/** The lists as the "index" entry keeps them. @returns {NoteIndex} */
function snapshot() {
  return {
    notes: state.notes,
    books: state.books,
    favorites: [...state.favorites],
    presetBook: state.presetBook,
    tags: state.tags,
    todos: state.todos,
  };
}

/**
 * Write the lists to the copy within 800 ms. A write already waiting for the
 * same account stores the lists as they are when it fires: restarting it on
 * every redraw would put it off for as long as the person keeps typing, and a
 * crash then would leave the copy without the list.
 */
export function persistIndex() {
  // "This device" and the demo keep no offline copy: there is nothing to write.
  if (state.localOn || state.demoOn) return;
  const owner = state.account;
  if (persistTimer !== undefined && persistOwner === owner) return;
  clearTimeout(persistTimer);
  persistOwner = owner;
  persistTimer = setTimeout(flushIndex, PERSIST_DELAY);
}

/**
 * Writes a waiting index write now. A new draft calls it, so the copy never holds
 * an edit without the list that shows its note.
 * @returns {Promise<void>}
 */
export function flushIndex() {
  if (persistTimer === undefined) return Promise.resolve();
  clearTimeout(persistTimer);
  persistTimer = undefined;
  // The lists in memory belong to the account that asked; after a switch they are someone else's.
  if (state.account !== persistOwner || !persistOwner) return Promise.resolve();
  return cachePut('index', JSON.stringify(snapshot()));
}

const INTERFACE_FIELDS = ['password', 'token', 'unlocked', 'shownHtml', 'shownTitle', 'offline', 'baseUnknown'];

/** Store a note with its text, without secrets or editor state. @param {OpenNote} note */
export function cacheNote(note) {
  if (!note?.object_id) return Promise.resolve();
  /** @type {Record<string, unknown>} */
  const copy = { ...note };
  for (const k of INTERFACE_FIELDS) delete copy[k];
  return cachePut('note:' + note.object_id, JSON.stringify(copy));
}

// ---- the list ---------------------------------------------------------------

/** Notes asked for per `Note` `list` call. */
const NOTE_PAGE = 10000;

/**
 * One page of the note list.
 * @param {number} offset
 * @param {typeof ns} [ask] how Note Station is asked (the account in use's by default)
 */
export const notePage = (offset, ask = ns) => ask('Note', 3, 'list', { offset, limit: NOTE_PAGE, field: { attachment: true } });

/**
 * Every note of the account: the first page (fetched with the other lists)
 * and then one page after another while a page comes back full. A note that
 * moved up while the pages came (changed meanwhile) is listed once; a page
 * that brings nothing new ends it, so a NAS that ignores the offset cannot
 * keep it asking forever.
 * @param {any} first the answer to the first page
 * @param {typeof ns} [ask] how Note Station is asked (the account in use's by default)
 * @returns {Promise<Note[] | null>}
 */
export async function allNotes(first, ask = ns) {
  let page = first?.notes;
  if (!Array.isArray(page)) return null;
  /** @type {Note[]} */
  const notes = page;
  const seen = new Set(notes.map((n) => n.object_id));
  for (let offset = NOTE_PAGE; page.length >= NOTE_PAGE; offset += NOTE_PAGE) {
    page = (await notePage(offset, ask))?.notes;
    if (!Array.isArray(page)) return null;
    const before = notes.length;
    for (const n of page) {
      if (seen.has(n.object_id)) continue;
      seen.add(n.object_id);
      notes.push(n);
    }
    if (notes.length === before) break;
  }
  return notes;
}

/** Fetch every list of the account from the NAS. @returns {Promise<NoteIndex>} */
export async function fetchIndex() {
  const empty = (/** @type {Promise<any>} */ p) => p.catch(() => null);
  const [bookRes, noteRes, shortRes, tagRes, todoRes] = await Promise.all([
    ns('Notebook', 2, 'list'),
    notePage(0),
    empty(ns('Shortcut', 1, 'list')),
    empty(ns('Tag', 1, 'list')),
    empty(ns('Todo', 2, 'list', { field: { items: true } })),
  ]);
  const todos = Array.isArray(todoRes?.todos) ? todoRes.todos : [];
  await Promise.all(todos.map(async (/** @type {any} */ t) => {
    if (!Array.isArray(t.items) || !t.items.length) return;
    try {
      const r = await ns('Todo', 2, 'list', { filter: { parent_id: t.object_id } });
      t.subs = Array.isArray(r?.todos) ? r.todos : [];
    } catch {
      t.subs = [];
    }
  }));
  const books = bookRes?.notebooks;
  const notes = await allNotes(noteRes);
  if (!Array.isArray(books) || !Array.isArray(notes)) throw 'Unexpected list response';
  const shortcuts = Array.isArray(shortRes?.shortcuts) ? shortRes.shortcuts : [];
  return {
    notes,
    books,
    favorites: shortcuts.filter((/** @type {any} */ s) => s.category === 'note').map((/** @type {any} */ s) => s.id),
    presetBook: (books.find((b) => b.preset) ?? books[0])?.object_id ?? null,
    tags: Array.isArray(tagRes?.tags) ? tagRes.tags : [],
    todos,
  };
}

const tagOrder = new Intl.Collator('en', { sensitivity: 'base' });

/**
 * Put a list on screen. Pending notes that still have a draft or are open
 * stay first: no list from the NAS holds them yet.
 * @param {NoteIndex} index
 */
export function applyIndex(index) {
  const openId = state.current?.object_id;
  const kept = state.notes.filter((n) => n.pending && (state.unsent.has(n.object_id) || n.object_id === openId));
  const keptIds = new Set(kept.map((n) => n.object_id));
  const listed = Array.isArray(index.notes) ? index.notes : [];
  state.notes = keptIds.size ? [...kept, ...listed.filter((n) => !keptIds.has(n.object_id))] : [...kept, ...listed];
  state.books = Array.isArray(index.books) ? index.books : [];
  state.favorites = new Set(Array.isArray(index.favorites) ? index.favorites : []);
  state.presetBook = index.presetBook ?? null;
  state.todos = Array.isArray(index.todos) ? index.todos : [];
  state.tags = (Array.isArray(index.tags) ? [...index.tags] : []).sort((a, b) => tagOrder.compare(a.title || '', b.title || ''));
  notify('nav');
}

/**
 * Clear what is on screen and show the copy of the account in use.
 * @param {StoredCopy} [stored] its entries, when the caller has asked for them already
 * @returns {Promise<boolean>} true when a copy was shown
 */
export async function showCached(stored) {
  const acct = state.account;
  clearTimeout(persistTimer);
  persistTimer = undefined;
  state.notes = [];
  state.books = [];
  state.tags = [];
  state.todos = [];
  state.favorites = new Set();
  state.presetBook = null;
  closeOpenNote(false);
  hooks.endSearch();
  state.searchIds = null;
  state.navKey = 'all';
  state.unsent = new Set();
  offlineSel = new Set();
  lastRefresh = 0;
  notify('nav');
  startMark('list cleared');
  const [drafts, books, index] = await Promise.all(stored
    ? [parseEntry('drafts', stored.drafts), parseEntry('offline-books', stored.books), parseEntry('index', stored.index)]
    : [readCache('drafts'), readCache('offline-books'), readCache('index')]);
  if (state.account !== acct) return false;
  state.unsent = new Set(Array.isArray(drafts) ? drafts.filter((d) => typeof d === 'string') : []);
  offlineSel = new Set(Array.isArray(books) ? books.filter((b) => typeof b === 'string') : []);
  if (!index || typeof index !== 'object') return false;
  applyIndex(index);
  // What is on screen is what the copy holds: drawing it asks for no write of it.
  clearTimeout(persistTimer);
  persistTimer = undefined;
  startMark('stored list applied');
  return true;
}

/**
 * Replace the copy on screen with the live list.
 * @param {boolean} hadCopy
 */
export function goLive(hadCopy) {
  const run = liveList(hadCopy);
  going = run;
  const done = () => { if (going === run) going = null; };
  run.then(done, done);
  return run;
}

/** @param {boolean} hadCopy */
async function liveList(hadCopy) {
  const acct = state.account;
  try {
    const index = await fetchIndex();
    startMark('lists fetched');
    if (state.account !== acct) return;
    applyIndex(index);
    startMark('list applied');
    lastRefresh = Date.now();
    synced();
    status('');
    hooks.sendDrafts();
    syncOffline();
  } catch (e) {
    if (state.account !== acct || errText(e) === SWITCHED) return;
    setOnline(false, errText(e));
    if (hadCopy) status(OFFLINE_NOTE);
    else hooks.showRaw('Could not load notes', errText(e));
  }
}

/** Show the copy, then go live. */
export async function load() {
  const hadCopy = await showCached();
  const run = state.noteRun;
  if (hadCopy) status('Updating…');
  else {
    hooks.frame('', false);
    status('Loading…');
  }
  await goLive(hadCopy);
  if (!hadCopy && state.online && state.noteRun === run && !state.current) {
    const empty = document.getElementById('empty');
    if (empty) empty.hidden = false;
  }
}

/**
 * Refresh the list from the NAS: one at a time; a forced one waits for the
 * running one (and for a sending save) and then runs anew; an unforced one
 * gives up when another runs or the last fetch is under 30 s old.
 * @param {boolean} [force]
 * @returns {Promise<void>}
 */
export function refreshIndex(force = false) {
  if (!force) return refreshOnce(false);
  if (!refreshing && !going && !state.saving) return refreshOnce(true);
  // Every forced refresh asked while one runs shares the one queued behind it.
  if (!queued) {
    queued = (async () => {
      while (refreshing || going || state.saving) {
        if (refreshing) await refreshRun;
        else if (going) await going;
        else {
          const chain = state.saveChain;
          await chain.catch(() => {});
          // A chain that has settled while the flag still says "sending": look again shortly.
          if (state.saving && chain === state.saveChain) await new Promise((r) => setTimeout(r, 50));
        }
      }
      queued = null;
      await refreshOnce(true);
    })();
  }
  return queued;
}

/** @param {boolean} force */
function refreshOnce(force) {
  if (!state.account || refreshing || going || state.saving) return Promise.resolve();
  if (!force && Date.now() - lastRefresh < REFRESH_GAP) return Promise.resolve();
  refreshing = true;
  let again = false;
  refreshRun = (async () => {
    const acct = state.account;
    const writes = state.writes;
    try {
      const index = await fetchIndex();
      if (state.account !== acct) return;
      if (state.writes !== writes) {
        // A write went out while the list was on its way: it predates the write and would undo it on screen.
        again = true;
        return;
      }
      applyIndex(index);
      lastRefresh = Date.now();
      synced();
      hooks.sendDrafts();
      syncOffline();
      reopenIfChanged();
      if ($('status').textContent === 'Updating…') status('');
    } catch (e) {
      if (state.account !== acct || errText(e) === SWITCHED) return;
      const wasOnline = state.online;
      setOnline(false, errText(e));
      if (wasOnline) status(`Not syncing: ${syncWhy(errText(e))}. Your edits are kept on this device.`);
    } finally {
      refreshing = false;
    }
  })();
  return refreshRun.then(() => (again ? refreshIndex(true) : undefined));
}

/** An open note nobody is editing is reloaded when it changed elsewhere. */
function reopenIfChanged() {
  const cur = state.current;
  if (!cur || cur.offline || cur.pending || hooks.changed()) return;
  const entry = state.notes.find((n) => n.object_id === cur.object_id && !n.recycle);
  if (entry && entry.ver !== cur.ver) hooks.openNote(entry);
}

// ---- one note ---------------------------------------------------------------

/**
 * A note with its text: the stored copy when it has the listed version,
 * otherwise the NAS's, otherwise the stored copy marked offline.
 * @param {Note} n
 * @returns {Promise<OpenNote>}
 */
export async function fetchNote(n) {
  if (n.pending) return { ...n, content: '' };
  const copy = await readCache('note:' + n.object_id);
  const entry = state.notes.find((x) => x.object_id === n.object_id);
  // Moving to the bin keeps the version: the list entry, not the stored copy, says where the note is.
  if (copy && entry && entry.ver !== undefined && entry.ver === copy.ver) return { ...copy, recycle: !!entry.recycle };
  try {
    const note = await ns('Note', 3, 'get', { object_id: n.object_id });
    if (note && typeof note.content === 'string') cacheNote(note);
    return note;
  } catch (e) {
    if (copy) return { ...copy, offline: true };
    throw e;
  }
}

// ---- notebooks kept offline -------------------------------------------------

/** @param {Note} n */
function keptOffline(n) {
  if (n.recycle) return false;
  return offlineSel.has(n.parent_id || '') || (offlineSel.has('favorites') && state.favorites.has(n.object_id));
}

const thumbsOn = () => pref('offlineThumbs') === '1';

/** Store the photo previews of a note, one after another, when previews are kept. @param {Note} note */
export async function keepPreviews(note) {
  if (!thumbsOn() || note.encrypt) return;
  for (const [fileId, f] of Object.entries(note.attachment || {})) {
    if (f.type !== 'image') continue;
    try {
      await rpc('attachment', { objectId: note.object_id, fileId, name: f.name, token: null, save: false, thumb: true, folder: null });
    } catch {
      // a preview is a convenience
    }
  }
}

/** Bring the notes of the chosen notebooks up to date in the copy. One run at a time. */
export function syncOffline() {
  if (offlining) return offlining;
  if (!state.online || state.localOn || state.demoOn || !offlineSel.size) return Promise.resolve();
  const acct = state.account;
  offlining = (async () => {
    try {
      for (const n of state.notes.filter(keptOffline)) {
        if (state.account !== acct) return;
        const note = await fetchNote(n);
        if (note.offline) return;
        await keepPreviews(note);
      }
    } catch {
      // the next sync carries on
    } finally {
      offlining = null;
    }
  })();
  return offlining;
}

// ---- the offline section of Settings ----------------------------------------

/** @param {number} bytes */
export function sizeText(bytes) {
  if (bytes < 1024 * 1024) return `${Math.max(0, Math.round(bytes / 1024))} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

/** @param {number} bytes */
export function diskText(bytes) {
  if (bytes >= 1e11) return `${Math.round(bytes / 1e9)} GB`;
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  return sizeText(bytes);
}

/** Fill in how much space the copy takes, and the disk bar when the disk's figures are known. */
export async function showCacheInfo() {
  const size = Number(await invoke('cache_size').catch(() => 0)) || 0;
  $('cache-info').textContent = size ? `Stored on this device: ${sizeText(size)}` : 'Nothing stored on this device yet.';
  const disk = await invoke('disk_space').catch(() => null);
  const bar = $('disk-bar');
  const text = $('disk-text');
  if (!Array.isArray(disk) || disk.length !== 2 || !(Number(disk[1]) > 0)) {
    bar.hidden = true;
    text.hidden = true;
    return;
  }
  const [free, total] = disk.map(Number);
  const pct = (/** @type {number} */ v) => Math.min(100, Math.max(0, (v / total) * 100));
  bar.hidden = false;
  text.hidden = false;
  $('disk-other').style.width = pct(total - free - size) + '%';
  $('disk-ours').style.width = pct(size) + '%';
  $('disk-free').style.width = pct(free) + '%';
  const share = size / total < 0.001 ? 'under 0.1' : ((size / total) * 100).toFixed(1);
  text.textContent = `${diskText(free)} free of ${diskText(total)} · Quillhaven uses ${share}% of this disk`;
}

const writeOfflineBooks = () => cachePut('offline-books', JSON.stringify([...offlineSel]));

/** The chooser of notebooks kept offline. */
export function showOfflineBooks() {
  const box = $('offline-books');
  const counts = new Map();
  for (const n of state.notes) {
    if (n.recycle) continue;
    counts.set(n.parent_id, (counts.get(n.parent_id) || 0) + 1);
  }
  const favCount = state.notes.filter((n) => !n.recycle && state.favorites.has(n.object_id)).length;
  const rows = [{ id: 'favorites', title: 'Favorites', count: favCount }];
  for (const b of state.books) {
    let title = b.title || 'Default notebook';
    if (b.perm && b.perm !== 'owner') title += ` (${b.owner?.display_name || 'shared'})`;
    rows.push({ id: b.object_id, title, count: counts.get(b.object_id) || 0 });
  }
  box.replaceChildren(...rows.map(({ id, title, count }) => {
    const label = document.createElement('label');
    label.className = 'check-row';
    const tick = document.createElement('input');
    tick.type = 'checkbox';
    tick.checked = offlineSel.has(id);
    tick.addEventListener('change', () => chooseOffline(id, title, tick.checked));
    const name = document.createElement('span');
    name.textContent = title;
    const n = document.createElement('span');
    n.className = 'muted';
    n.textContent = plural(count, 'note');
    label.append(tick, name, n);
    return label;
  }));
  /** @type {HTMLInputElement} */ ($('offline-thumbs')).checked = thumbsOn();
}

/** @param {string} id @param {string} title @param {boolean} on */
async function chooseOffline(id, title, on) {
  if (on) offlineSel.add(id);
  else offlineSel.delete(id);
  await writeOfflineBooks();
  if (!on) return;
  status(`Saving “${title}” on this device…`);
  // A run already under way may have started before the tick.
  await syncOffline();
  await syncOffline();
  status(state.online ? `“${title}” is available offline` : 'Kept what it could: the rest follows when your NAS can be reached');
  showCacheInfo();
}

/** "Save all notes for offline use". */
async function saveAll() {
  const b = /** @type {HTMLButtonElement} */ ($('offline-all'));
  const notes = state.notes.filter((n) => !n.recycle && !n.pending);
  b.disabled = true;
  let text = 'Saved: notes are available offline';
  try {
    for (let i = 0; i < notes.length; i++) {
      b.textContent = `Saving ${i + 1} of ${notes.length}…`;
      const note = await fetchNote(notes[i]);
      await keepPreviews(note);
    }
  } catch (e) {
    text = `Stopped: ${errText(e)}`;
  }
  b.textContent = text;
  b.disabled = false;
  showCacheInfo();
  setTimeout(() => { b.textContent = 'Save all notes for offline use'; }, 4000);
}

/** "Remove the local copy". */
async function removeCopy() {
  if (state.unsent.size) {
    status('Not removed: edits made offline are still waiting to be sent. Connect to your NAS first.');
    return;
  }
  await invoke('cache_clear').catch(() => {});
  offlineSel = new Set();
  showOfflineBooks();
  showCacheInfo();
}

// ---- triggers ---------------------------------------------------------------

/** The Refresh button and Ctrl+R: a forced refresh that says how it went. */
export async function refreshNow() {
  if (!state.account || state.localOn) return;
  status('Refreshing…');
  await refreshIndex(true);
  status(state.online ? 'Up to date' : `Not syncing: ${state.syncError || "Can't reach your NAS"}. Accounts has Sign in again.`);
}

/** Install the refresh triggers and the offline section's controls. */
export function wireOffline() {
  addEventListener('focus', () => { refreshIndex(); });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') refreshIndex();
  });
  $('refresh').addEventListener('click', () => refreshNow());
  $('offline-all').addEventListener('click', () => saveAll());
  $('cache-clear').addEventListener('click', () => removeCopy());
  subscribe('settings', () => {
    if (state.localOn) return;
    try {
      showOfflineBooks();
      showCacheInfo();
    } catch {}
  });
  const thumbs = /** @type {HTMLInputElement} */ ($('offline-thumbs'));
  thumbs.addEventListener('change', async () => {
    setPref('offlineThumbs', thumbs.checked ? '1' : '0');
    if (thumbs.checked) await syncOffline();
    showCacheInfo();
  });
}
