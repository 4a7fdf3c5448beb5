// The open note's life: it starts opening, it is open with its edit's timers
// running, and it closes. Every way a note stops being open goes through here:
// another note opening, the bin or the archive taking it, an account switch, an
// error shown in its place. Answers and conflicts for other notes name their
// note's id, and nothing here acts on an id that is not the open note's.
//
// The editor draws what this decides: it subscribes to "openNote" in state.

import { state, notify } from './state.js';

/**
 * What the editor is told: "leaving" (another note was asked for: nothing more may
 * be typed into this one), "kept" (leaving was refused: it is editable again),
 * "closed" (no note is open).
 * @typedef {'leaving' | 'kept' | 'closed'} OpenNoteChange
 */

/** @type {ReturnType<typeof setTimeout> | undefined} */
let draftTimer;
/** @type {ReturnType<typeof setTimeout> | undefined} */
let saveTimer;
/** The note whose edit the timers belong to. @type {string | null} */
let timersOf = null;

/** @param {OpenNoteChange} change @param {boolean} showHint */
function tell(change, showHint) {
  notify('openNote', change, showHint);
}

/**
 * The open note was typed in: its edit is kept after `draftMs` and saved after `saveMs`
 * without more typing.
 * @param {() => void} keep @param {number} draftMs
 * @param {() => void} saveIt @param {number} saveMs
 */
export function restartTimers(keep, draftMs, saveIt, saveMs) {
  const of = state.current?.object_id ?? null;
  if (of !== timersOf) stopDraftTimer();
  timersOf = of;
  clearTimeout(saveTimer);
  saveTimer = setTimeout(saveIt, saveMs);
  // The draft is kept `draftMs` after the first key it has not kept yet, not after the
  // last: typing on without a pause would otherwise keep nothing until it stopped.
  if (draftTimer === undefined) draftTimer = setTimeout(() => { draftTimer = undefined; keep(); }, draftMs);
}

/** The save timer only: a save that starts now makes the waiting one needless. */
export function stopSaveTimer() {
  clearTimeout(saveTimer);
}

/** The draft timer only: the edit was just kept. */
export function stopDraftTimer() {
  clearTimeout(draftTimer);
  draftTimer = undefined;
}

/**
 * Stops the timers of the open note's edit; given an id, only when they are that note's.
 * @param {string} [id]
 */
export function stopTimers(id) {
  if (id !== undefined && id !== timersOf) return;
  clearTimeout(saveTimer);
  stopDraftTimer();
  timersOf = null;
}

/**
 * Another note was asked for: what is typed from now on could not be kept with
 * the note on screen, so it takes no more typing while it is being left.
 */
export function beginLeaving() {
  if (state.current) tell('leaving', false);
}

/** Leaving was refused (its save met a conflict): the note takes typing again. */
export function stayOpen() {
  if (state.current) tell('kept', false);
}

/**
 * Runs an action that removes, replaces or rewrites the open note (the bin, the
 * archive, restoring a version, deleting a photo). Typing is taken away before it
 * starts: a word typed while its request is on its way would be in no save and no
 * draft. When the same note is still open afterwards (the action failed, or it
 * leaves the note open) it takes typing again.
 * @template T
 * @param {string} id  the note the action is for
 * @param {() => Promise<T>} action
 * @returns {Promise<T>}
 */
export async function holdTyping(id, action) {
  const note = state.current?.object_id === id ? state.current : null;
  if (note) beginLeaving();
  try {
    return await action();
  } finally {
    if (note && state.current === note) stayOpen();
  }
}

/**
 * Another note starts opening: the one on screen is no longer open, and every
 * answer still on its way for an earlier opening is dropped. Returns this opening's run.
 */
export function beginOpening() {
  stopTimers();
  state.current = null;
  return ++state.noteRun;
}

/**
 * No note is open any more: its timers stop, answers for it are dropped, and
 * the note column empties (with the "Pick a note" hint when `showHint`).
 * @param {boolean} [showHint]
 */
export function closeOpenNote(showHint = true) {
  stopTimers();
  state.current = null;
  state.noteRun++;
  tell('closed', showHint);
}
