// Tags on the open note, renaming and deleting tags, and the archive, which is
// a tag: a note is archived while it carries "Archived" in any capitalisation.
import { state, hooks, notify } from './state.js';
import { ns } from './rpc.js';
import { status } from './sync.js';
import { $, openDialog, plural, show } from './dom.js';
import { save } from './saving.js';
import { refreshIndex, persistIndex } from './offline.js';

/** The tag that archives a note. */
export const ARCHIVE_TAG = 'Archived';

/** A tag change is on its way. */
let tagging = false;

/** @param {string} title */
export function isArchiveTag(title) {
  return String(title).toLowerCase() === 'archived';
}

/** @type {{tags: any, set: Set<string>} | null} */
let archivedMemo = null;

/** The ids of the archived notes: every note an archive tag lists. */
export function archivedIds() {
  if (archivedMemo && archivedMemo.tags === state.tags) return archivedMemo.set;
  /** @type {Set<string>} */
  const set = new Set();
  for (const t of state.tags) if (isArchiveTag(t.title)) for (const id of t.items ?? []) set.add(id);
  archivedMemo = { tags: state.tags, set };
  return set;
}

/** @param {{object_id: string}} note */
export function isArchived(note) {
  return archivedIds().has(note.object_id);
}

/**
 * A note's tags: the open note's own list, otherwise the tags that list it.
 * @param {string} id
 * @returns {string[]}
 */
export function tagsOf(id) {
  if (state.current && state.current.object_id === id) return [...(state.current.tag ?? [])];
  return state.tags.filter((t) => (t.items ?? []).includes(id)).map((t) => t.title);
}

/**
 * Re-sorts the tags and redraws what shows them. A new array, so derived sets renew.
 */
function applyTags() {
  state.tags = [...state.tags].sort((a, b) => a.title.localeCompare(b.title, 'en', { sensitivity: 'base' }));
  notify('nav');
  persistIndex();
}

/**
 * Writes a note's tags, open or not, with its version and a conflict check when known.
 * @param {string} id
 * @param {string[]} list
 */
export async function writeTags(id, list) {
  const open = state.current && state.current.object_id === id ? state.current : null;
  const entry = state.notes.find((n) => n.object_id === id);
  const ver = open ? open.ver : entry?.ver;
  /** @type {Record<string, any>} */
  const params = { object_id: id, tag: list };
  if (ver) {
    params.ver = ver;
    params.check_conflict = true;
  }
  params.commit_msg = { device: 'desktop' };
  const res = await ns('Note', 3, 'set', params, true);
  const newVer = res?.data?.[0]?.ver;
  if (entry) {
    if (newVer) entry.ver = newVer;
    entry.tag = [...list];
  }
  for (const t of state.tags) t.items = (t.items ?? []).filter((x) => x !== id);
  for (const title of list) {
    let tag = state.tags.find((t) => t.title === title);
    if (!tag) {
      tag = { title, tag_id: title, items: [] };
      state.tags.push(tag);
    }
    tag.items.push(id);
  }
  state.tags = state.tags.filter((t) => t.items.length > 0);
  if (state.current && state.current.object_id === id) {
    state.current.tag = [...list];
    if (newVer) state.current.ver = newVer;
  }
  applyTags();
  showTags();
}

/** Draws the tag row of the open note, or hides it. */
export function showTags() {
  const row = $('tags');
  const n = state.current;
  const theirs = !!n && !!n.perm && n.perm !== 'owner';
  if (!n || n.recycle || n.offline || n.encrypt || theirs) {
    show(row, false);
    return;
  }
  show(row, true);
  const chips = $('tag-chips');
  chips.replaceChildren();
  const mine = n.tag ?? [];
  for (const title of mine) {
    const chip = document.createElement('button');
    chip.type = 'button';
    chip.className = 'tag-chip';
    chip.title = `Remove tag ${title}`;
    chip.setAttribute('aria-label', `Remove tag ${title}`);
    const label = document.createElement('span');
    label.textContent = title;
    const cross = document.createElement('span');
    cross.className = 'tag-x';
    cross.setAttribute('aria-hidden', 'true');
    cross.textContent = '×';
    chip.append(label, cross);
    chip.addEventListener('click', () => setTags(mine.filter((t) => t !== title)));
    chips.append(chip);
  }
  const suggest = $('tag-suggest');
  suggest.replaceChildren();
  for (const t of state.tags) {
    if (mine.includes(t.title)) continue;
    const option = document.createElement('option');
    option.value = t.title;
    suggest.append(option);
  }
}

/**
 * Changes the open note's tags: one change at a time, after saving the note.
 * @param {string[]} list
 */
export async function setTags(list) {
  if (tagging || !state.current) return;
  const id = state.current.object_id;
  tagging = true;
  try {
    if (!(await save())) return;
    await writeTags(id, list);
  } catch (e) {
    status(`Could not change tags: ${e}`);
  } finally {
    tagging = false;
  }
}

/** The "Add tag" field: comma-separated titles, new ones appended once. */
export function addTag() {
  if (tagging || !state.current) return;
  const input = /** @type {HTMLInputElement} */ ($('tag-input'));
  const mine = state.current.tag ?? [];
  /** @type {string[]} */
  const fresh = [];
  for (const part of input.value.split(',')) {
    const title = part.trim();
    if (title && !mine.includes(title) && !fresh.includes(title)) fresh.push(title);
  }
  input.value = '';
  if (fresh.length) setTags([...mine, ...fresh]);
}

/**
 * The notebook dialog closed for a tag: rename it or delete it everywhere.
 * @param {string} title   the tag's current title
 * @param {string} answer  the dialog's answer: "save" or "delete"
 * @param {string} name    the typed name
 */
export async function editTag(title, answer, name) {
  const tag = state.tags.find((t) => t.title === title);
  const newTitle = name.trim();
  const renaming = answer === 'save' && newTitle && newTitle !== title;
  if (!tag || (answer !== 'delete' && !renaming)) {
    status('');
    return;
  }
  status('Saving…');
  try {
    const tagId = tag.tag_id ?? tag.title;
    if (answer === 'delete') await ns('Tag', 1, 'delete', { tag_id: tagId }, true);
    else await ns('Tag', 1, 'set', { tag_id: tagId, title: newTitle }, true);
    const open = state.current;
    if (open?.tag?.includes(title)) {
      open.tag = answer === 'delete' ? open.tag.filter((t) => t !== title)
        : [...new Set(open.tag.map((t) => (t === title ? newTitle : t)))];
    }
    state.navKey = answer === 'delete' ? 'all' : `tag:${newTitle}`;
    await refreshIndex(true);
    hooks.selectNav(state.navKey);
    showTags();
    status('');
  } catch (e) {
    status(`Could not change notebooks: ${e}`);
  }
}

/**
 * Opens the notebook dialog for a tag: rename it, or delete it from every note.
 * While it is open for a tag the dialog carries `data-tag`, so the notebook code
 * leaves its answer alone.
 * @param {string} title
 */
export function renameTag(title) {
  const dialog = /** @type {HTMLDialogElement} */ ($('book-dialog'));
  const name = /** @type {HTMLInputElement} */ ($('book-name'));
  const count = state.tags.find((t) => t.title === title)?.items.length ?? 0;
  dialog.dataset.tag = title;
  $('book-title').textContent = 'Rename tag';
  $('book-label').textContent = 'Tag name';
  const del = $('book-delete');
  del.textContent = 'Delete tag';
  show(del, true);
  const hint = document.getElementById('book-hint') ?? document.getElementById('book-warn');
  if (hint) {
    hint.textContent = `Deleting removes it from ${plural(count, 'note')}; the notes stay.`;
    show(hint, true);
  }
  name.value = title;
  openDialog(dialog);
  name.select();
}

/** The notebook dialog closed: act when it was open for a tag, then put its notebook texts back. */
function onDialogClosed() {
  const dialog = /** @type {HTMLDialogElement} */ ($('book-dialog'));
  const title = dialog.dataset.tag;
  if (title === undefined) return;
  const answer = dialog.returnValue;
  const typed = /** @type {HTMLInputElement} */ ($('book-name')).value;
  // Every close listener sees the mark; it goes once they all have run.
  setTimeout(() => {
    delete dialog.dataset.tag;
    $('book-label').textContent = 'Notebook name';
    $('book-delete').textContent = 'Delete notebook';
  }, 0);
  editTag(title, answer, typed);
}

let wired = false;

/** Hooks up the tag row. */
export function wireTags() {
  if (wired) return;
  wired = true;
  $('book-dialog').addEventListener('close', onDialogClosed);
  const form = /** @type {HTMLFormElement} */ ($('tag-form'));
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    addTag();
  });
  // Picking a suggestion adds it without submitting the form.
  $('tag-input').addEventListener('input', (e) => {
    const input = /** @type {HTMLInputElement} */ (e.target);
    const ie = /** @type {InputEvent} */ (e);
    if (ie.inputType === 'insertReplacementText' || ie.inputType === undefined) {
      if (state.tags.some((t) => t.title === input.value)) addTag();
    }
  });
}
