// The left column (the views, with their counts) and the middle column (the
// notes of the chosen view). Both are drawn from the in-memory lists that
// offline.js fills.
//
// The middle column is virtualised: rows have one fixed height and only the
// rows in or near the visible part of the column exist in the document, so
// an account with ten thousand notes draws as fast as one with ten.

import { state, subscribe, hooks } from './state.js';
import { icon, plural, coarse } from './dom.js';
import { pane } from './layout.js';
import { pref, setPref } from './prefs.js';
import { isArchived, isArchiveTag } from './tags.js';
import { archive, askTrash } from './actions.js';
import { todoRows, openTodoCount } from './todos.js';
import { persistIndex } from './offline.js';

/** @typedef {import('./types.js').Note} Note */

/** Height of one row of the note list in pixels; the style sheet uses the same. */
export const ROW_H = 72;
/** Rows drawn above and below the visible part. */
const OVERSCAN = 6;
/** Width of the two actions behind a swiped row. */
const SWIPE_W = 160;

const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });

/** @type {Record<string, {label: string, key: (n: Note) => number | string, compare: (a: Note, b: Note) => number}>} */
export const SORTS = {
  modified: { label: 'Last changed, newest first', key: (n) => n.mtime || 0, compare: (a, b) => (b.mtime || 0) - (a.mtime || 0) },
  'modified-old': { label: 'Last changed, oldest first', key: (n) => n.mtime || 0, compare: (a, b) => (a.mtime || 0) - (b.mtime || 0) },
  created: { label: 'Created, newest first', key: (n) => n.ctime || 0, compare: (a, b) => (b.ctime || 0) - (a.ctime || 0) },
  'created-old': { label: 'Created, oldest first', key: (n) => n.ctime || 0, compare: (a, b) => (a.ctime || 0) - (b.ctime || 0) },
  title: { label: 'Title, A to Z', key: (n) => n.title || '', compare: (a, b) => collator.compare(a.title || '', b.title || '') },
  'title-z': { label: 'Title, Z to A', key: (n) => n.title || '', compare: (a, b) => collator.compare(b.title || '', a.title || '') },
};

/** The chosen sort order; anything stored that is not a key of SORTS reads as "modified". */
export function noteSort() {
  const stored = pref('noteSort') || 'modified';
  return Object.hasOwn(SORTS, stored) ? stored : 'modified';
}

// ---- which notes a view shows ----------------------------------------------

/** Shared with the person by someone else. @param {{perm?: string}} item */
export const joined = (item) => !!item.perm && item.perm !== 'owner';

/** @param {string} key */
export function splitKey(key) {
  const colon = key.indexOf(':');
  return colon < 0 ? { kind: key, id: '' } : { kind: key.slice(0, colon), id: key.slice(colon + 1) };
}

/**
 * Whether the list shows this note while searching: a match, not in the bin, and
 * archived exactly when the Archive view is selected.
 * @param {import('./types.js').Note} n
 */
export function searchShows(n) {
  return !!state.searchIds?.has(n.object_id) && !n.recycle && isArchived(n) === (state.navKey === 'archive');
}

function sharedBookIds() {
  const ids = new Set();
  for (const b of state.books) if (joined(b)) ids.add(b.object_id);
  return ids;
}

/** @param {Note} n */
const hasFiles = (n) => !!n.attachment && Object.keys(n.attachment).length > 0;

/**
 * The predicate of a view, also used for the counts.
 * @param {string} key
 * @returns {(n: Note) => boolean}
 */
export function filterFor(key) {
  const { kind, id } = splitKey(key);
  switch (kind) {
    case 'all': return (n) => !n.recycle && !joined(n) && !isArchived(n);
    case 'fav': return (n) => state.favorites.has(n.object_id) && !n.recycle && !isArchived(n);
    case 'todo': return () => false;
    case 'files': return (n) => !n.recycle && !n.encrypt && hasFiles(n) && !isArchived(n);
    case 'book': return (n) => n.parent_id === id && !n.recycle && !isArchived(n);
    case 'shared': {
      const shared = sharedBookIds();
      return (n) => joined(n) && !n.recycle && !shared.has(n.parent_id) && !isArchived(n);
    }
    case 'tag': {
      const carrying = new Set(state.tags.find((t) => t.title === id)?.items || []);
      return (n) => !n.recycle && carrying.has(n.object_id) && !isArchived(n);
    }
    case 'archive': return (n) => !n.recycle && isArchived(n);
    case 'bin': return (n) => !!n.recycle && !joined(n);
    default: return () => false;
  }
}

/**
 * Every view's count in one pass over the notes (the same rules as filterFor,
 * which would otherwise walk the whole list once per view).
 * @returns {Map<string, number>}
 */
export function countAll() {
  const counts = new Map();
  const shared = sharedBookIds();
  /** Notes per notebook id. @type {Map<string | undefined, number>} */
  const perBook = new Map();
  /** Ids of the notes a tag view can show: not in the bin, not archived. */
  const live = new Set();
  let all = 0, fav = 0, files = 0, loose = 0, bin = 0, archive = 0;
  for (const n of state.notes) {
    if (n.recycle) {
      if (!joined(n)) bin++;
      continue;
    }
    if (isArchived(n)) {
      archive++;
      continue;
    }
    live.add(n.object_id);
    const theirs = joined(n);
    if (!theirs) all++;
    if (state.favorites.has(n.object_id)) fav++;
    if (!n.encrypt && hasFiles(n)) files++;
    perBook.set(n.parent_id, (perBook.get(n.parent_id) || 0) + 1);
    if (theirs && !shared.has(n.parent_id)) loose++;
  }
  counts.set('all', all).set('fav', fav).set('files', files).set('shared', loose).set('bin', bin).set('archive', archive);
  for (const b of state.books) counts.set('book:' + b.object_id, perBook.get(b.object_id) || 0);
  for (const t of state.tags) {
    let k = 0;
    for (const id of new Set(t.items || [])) if (live.has(id)) k++;
    counts.set('tag:' + t.title, k);
  }
  counts.set('todo', openTodoCount());
  return counts;
}

// ---- the left column --------------------------------------------------------

/** @typedef {{key: string, label: string, icon?: string, heading?: boolean}} NavEntry */

/** The entries of the left column, in order. @returns {NavEntry[]} */
export function navEntries() {
  /** @type {NavEntry[]} */
  const out = [
    { key: 'all', label: 'All notes', icon: 'notes' },
    { key: 'fav', label: 'Favorites', icon: 'star' },
    { key: 'todo', label: 'To-dos', icon: 'todo' },
    { key: 'files', label: 'Attachments', icon: 'paperclip' },
  ];
  for (const b of state.books) {
    if (!joined(b)) out.push({ key: 'book:' + b.object_id, label: b.title || 'Default notebook', icon: 'book' });
  }
  const sharedBooks = state.books.filter(joined);
  const shared = sharedBookIds();
  const loose = state.notes.some((n) => joined(n) && !n.recycle && !shared.has(n.parent_id));
  if (sharedBooks.length || loose) {
    out.push({ key: '', label: 'Shared with me', heading: true });
    for (const b of sharedBooks) {
      const owner = b.owner?.display_name || 'shared';
      out.push({ key: 'book:' + b.object_id, label: `${b.title || 'Default notebook'} (${owner})`, icon: 'book' });
    }
    if (loose) out.push({ key: 'shared', label: 'Shared notes', icon: 'share' });
  }
  const tags = state.tags.filter((t) => !isArchiveTag(t.title));
  if (tags.length) {
    out.push({ key: '', label: 'Tags', heading: true });
    for (const t of tags) out.push({ key: 'tag:' + t.title, label: t.title, icon: 'tag' });
  }
  out.push({ key: 'archive', label: 'Archive', icon: 'archive' }, { key: 'bin', label: 'Recycle bin', icon: 'trash' });
  return out;
}

const el = (/** @type {string} */ id) => /** @type {HTMLElement} */ (document.getElementById(id));

/** Rebuild the left column and select the current view again. */
export function renderNav() {
  const nav = el('notebooks');
  const entries = navEntries();
  const items = [];
  for (const entry of entries) {
    if (entry.heading) {
      const h = document.createElement('h3');
      h.className = 'nav-heading';
      h.textContent = entry.label;
      items.push(h);
      continue;
    }
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'nav-item';
    b.dataset.key = entry.key;
    b.dataset.label = entry.label;
    const label = document.createElement('span');
    label.className = 'nav-label';
    label.textContent = entry.label;
    const count = document.createElement('span');
    count.className = 'count';
    b.append(icon(entry.icon || 'notes'), label, count);
    b.addEventListener('click', () => selectNav(entry.key, true));
    items.push(b);
  }
  nav.replaceChildren(...items);
  countsStale = true;
  if (!entries.some((e) => !e.heading && e.key === state.navKey)) state.navKey = 'all';
  selectNav(state.navKey);
}

/** The left-column entry of a key, if there is one. @param {string} key */
function navButton(key) {
  for (const b of el('notebooks').querySelectorAll('button.nav-item')) {
    if (/** @type {HTMLElement} */ (b).dataset.key === key) return /** @type {HTMLElement} */ (b);
  }
  return null;
}

/**
 * Select a view.
 * @param {string} key
 * @param {boolean} [fromPerson] the person clicked it
 */
export function selectNav(key, fromPerson = false) {
  state.navKey = key;
  const { kind, id } = splitKey(key);
  const ownBook = kind === 'book' && state.books.some((b) => b.object_id === id && !joined(b));
  el('book-edit').hidden = !(ownBook || kind === 'tag');
  state.filter = filterFor(key);
  state.currentBook = kind === 'book' ? id : null;
  if (fromPerson) {
    hooks.endSearch();
    pane('notes');
  }
  for (const b of el('notebooks').querySelectorAll('button.nav-item')) {
    b.classList.toggle('active', /** @type {HTMLElement} */ (b).dataset.key === key);
  }
  renderNotes();
  if (fromPerson) el('notes').scrollTop = 0;
}

// ---- the middle column ------------------------------------------------------

let redrawDue = false;
/** The row whose actions are swiped open, or whose row is under a finger. */
/** @type {HTMLElement | null} */
let swiped = null;
let moving = false;

/** True while the list must not be redrawn under a finger. */
const held = () => !!swiped || moving;

/** Ask for a redraw once the swiped row has closed. */
export function renderLater() {
  redrawDue = true;
  countsStale = true;
}

/**
 * Every note in the chosen order, kept until the order, the list, a note in it or a
 * note's sort field changes. The sort is stable, so filtering this keeps the order a
 * sort of the filtered notes would give, and a redraw (a search keystroke, a view)
 * does not sort ten thousand notes again.
 * @type {{sort: string, list: Note[], notes: Note[], keys: (number | string)[], sorted: Note[]} | null}
 */
let ordered = null;

/** @returns {Note[]} */
function sortedNotes() {
  const sort = noteSort();
  const { key, compare } = SORTS[sort];
  const list = state.notes;
  if (ordered && ordered.sort === sort && ordered.list === list && ordered.notes.length === list.length) {
    const { notes, keys } = ordered;
    let same = true;
    for (let i = 0; i < list.length; i++) {
      if (notes[i] !== list[i] || keys[i] !== key(list[i])) {
        same = false;
        break;
      }
    }
    if (same) return ordered.sorted;
  }
  const notes = [...list];
  ordered = { sort, list, notes, keys: notes.map(key), sorted: [...notes].sort(compare) };
  return ordered.sorted;
}

/** The notes the middle column shows, sorted. @returns {Note[]} */
function pickNotes() {
  const show = state.searchIds ? searchShows : (state.filter || filterFor(state.navKey));
  return sortedNotes().filter(show);
}

/** The counts last drawn in the left column; stale once anything but the search or the order changes. */
let counts = new Map();
let countsStale = true;

/**
 * Redraw the middle column and the counts.
 * @param {{sameNotes?: boolean}} [how] sameNotes: only the search or the order changed:
 *   no count depends on either and there is nothing new to store, so the counts
 *   already drawn stay
 * @returns {boolean} false when a row under a finger put the redraw off
 */
export function renderNotes(how = {}) {
  if (!how.sameNotes) {
    countsStale = true;
    if (state.notes.length) persistIndex();
  }
  if (held()) {
    renderLater();
    return false;
  }
  redrawDue = false;
  const searching = !!state.searchIds;
  const todoView = state.navKey === 'todo' && !searching;
  const entry = navButton(state.navKey);
  el('list-title').textContent = entry?.dataset.label || 'All notes';
  el('todo-form').hidden = !todoView;
  el('sort-row').hidden = todoView;

  const list = el('notes');
  if (countsStale) {
    counts = countAll();
    countsStale = false;
    for (const b of el('notebooks').querySelectorAll('button.nav-item')) {
      const n = counts.get(/** @type {HTMLElement} */ (b).dataset.key || '') || 0;
      const c = b.querySelector('.count');
      const text = n ? String(n) : '';
      if (c && c.textContent !== text) c.textContent = text;
    }
  }
  el('empty-bin').hidden = !(state.navKey === 'bin' && !searching && (counts.get('bin') || 0) > 0);

  // The to-dos are a list of their own; the notes a group of row buttons.
  list.setAttribute('role', todoView ? 'list' : 'group');
  list.setAttribute('aria-label', todoView ? 'To-dos' : 'Notes');
  if (todoView) {
    state.shownNotes = [];
    list.classList.remove('virtual');
    list.replaceChildren(...todoRows());
    return true;
  }
  state.shownNotes = pickNotes();
  if (searching && !state.shownNotes.length) {
    list.classList.remove('virtual');
    const hint = document.createElement('p');
    hint.className = 'list-hint';
    const search = /** @type {HTMLInputElement} */ (el('search'));
    hint.textContent = `No notes match “${search?.value ?? ''}”.`;
    const clear = document.createElement('button');
    clear.type = 'button';
    clear.textContent = 'Clear search';
    clear.addEventListener('click', () => {
      // The search box's own handler ends the search (its status, its request on the way).
      if (search) {
        search.value = '';
        search.dispatchEvent(new Event('input', { bubbles: true }));
      }
      if (state.searchIds) {
        state.searchIds = null;
        selectNav(state.navKey);
      }
    });
    list.replaceChildren(hint, clear);
    return true;
  }
  list.classList.add('virtual');
  let space = /** @type {HTMLElement | null} */ (list.querySelector(':scope > .list-space'));
  if (!space) {
    space = document.createElement('div');
    space.className = 'list-space';
    list.replaceChildren(space);
  }
  // Rows already drawn stay when their note and everything they show are the same (drawWindow checks).
  space.style.height = state.shownNotes.length * ROW_H + 'px';
  drawWindow();
  return true;
}

/** The note each drawn row shows and what it showed it with (see rowLook). */
const rowNotes = new WeakMap();

/**
 * Everything a row's content is drawn from, as one string: a row whose note is the
 * same object with the same look is reused by the next redraw instead of rebuilt.
 * @param {Note} n @param {string} sort @param {boolean} touch @param {string} today dates read by the day
 */
function rowLook(n, sort, touch, today) {
  const date = sort === 'created' || sort === 'created-old' ? n.ctime : n.mtime;
  const files = state.navKey === 'files' ? JSON.stringify(Object.values(n.attachment || {}).map((f) => f.type)) : '';
  const swipe = touch && !n.recycle && !joined(n) ? archiveLabel(n) : '';
  return [n.title, n.brief, !!n.encrypt, state.favorites.has(n.object_id), sharedOut(n), date, today, files, swipe].join('\u0000');
}

/** Draw the rows in and near the visible part of the list; rows already drawn stay. */
function drawWindow() {
  const list = el('notes');
  const space = list.querySelector(':scope > .list-space');
  if (!space) return;
  const shown = state.shownNotes;
  if (!shown.length) {
    // No rows to place: the size of the column is not asked for (that would lay the window out now).
    for (const row of [...list.children]) if (row !== space && row !== swiped) row.remove();
    return;
  }
  const height = list.clientHeight || 1000;
  const first = Math.max(0, Math.floor(list.scrollTop / ROW_H) - OVERSCAN);
  const last = Math.min(shown.length, Math.ceil((list.scrollTop + height) / ROW_H) + OVERSCAN);
  const sort = noteSort();
  const touch = coarse();
  const today = new Date().toDateString();
  /** @type {Map<Note, string>} */
  const looks = new Map();
  for (let i = first; i < last; i++) looks.set(shown[i], rowLook(shown[i], sort, touch, today));
  /** @type {Map<Note, HTMLElement>} */
  const drawn = new Map();
  for (const row of [...list.children]) {
    if (row === space) continue;
    const r = /** @type {HTMLElement} */ (row);
    const was = rowNotes.get(r);
    if (was && looks.get(was.note) === was.look && !drawn.has(was.note)) drawn.set(was.note, r);
    else if (r !== swiped) r.remove();
  }
  const openId = state.current?.object_id;
  const fresh = document.createDocumentFragment();
  for (let i = first; i < last; i++) {
    const n = shown[i];
    let row = drawn.get(n);
    if (row) {
      drawn.delete(n);
      if (row.dataset.index !== String(i)) row.dataset.index = String(i);
    } else {
      row = makeRow(n, i, touch);
      rowNotes.set(row, { note: n, look: looks.get(n) });
      fresh.append(row);
    }
    const y = `translateY(${i * ROW_H}px)`;
    if (row.style.transform !== y) row.style.transform = y;
    const btn = row.classList.contains('note-row') ? row : row.querySelector('.note-row');
    btn?.classList.toggle('active', n.object_id === openId);
  }
  list.append(fresh);
}

/** @param {Note} n @param {number} index @param {boolean} touch */
function makeRow(n, index, touch) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'note-row';
  b.append(...noteRow(n));
  b.addEventListener('click', (e) => {
    if (e.detail === -1) return;
    if (swipeClick(b)) return;
    hooks.openNote(n);
  });
  b.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    // Notes in the bin and notes of others can be neither archived nor deleted from here (as for swiping).
    if (n.recycle || joined(n)) return;
    rowMenu(n, e.clientX, e.clientY);
  });
  /** @type {HTMLElement} */
  let row = b;
  if (touch && !n.recycle && !joined(n)) row = swipeRow(n, b);
  row.classList.add('list-row');
  row.dataset.id = n.object_id;
  row.dataset.index = String(index);
  return row;
}

const timeFmt = new Intl.DateTimeFormat('en-US', { hour: 'numeric', minute: '2-digit' });
const dayFmt = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });
const yearFmt = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', year: 'numeric' });

/**
 * A row's date: the time for today, the month and day for another day this
 * year, with the year otherwise; empty for no time.
 * @param {number | undefined} seconds
 * @param {Date} [now]
 */
export function rowDate(seconds, now = new Date()) {
  if (!seconds || seconds <= 0) return '';
  const d = new Date(seconds * 1000);
  // Newer ICU puts a narrow no-break space before AM/PM; one plain space reads the same everywhere.
  if (d.toDateString() === now.toDateString()) return timeFmt.format(d).replace(/\s/g, ' ');
  return (d.getFullYear() === now.getFullYear() ? dayFmt : yearFmt).format(d);
}

/** @param {Note} n */
function sharedOut(n) {
  const acl = n.acl;
  if (!acl || acl.enabled === false) return false;
  return !!acl.public || Object.keys(acl.dsm_user || {}).length > 0 || Object.keys(acl.dsm_group || {}).length > 0;
}

/**
 * The content of one list row: the top line (icons, title, date) and the second line.
 * @param {Note} n
 * @returns {HTMLElement[]}
 */
export function noteRow(n) {
  const topLine = document.createElement('span');
  topLine.className = 'row-top';
  if (sharedOut(n)) topLine.append(icon('share'));
  if (state.favorites.has(n.object_id)) topLine.append(icon('star'));
  const title = document.createElement('span');
  title.className = 'row-title';
  title.textContent = n.title || 'Untitled';
  const date = document.createElement('span');
  date.className = 'row-date';
  const sort = noteSort();
  date.textContent = rowDate(sort === 'created' || sort === 'created-old' ? n.ctime : n.mtime);
  topLine.append(title, date);

  const second = document.createElement('span');
  second.className = 'row-brief';
  if (n.encrypt) {
    second.append(icon('lock'), 'Encrypted note');
  } else if (state.navKey === 'files' && hasFiles(n)) {
    // The Attachments view, searched or not: what the note holds.
    const files = Object.values(n.attachment || {});
    const photos = files.filter((f) => f.type === 'image').length;
    const parts = [];
    if (photos) parts.push(plural(photos, 'photo'));
    if (files.length - photos) parts.push(plural(files.length - photos, 'file'));
    second.textContent = parts.join(' · ');
  } else {
    second.textContent = (n.brief || '').replace(/\s+/g, ' ').trim() || 'No additional text';
  }
  return [topLine, second];
}

/** Scroll the list so that a row is in view, and draw it. @param {number} index */
function scrollToRow(index) {
  const list = el('notes');
  const height = list.clientHeight || 0;
  const y = index * ROW_H;
  if (y < list.scrollTop) list.scrollTop = y;
  else if (y + ROW_H > list.scrollTop + height) list.scrollTop = y + ROW_H - height;
  drawWindow();
  return /** @type {HTMLElement | null} */ (list.querySelector(`.list-row[data-index="${index}"]`));
}

/**
 * Up and Down in the search box or on a row walk the list: they open the
 * previous or next note of the list, or the first with none open.
 * @param {KeyboardEvent} e
 */
export async function navKey(e) {
  if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
  if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
  const target = /** @type {HTMLElement} */ (e.target);
  const fromSearch = target.id === 'search';
  const fromRow = !!target.closest?.('#notes .list-row');
  if (!fromSearch && !fromRow) return;
  e.preventDefault();
  const shown = state.shownNotes;
  if (!shown.length) return;
  const open = state.current?.object_id;
  const at = open == null ? -1 : shown.findIndex((n) => n.object_id === open);
  let next;
  if (at < 0) next = 0;
  else next = at + (e.key === 'ArrowDown' ? 1 : -1);
  if (next < 0 || next >= shown.length) return;
  await hooks.openNote(shown[next]);
  const row = scrollToRow(next);
  const rowButton = row && (row.classList.contains('note-row') ? row : row.querySelector('.note-row'));
  if (fromRow && rowButton) /** @type {HTMLElement} */ (rowButton).focus();
}

// ---- per-row actions: the menu ----------------------------------------------

/** @type {Note | null} */
let menuNote = null;

/** @param {Note} n */
function archiveLabel(n) {
  return isArchived(n) ? 'Unarchive' : 'Archive';
}

/** Ask before moving a note that is not on screen to the bin. @param {Note} n */
function trashAsked(n) {
  askTrash(n);
}

/** @param {Note} n */
function archiveNote(n) {
  archive(n.object_id, !isArchived(n));
}

/**
 * Open the row menu at the pointer, kept 8 px inside the window.
 * @param {Note} n @param {number} x @param {number} y
 */
export function rowMenu(n, x, y) {
  const menu = el('row-menu');
  menuNote = n;
  el('row-archive').textContent = archiveLabel(n);
  menu.hidden = false;
  const { width: w, height: h } = menu.getBoundingClientRect();
  menu.style.left = Math.max(0, Math.min(x, Math.floor(innerWidth - w - 8))) + 'px';
  menu.style.top = Math.max(0, Math.min(y, Math.floor(innerHeight - h - 8))) + 'px';
  /** @type {HTMLElement | null} */ (menu.querySelector('button:not([hidden])'))?.focus();
}

function closeMenu() {
  const menu = el('row-menu');
  if (menu && !menu.hidden) {
    menu.hidden = true;
    menuNote = null;
  }
}

// ---- per-row actions: swiping on touch screens ------------------------------

/**
 * Wrap a row for swiping: the row slides over "Archive" and "Delete".
 * @param {Note} n @param {HTMLElement} rowButton
 */
export function swipeRow(n, rowButton) {
  const wrap = document.createElement('div');
  wrap.className = 'swipe';
  const actions = document.createElement('div');
  actions.className = 'swipe-actions';
  actions.hidden = true;
  const arch = document.createElement('button');
  arch.type = 'button';
  arch.className = 'swipe-archive';
  arch.textContent = archiveLabel(n);
  const del = document.createElement('button');
  del.type = 'button';
  del.className = 'swipe-delete';
  del.textContent = 'Delete';
  arch.addEventListener('click', () => {
    closeSwipe();
    archiveNote(n);
  });
  del.addEventListener('click', () => {
    closeSwipe();
    trashAsked(n);
  });
  actions.append(arch, del);
  wrap.append(actions, rowButton);

  let x0 = 0, y0 = 0, start = 0, dx = 0;
  /** @type {'' | 'side' | 'scroll'} */
  let gesture = '';
  const place = (/** @type {number} */ x) => { rowButton.style.transform = `translateX(${x}px)`; };
  wrap.addEventListener('touchstart', (e) => {
    const t = e.touches[0];
    x0 = t.clientX;
    y0 = t.clientY;
    gesture = '';
    dx = 0;
    start = swiped === wrap ? -SWIPE_W : 0;
    if (swiped && swiped !== wrap) closeSwipe();
    moving = true;
  }, { passive: true });
  wrap.addEventListener('touchmove', (e) => {
    const t = e.touches[0];
    const mx = t.clientX - x0;
    const my = t.clientY - y0;
    if (!gesture) {
      if (Math.abs(mx) <= 8 && Math.abs(my) <= 8) return;
      gesture = Math.abs(mx) > Math.abs(my) ? 'side' : 'scroll';
      if (gesture === 'side') {
        actions.hidden = false;
        rowButton.classList.add('dragging');
      }
    }
    if (gesture !== 'side') return;
    dx = mx;
    place(Math.max(-SWIPE_W, Math.min(0, start + mx)));
  }, { passive: true });
  const end = (/** @type {boolean} */ cancelled) => {
    moving = false;
    rowButton.classList.remove('dragging');
    if (gesture !== 'side') {
      if (!gesture && swiped === wrap) wrap.dataset.tapClose = '1';
      if (!swiped) flushRedraw();
      return;
    }
    wrap.dataset.swipeEnded = '1';
    const at = Math.max(-SWIPE_W, Math.min(0, start + dx));
    if (!cancelled && at < -SWIPE_W / 2) {
      place(-SWIPE_W);
      swiped = wrap;
    } else {
      settleClosed(wrap);
    }
  };
  wrap.addEventListener('touchend', () => end(false));
  wrap.addEventListener('touchcancel', () => end(true));
  return wrap;
}

/** Snap a swiped row back and hide its actions once the slide is over. @param {HTMLElement} wrap */
function settleClosed(wrap) {
  const row = /** @type {HTMLElement | null} */ (wrap.querySelector('.note-row'));
  if (row) row.style.transform = 'translateX(0px)';
  if (swiped === wrap) swiped = null;
  setTimeout(() => {
    if (swiped !== wrap && !moving) {
      const actions = /** @type {HTMLElement | null} */ (wrap.querySelector('.swipe-actions'));
      if (actions) actions.hidden = true;
    }
  }, 250);
  flushRedraw();
}

/** A click on a row that ended a swipe, or a tap on an open row, does not open the note. @param {HTMLElement} rowButton */
function swipeClick(rowButton) {
  const wrap = /** @type {HTMLElement | null} */ (rowButton.parentElement?.classList.contains('swipe') ? rowButton.parentElement : null);
  if (!wrap) return false;
  if (wrap.dataset.swipeEnded) {
    delete wrap.dataset.swipeEnded;
    return true;
  }
  if (wrap.dataset.tapClose || swiped === wrap) {
    delete wrap.dataset.tapClose;
    closeSwipe();
    return true;
  }
  return false;
}

/** Close the open swiped row, if any; a redraw that waited for it runs. */
export function closeSwipe() {
  if (swiped) settleClosed(swiped);
}

function flushRedraw() {
  if (redrawDue && !held()) renderNotes();
}

// ---- wiring -----------------------------------------------------------------

/** Install the list's own listeners: sort picker, row menu, keys, scrolling. */
export function wireList() {
  const sort = /** @type {HTMLSelectElement} */ (el('sort'));
  if (sort) {
    if (!sort.options.length) {
      for (const [key, { label }] of Object.entries(SORTS)) sort.add(new Option(label, key));
    }
    sort.value = noteSort();
    sort.addEventListener('change', () => {
      setPref('noteSort', sort.value);
      renderNotes({ sameNotes: true });
    });
  }
  const list = el('notes');
  let frame = 0;
  list.addEventListener('scroll', () => {
    closeMenu();
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      drawWindow();
    });
  }, { passive: true });
  new ResizeObserver(() => drawWindow()).observe(list);
  list.addEventListener('keydown', navKey);
  el('search')?.addEventListener('keydown', navKey);

  const menu = el('row-menu');
  const choose = (/** @type {(n: Note) => void} */ act) => () => {
    const n = menuNote;
    closeMenu();
    if (n) act(n);
  };
  el('row-archive').addEventListener('click', choose(archiveNote));
  el('row-delete').addEventListener('click', choose(trashAsked));
  document.addEventListener('pointerdown', (e) => {
    if (!menu.hidden && !menu.contains(/** @type {Node} */ (e.target))) closeMenu();
  }, true);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !menu.hidden) {
      e.preventDefault();
      closeMenu();
    }
  });
  document.addEventListener('touchstart', (e) => {
    if (swiped && !swiped.contains(/** @type {Node} */ (e.target))) closeSwipe();
  }, { passive: true, capture: true });
}

// Modules below the list tell it of changes through state.
subscribe('notes', () => { renderNotes(); });
subscribe('nav', renderNav);
hooks.selectNav = selectNav;
