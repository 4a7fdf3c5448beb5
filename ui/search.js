// Search as you type: titles and previews match at once from the list in memory;
// after a pause the NAS's full-text search adds the notes whose text matches.
// Without the NAS, the texts kept in the offline copy are searched instead.
import { state, hooks } from './state.js';
import { invoke, ns } from './rpc.js';
import { status } from './sync.js';
import { $ } from './dom.js';
import { pane } from './layout.js';
import { renderNotes, selectNav, searchShows } from './list.js';

export { searchShows };

/** How long typing must pause before the NAS is asked (ms). */
export const SEARCH_PAUSE = 350;
const OFFLINE_TAIL = ' (titles and previews only: full search needs a connection)';

/** Raised by every search; an answer is used only while its search is the newest. */
let searchSeq = 0;
/** @type {ReturnType<typeof setTimeout> | null} */
let searchTimer = null;

/** The ids matching the search box, or null when not searching. */
export function searchIds() {
  return state.searchIds;
}

/**
 * The search words: the lower-cased text split at white space.
 * @param {string} text
 */
export function wordsOf(text) {
  return text.toLowerCase().split(/\s+/).filter(Boolean);
}

/**
 * The full-text keyword: each word without double quotes, in double quotes.
 * @param {string[]} words
 */
export function keywordOf(words) {
  return words.map((w) => `"${w.replace(/"/g, '')}"`).join(' ');
}

/**
 * The search index: per note of `state.notes`, in its place, the lower-cased text it
 * matches by (title, a space and, unless encrypted, preview; '' for a note in the bin),
 * and what that text was made from. Built once, brought up to date on each search
 * for the notes whose title, preview, encryption or bin changed; lower-casing every
 * preview on every keystroke costs more than the matching.
 */
const index = {
  /** @type {import('./types.js').Note[] | null} */
  notes: null,
  /** @type {import('./types.js').Note[]} */
  items: [],
  /** @type {string[]} */
  hays: [],
  /** @type {(string | undefined)[]} */
  titles: [],
  /** @type {(string | undefined)[]} */
  briefs: [],
  /** @type {number[]} bit 1: encrypted, bit 2: in the bin */
  flags: [],
};

/**
 * Recent results while nothing in the index changed, newest last: a keystroke that
 * only adds to the words looks only among the notes the shorter words matched, and
 * one that takes a letter back finds its answer here.
 * @type {{ words: string[], at: Uint32Array }[]}
 */
let recent = [];
const RECENT_KEPT = 24;

/** @param {import('./types.js').Note} n */
const flagsOf = (n) => (n.encrypt ? 1 : 0) | (n.recycle ? 2 : 0);

/**
 * Brings the index up to date with `notes`; true when nothing in it changed.
 * @param {import('./types.js').Note[]} notes
 */
function updateIndex(notes) {
  let same = index.notes === notes && index.items.length === notes.length;
  if (!same) {
    index.notes = notes;
    index.items = new Array(notes.length);
    index.hays = new Array(notes.length);
    index.titles = new Array(notes.length);
    index.briefs = new Array(notes.length);
    index.flags = new Array(notes.length);
  }
  const { items, hays, titles, briefs, flags } = index;
  for (let i = 0; i < notes.length; i++) {
    const n = notes[i];
    const f = flagsOf(n);
    if (items[i] === n && titles[i] === n.title && briefs[i] === n.brief && flags[i] === f) continue;
    same = false;
    items[i] = n;
    titles[i] = n.title;
    briefs[i] = n.brief;
    flags[i] = f;
    hays[i] = f & 2 ? '' : ((n.title ?? '') + ' ' + (f & 1 ? '' : n.brief ?? '')).toLowerCase();
  }
  return same;
}

/** Builds the index when the browser is idle, so the first search does not. */
export function prepareSearch() {
  const build = () => updateIndex(state.notes);
  const idle = /** @type {any} */ (globalThis).requestIdleCallback;
  if (idle) idle(build, { timeout: 2000 });
  else setTimeout(build, 200);
}

/**
 * Whether every note matching `words` also matches `before`: each earlier word is
 * part of one of the new ones.
 * @param {string[]} before @param {string[]} words
 */
const narrows = (before, words) => before.every((b) => words.some((w) => w.includes(b)));

/**
 * Ids of the notes not in the bin whose title, a space and (unless encrypted) preview
 * hold every word.
 * @param {import('./types.js').Note[]} notes
 * @param {string[]} words
 */
export function localMatches(notes, words) {
  if (!updateIndex(notes)) recent = [];
  const { hays, items } = index;
  const key = words.join(' ');
  let kept = recent.find((r) => r.words.join(' ') === key);
  if (!kept) {
    // The newest earlier result the new words can only narrow, else every note.
    const from = recent.findLast((r) => narrows(r.words, words));
    const out = new Uint32Array(from ? from.at.length : hays.length);
    let count = 0;
    const test = (/** @type {number} */ i) => {
      const hay = hays[i];
      if (!hay) return;
      for (const w of words) if (!hay.includes(w)) return;
      out[count++] = i;
    };
    if (from) for (const i of from.at) test(i);
    else for (let i = 0; i < hays.length; i++) test(i);
    kept = { words, at: out.slice(0, count) };
  } else {
    recent = recent.filter((r) => r !== kept);
  }
  recent.push(kept);
  if (recent.length > RECENT_KEPT) recent.shift();
  /** @type {string[]} */
  const ids = new Array(kept.at.length);
  for (let i = 0; i < ids.length; i++) ids[i] = items[kept.at[i]].object_id;
  return ids;
}

/** The search box's text, trimmed. */
const boxText = () => /** @type {HTMLInputElement} */ ($('search')).value.trim();

/**
 * Ends the search without redrawing (picking a view does that itself): the box is
 * emptied, the request waiting for its pause never goes out, an answer on its way
 * is dropped, and the status line loses the count.
 */
export function endSearch() {
  const searching = state.searchIds !== null || searchTimer !== null;
  searchSeq++;
  if (searchTimer) clearTimeout(searchTimer);
  searchTimer = null;
  state.searchIds = null;
  const box = /** @type {HTMLInputElement | null} */ (document.getElementById('search'));
  if (box) box.value = '';
  if (searching) status('');
}
hooks.endSearch = endSearch;

/**
 * Shows a result: the ids become the search set, the list is redrawn and the
 * status line counts what the list shows.
 * @param {Iterable<string>} ids
 * @param {string} text
 * @param {string} [tail]
 */
function showResult(ids, text, tail = '') {
  state.searchIds = new Set(ids);
  for (const el of document.querySelectorAll('#notebooks .active')) el.classList.remove('active');
  // Counts do not depend on the search; the redraw filtered the notes already unless it was put off.
  const n = renderNotes({ sameNotes: true }) ? state.shownNotes.length : state.notes.filter(searchShows).length;
  status(`${n} result${n === 1 ? '' : 's'} for "${text}"${tail}`);
}

/**
 * Runs the search for the box's current text; `now` asks the NAS without waiting.
 * @param {boolean} [now]
 */
export function runSearch(now = false) {
  const text = boxText();
  const seq = ++searchSeq;
  if (searchTimer) clearTimeout(searchTimer);
  searchTimer = null;
  if (!text) {
    state.searchIds = null;
    status('');
    selectNav(state.navKey);
    return;
  }
  const words = wordsOf(text);
  const local = localMatches(state.notes, words);
  showResult(local, text);
  searchTimer = setTimeout(() => {
    searchTimer = null;
    fullText(seq, text, words, local);
  }, now ? 0 : SEARCH_PAUSE);
}

/**
 * @param {number} seq
 * @param {string} text
 * @param {string[]} words
 * @param {string[]} local
 */
async function fullText(seq, text, words, local) {
  const current = () => seq === searchSeq && boxText() === text;
  /** @type {any} */
  let answer;
  try {
    answer = await ns('FTS', 1, 'search', { keyword: keywordOf(words), offset: 0, limit: 200 });
  } catch {
    if (!current()) return;
    showResult(local, text, OFFLINE_TAIL);
    await searchCopy(current, text, words, local);
    return;
  }
  if (!current()) return;
  const found = Array.isArray(answer?.matches) ? answer.matches.map((/** @type {any} */ m) => String(m?.object_id)) : [];
  showResult([...local, ...found], text);
}

/**
 * Without the NAS: the texts kept in the offline copy, searched by the native side
 * (decrypted there in memory, never written anywhere). Encrypted notes are left out.
 * @param {() => boolean} current  still the newest search
 * @param {string} text
 * @param {string[]} words
 * @param {string[]} local
 */
async function searchCopy(current, text, words, local) {
  if (state.demoOn || state.localOn || !state.account) return;
  const candidates = state.notes.filter((n) => !n.recycle && !n.encrypt && !n.pending).map((n) => n.object_id);
  if (candidates.length === 0) return;
  /** @type {any} */
  let answer;
  try {
    answer = await invoke('cache_search', { ids: candidates, words });
  } catch {
    return;
  }
  if (!current()) return;
  const searched = Number(answer?.searched) || 0;
  if (searched === 0) return;
  const total = state.notes.filter((n) => !n.recycle).length;
  const found = Array.isArray(answer?.matches) ? answer.matches.map(String) : [];
  showResult([...local, ...found], text,
    ` (titles, previews and the text of ${searched} of ${total} notes kept on this device: full search needs a connection)`);
}

let wired = false;

/** Hooks up the search box. */
export function wireSearch() {
  if (wired) return;
  wired = true;
  const box = $('search');
  box.addEventListener('input', () => runSearch());
  box.addEventListener('focus', prepareSearch);
  box.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    pane('notes');
    runSearch(true);
  });
}
