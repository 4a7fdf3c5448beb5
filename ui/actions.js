// Note actions: moving to the recycle bin, archiving, restoring, deleting for good
// and emptying the bin. One action at a time; each acts on the note it was started
// for, even when another note is open by the time the NAS answers.
import { state, notify } from './state.js';
import { ns } from './rpc.js';
import { status } from './sync.js';
import { $, openDialog } from './dom.js';
import { closeOpenNote, holdTyping } from './opennote.js';
import { changed, save } from './saving.js';
import { load, persistIndex } from './offline.js';
import { ARCHIVE_TAG, isArchiveTag, tagsOf, writeTags } from './tags.js';

const BUSY = "One moment: the last change is still on its way. Try again when it's done.";

/** A note action is on its way. */
let removing = false;
/** The bin is being emptied. */
let emptying = false;

/**
 * Asks before something that cannot be taken back; true for the confirming answer.
 * Only one answer counts, however often the dialog reports its closing.
 * @param {string} text
 * @param {string} okLabel
 * @returns {Promise<boolean>}
 */
export function ask(text, okLabel) {
  const dialog = /** @type {HTMLDialogElement} */ ($('confirm-dialog'));
  $('confirm-text').textContent = text;
  $('confirm-ok').textContent = okLabel;
  return new Promise((resolve) => {
    let answered = false;
    const onClose = () => {
      if (answered) return;
      answered = true;
      dialog.removeEventListener('close', onClose);
      resolve(dialog.returnValue === 'ok');
    };
    dialog.addEventListener('close', onClose);
    openDialog(dialog);
  });
}

/**
 * The one guarded path for note actions.
 * @param {string} progress
 * @param {(id: string) => Promise<void>} action
 * @param {string} [id]  defaults to the open note
 */
export async function noteAction(progress, action, id = state.current?.object_id) {
  if (!id) return;
  if (removing) {
    status(BUSY);
    return;
  }
  removing = true;
  try {
    status(progress);
    await holdTyping(id, () => action(id));
  } finally {
    removing = false;
  }
}

/**
 * Closes a note that has left the list on screen, if it is the open one.
 * @param {string} id
 */
export function closeIfOpen(id) {
  if (!state.current || state.current.object_id !== id) {
    notify('notes');
    return;
  }
  closeOpenNote();
  notify('notes');
  const app = document.getElementById('app');
  if (app) app.dataset.pane = 'notes';
}

/** @param {string} id */
const entryOf = (id) => state.notes.find((n) => n.object_id === id);

/** Saves the note first when it is the open one; false when that failed. @param {string} id */
async function saveIfOpen(id) {
  return !(state.current && state.current.object_id === id) || (await save());
}

/**
 * Moves a note to the recycle bin.
 * @param {string} [id]
 */
export function trash(id) {
  return noteAction('Deleting…', async (nid) => {
    try {
      if (!(await saveIfOpen(nid))) return;
      await ns('Note', 3, 'delete', { object_id: nid, recycle: true }, true);
      const entry = entryOf(nid);
      if (entry) entry.recycle = true;
      closeIfOpen(nid);
      persistIndex();
      status('Moved to the recycle bin');
    } catch (e) {
      status(`Could not delete: ${e}`);
    }
  }, id);
}

/**
 * Asks before moving a note that is not on screen to the bin (swipe, row menu).
 * @param {import('./types.js').Note} note
 */
export async function askTrash(note) {
  if (await ask(`Delete “${note.title || 'Untitled'}”? It goes to the recycle bin.`, 'Delete')) {
    await trash(note.object_id);
  }
}

/**
 * Archives or unarchives a note by its tags.
 * @param {string | undefined} id
 * @param {boolean} on
 */
export function archive(id, on) {
  return noteAction(on ? 'Archiving…' : 'Unarchiving…', async (nid) => {
    try {
      if (!(await saveIfOpen(nid))) return;
      const list = tagsOf(nid).filter((t) => !isArchiveTag(t));
      if (on) list.push(ARCHIVE_TAG);
      await writeTags(nid, list);
      closeIfOpen(nid);
      status(on ? 'Archived' : 'Moved out of the archive');
    } catch (e) {
      status(`Could not ${on ? 'archive' : 'unarchive'}: ${e}`);
    }
  }, id);
}

/** Restores the open note from the bin, then reloads everything. */
export function restore() {
  return noteAction('Restoring…', async (nid) => {
    try {
      await ns('Note', 3, 'restore', { object_id: nid }, true);
      if (state.current && state.current.object_id !== nid && changed() && !(await save())) return;
      await load();
      status('Restored');
    } catch (e) {
      status(`Could not restore: ${e}`);
    }
  });
}

/** Deletes the open note (in the bin) for good, after asking. */
export async function purge() {
  const id = state.current?.object_id;
  if (!id) return;
  if (!(await ask('Delete this note forever? This cannot be undone.', 'Delete forever'))) return;
  await noteAction('Deleting…', async (nid) => {
    try {
      await ns('Note', 3, 'delete', { object_id: nid, recycle: false }, true);
      state.notes = state.notes.filter((n) => n.object_id !== nid);
      closeIfOpen(nid);
      status('Deleted');
    } catch (e) {
      status(`Could not delete: ${e}`);
    }
  }, id);
}

/** The notes in the bin that are the person's own. */
export function binNotes() {
  return state.notes.filter((n) => n.recycle && !(n.perm && n.perm !== 'owner'));
}

/** Deletes every note in the bin for good, one after another. */
export async function emptyBin() {
  if (emptying) return;
  emptying = true;
  const list = binNotes();
  let done = 0;
  try {
    for (const n of list) {
      status(`Deleting ${done + 1} of ${list.length}…`);
      await ns('Note', 3, 'delete', { object_id: n.object_id, recycle: false }, true);
      state.notes = state.notes.filter((x) => x.object_id !== n.object_id);
      done++;
    }
    status('Recycle bin emptied');
  } catch (e) {
    status(`Stopped after ${done} of ${list.length}: ${e}`);
  } finally {
    emptying = false;
    // The open note was one of them (its list entry says so; its opened copy may predate the bin).
    if (state.current && list.some((n) => n.object_id === state.current?.object_id)) closeOpenNote();
    notify('notes');
  }
}

/** Asks, then empties the bin. */
export async function askEmptyBin() {
  const n = binNotes().length;
  if (await ask(`Delete ${n} note${n === 1 ? '' : 's'} in the recycle bin forever? This cannot be undone.`, 'Delete forever')) {
    await emptyBin();
  }
}

let wired = false;

/** Hooks up the note bar's actions and the bin button. */
export function wireActions() {
  if (wired) return;
  wired = true;
  $('trash').addEventListener('click', () => trash());
  $('archive').addEventListener('click', () => {
    const n = state.current;
    if (n) archive(n.object_id, !(tagsOf(n.object_id).some(isArchiveTag)));
  });
  $('restore').addEventListener('click', () => restore());
  $('purge').addEventListener('click', () => purge());
  $('empty-bin').addEventListener('click', () => askEmptyBin());
}
