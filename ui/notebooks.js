// Notebooks: create, rename and delete through the notebook dialog, and
// moving the open note to another notebook with the note bar's picker.

import { state } from './state.js';
import { $, openDialog, plural } from './dom.js';
import { ns } from './rpc.js';
import { status } from './sync.js';
import { renderNav, renderNotes, joined, splitKey } from './list.js';
import { refreshIndex, persistIndex } from './offline.js';
import { save } from './saving.js';
import { renameTag } from './tags.js';

/** @typedef {import('./types.js').Note} Note */
/** @typedef {import('./types.js').Notebook} Notebook */

const COMMIT = { device: 'desktop' };
const errText = (/** @type {unknown} */ e) => (e instanceof Error ? e.message : String(e));

/** The notebook the dialog is open for; null when creating. @type {Notebook | null} */
let editing = null;

const ownBooks = () => state.books.filter((b) => !joined(b));

/**
 * Open the notebook dialog: empty to create a notebook, or for a notebook to rename or delete it.
 * @param {Notebook | null} book
 */
export function openBookDialog(book) {
  editing = book;
  const isDefault = !!book && book.object_id === state.presetBook;
  const held = book ? state.notes.filter((n) => n.parent_id === book.object_id).length : 0;
  $('book-title').textContent = book ? 'Rename notebook' : 'New notebook';
  $('book-label').textContent = 'Notebook name';
  const del = $('book-delete');
  del.textContent = 'Delete notebook';
  del.hidden = !book || isDefault;
  const hint = $('book-hint');
  hint.textContent = book && !isDefault && held ? `Deleting moves its ${plural(held, 'note')} to the recycle bin.` : '';
  hint.hidden = !hint.textContent;
  const name = /** @type {HTMLInputElement} */ ($('book-name'));
  name.value = book ? book.title || '' : '';
  openDialog(/** @type {HTMLDialogElement} */ ($('book-dialog')));
  name.select();
}

/**
 * Send what the dialog's answer asks for; false when there was nothing to send.
 * @param {Notebook | null} book @param {string} answer @param {string} typed
 */
async function bookChange(book, answer, typed) {
  if (answer === 'delete' && book && book.object_id !== state.presetBook) {
    await ns('Notebook', 2, 'delete', { object_id: book.object_id }, true);
    state.navKey = 'all';
    return true;
  }
  const title = typed.trim();
  if (answer !== 'save' || !title) return false;
  if (book) {
    if (title === (book.title || '')) return false;
    await ns('Notebook', 2, 'set', { object_id: book.object_id, title, commit_msg: COMMIT }, true);
    return true;
  }
  const made = await ns('Notebook', 2, 'create', { title, commit_msg: COMMIT }, true);
  if (made?.object_id) state.navKey = 'book:' + made.object_id;
  return true;
}

async function onBookClosed() {
  const dialog = /** @type {HTMLDialogElement} */ ($('book-dialog'));
  // Open for a tag: tags.js answers it.
  if (dialog.dataset.tag !== undefined) return;
  const answer = dialog.returnValue;
  const typed = /** @type {HTMLInputElement} */ ($('book-name')).value;
  const book = editing;
  editing = null;
  if (answer !== 'save' && answer !== 'delete') {
    status('');
    return;
  }
  status('Saving…');
  try {
    if (!(await bookChange(book, answer, typed))) {
      status('');
      return;
    }
    await refreshIndex(true);
    renderNav();
    status('');
  } catch (e) {
    status(`Could not change notebooks: ${errText(e)}`);
  }
}

/**
 * Fill the note bar's notebook picker for a note; hidden where moving makes no sense.
 * @param {Note | null} note
 */
export function fillMove(note) {
  const picker = /** @type {HTMLSelectElement} */ ($('move'));
  const own = ownBooks();
  const cur = /** @type {import('./types.js').OpenNote | null} */ (note);
  const hide = !cur || cur.recycle || joined(cur) || cur.offline || cur.pending || own.length < 2;
  picker.hidden = !!hide;
  picker.disabled = !!hide;
  if (hide || !cur) return;
  picker.replaceChildren(...own.map((b) => new Option(b.title || 'Default notebook', b.object_id)));
  picker.value = cur.parent_id || '';
}

/** The person picked another notebook for the open note. */
async function moveNote() {
  const picker = /** @type {HTMLSelectElement} */ ($('move'));
  const target = picker.value;
  const cur = state.current;
  const putBack = () => { picker.value = state.current?.parent_id || ''; };
  if (!cur || target === cur.parent_id) {
    putBack();
    return;
  }
  if (!(await save())) {
    putBack();
    return;
  }
  const id = cur.object_id;
  try {
    // The move has no conflict check, so the version it answers may hold another
    // device's change this note never saw: the note keeps the version its text is
    // based on, and its next save meets such a change as a conflict.
    await ns('Note', 3, 'set', { object_id: id, parent_id: target, commit_msg: COMMIT }, true);
    for (const n of [state.notes.find((x) => x.object_id === id), state.current?.object_id === id ? state.current : null]) {
      if (n) n.parent_id = target;
    }
    persistIndex();
    renderNotes();
    status('Moved');
  } catch (e) {
    putBack();
    status(`Could not move: ${errText(e)}`);
  }
}

/** Install the notebook buttons, the dialog and the move picker. */
export function wireNotebooks() {
  $('book-new').addEventListener('click', () => openBookDialog(null));
  $('book-edit').addEventListener('click', () => {
    const { kind, id } = splitKey(state.navKey);
    if (kind === 'tag') {
      renameTag(id);
      return;
    }
    const book = state.books.find((b) => b.object_id === id && !joined(b));
    if (book) openBookDialog(book);
  });
  $('book-dialog').addEventListener('close', () => { onBookClosed(); });
  $('move').addEventListener('change', () => { moveNote(); });
}

