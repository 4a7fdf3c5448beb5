// The choice offered when a save meets a version made elsewhere: keep mine,
// keep both, or take the latest. The dialog shows what differs between the two
// texts word by word, so the person knows what each choice keeps.

import { state, subscribe, hooks } from './state.js';
import { $, openDialog } from './dom.js';
import { ns } from './rpc.js';
import { status } from './sync.js';
import { refreshIndex } from './offline.js';
import { bodyOf } from './notedoc.js';
import { beginLeaving, stayOpen, closeOpenNote } from './opennote.js';
import { pendingConflict, setPendingConflict, keepAsCopy, forgetEdit, briefOf, changed, save, latestEdit } from './saving.js';
import { diffWords } from './vendor/diff.js';

/** @typedef {import('./saving.js').RefusedEdit} RefusedEdit */

let dialogOpen = false;
/** Raised at each opening; a late reply for an earlier opening draws nothing. */
let opening = 0;

const errText = (/** @type {unknown} */ e) => (e instanceof Error ? e.message : String(e));

/** True while the conflict dialog waits for the person: no save runs meanwhile. */
export function conflictOpen() {
  return dialogOpen;
}

/**
 * The text of a note body as a person reads it: blocks on lines of their own.
 * The body is parsed into a document that is never shown.
 * @param {string} html
 */
export function textOf(html) {
  const doc = new DOMParser().parseFromString(String(html ?? ''), 'text/html');
  // (Through the standard accessor: a note may name an element "body".)
  const body = bodyOf(doc);
  if (!body) return '';
  for (const el of body.querySelectorAll('script,style,template')) el.remove();
  for (const el of body.querySelectorAll('br')) el.replaceWith(new Text('\n'));
  for (const el of body.querySelectorAll('p,div,li,tr,h1,h2,h3,h4,h5,h6,blockquote,pre,hr,dt,dd,table')) {
    el.after(new Text('\n'));
  }
  return (body.textContent ?? '').replace(/[ \t\r\f\v\u00a0]+/g, ' ').replace(/ *\n[\s]*/g, '\n').trim();
}

/**
 * The word-level difference of two texts, as parts of the latest text, of mine, or of both.
 * @param {string} latest @param {string} mine
 * @returns {{kind: 'same' | 'theirs' | 'mine', text: string}[]}
 */
export function differences(latest, mine) {
  return diffWords(latest, mine).map((/** @type {{added?: boolean, removed?: boolean, value: string}} */ p) => ({
    kind: p.added ? 'mine' : p.removed ? 'theirs' : 'same',
    text: p.value,
  }));
}

/**
 * Draws the difference view: words only in the latest version struck through,
 * words only in mine underlined. All of it is set as text.
 * @param {HTMLElement} box @param {string} latestTitle @param {string} latest @param {RefusedEdit} edit
 */
function drawDifferences(box, latestTitle, latest, edit) {
  box.replaceChildren();
  const parts = differences(`${latestTitle}\n${latest}`, `${edit.title}\n${textOf(edit.content)}`);
  if (parts.every((p) => p.kind === 'same')) {
    box.textContent = 'The texts are the same; only the version differs.';
    return;
  }
  for (const p of parts) {
    const el = document.createElement(p.kind === 'mine' ? 'ins' : p.kind === 'theirs' ? 'del' : 'span');
    el.textContent = p.text;
    if (p.kind !== 'same') el.title = p.kind === 'mine' ? 'Only in your version' : 'Only in the latest version';
    box.append(el);
  }
}

/** Opens the conflict dialog for the refused edit. */
export function openConflict() {
  const edit = pendingConflict;
  const dialog = /** @type {HTMLDialogElement} */ ($('conflict-dialog'));
  if (!edit) return;
  dialogOpen = true;
  // It may be about a note left since: it says which.
  const head = dialog.querySelector('strong');
  if (head) head.textContent = `“${edit.title}” was changed somewhere else.`;
  openDialog(dialog);
  // It opens on its own, often while the person is still typing: the dialog itself
  // takes the focus, so a stray space or Enter picks none of the choices (Tab reaches them).
  dialog.tabIndex = -1;
  dialog.focus();
  const box = document.getElementById('conflict-diff');
  if (!box) return;
  const run = ++opening;
  box.textContent = 'Reading the latest version…';
  ns('Note', 3, 'get', { object_id: edit.id }).then((latest) => {
    if (run !== opening || !dialogOpen) return;
    drawDifferences(box, String(latest?.title ?? ''), textOf(String(latest?.content ?? '')), edit);
  }, (e) => {
    if (run === opening && dialogOpen) box.textContent = `The latest version could not be read: ${errText(e)}`;
  });
}

/**
 * The dialog closed: carry out the choice. Cancel, Esc or no answer leave the edit pending.
 * @param {string} choice
 */
export async function resolveConflict(choice) {
  const refused = pendingConflict;
  if (!refused || !['mine', 'both', 'theirs'].includes(choice)) return;
  const isOpen = () => state.current?.object_id === refused.id;
  // Keys can still reach the note as the dialog opens: "mine" is the text as it
  // stands now, not only what the refused save sent.
  const edit = choice === 'theirs' ? refused : await latestEdit(isOpen() ? state.current : null, refused);
  // Until the version the choice leaves is on screen, the note takes no typing:
  // its edit is about to be forgotten, and words typed now would go with it.
  if (isOpen()) beginLeaving();
  let forgotten = false;
  try {
    let message = 'Showing the latest version';
    if (choice === 'mine') {
      // Replaces the latest version on purpose: it stays in the note's history.
      const latest = await ns('Note', 3, 'get', { object_id: edit.id });
      await ns('Note', 3, 'set', {
        object_id: edit.id,
        title: edit.title,
        content: edit.content,
        brief: edit.brief ?? briefOf(edit.content),
        ver: latest.ver,
        commit_msg: { device: 'desktop' },
      }, true);
      message = 'Saved your version. The one it replaced is in History.';
    } else if (choice === 'both') {
      await keepAsCopy(edit);
      message = 'Your version was kept as a new note';
    }
    setPendingConflict(null);
    forgetEdit(edit.id);
    forgotten = true;
    await refreshIndex(true);
    const entry = state.notes.find((n) => n.object_id === edit.id);
    if (entry && (!state.current || isOpen())) await hooks.openNote(entry);
    // Gone from the list meanwhile: nothing of it is left to show.
    else if (isOpen()) closeOpenNote();
    // Another note is open: saves of it waited while the dialog was open; it goes on where it was.
    else if (changed()) save();
    status(message);
  } catch (e) {
    // Nothing was forgotten yet: the edit is still the person's, to type on and save.
    if (!forgotten && isOpen()) stayOpen();
    status(`Could not resolve the conflict: ${errText(e)}`);
  }
}

/** Installs the dialog's close handling. */
export function wireConflict() {
  const dialog = /** @type {HTMLDialogElement} */ ($('conflict-dialog'));
  dialog.addEventListener('close', () => {
    dialogOpen = false;
    opening++;
    resolveConflict(dialog.returnValue);
  });
}

// Saving tells of a refused edit through state; the dialog answers it.
subscribe('conflict', openConflict);
hooks.conflictOpen = conflictOpen;
