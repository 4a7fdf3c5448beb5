// Version history: the versions the NAS keeps of a note, newest first in pages,
// a preview of any of them in a frame that runs nothing, and restoring one.
import { state } from './state.js';
import { ns } from './rpc.js';
import { status } from './sync.js';
import { $, openDialog, show } from './dom.js';
import { renderNotes } from './list.js';
import { openNote, noteCss, remoteImagesFor } from './editor.js';
import { contentPolicy, withoutHints } from './remote.js';
import { save } from './saving.js';
import { persistIndex } from './offline.js';
import { noteAction } from './actions.js';
import { closeOpenNote } from './opennote.js';

/** Versions per page. */
export const HISTORY_PAGE = 50;

/** The note whose history shows. @type {import('./types.js').Note | null} */
export let historyOf = null;
/** The version being previewed. @type {{version: string} | null} */
let historyPick = null;
/** Older versions exist that are not listed yet. */
let historyMore = false;
/** Raised whenever the dialog moves to another note; an older answer is dropped. */
let historyRun = 0;

const errText = (/** @type {unknown} */ e) => (e instanceof Error ? e.message : String(e));
const when = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

/** @param {string} s */
const escapeText = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;');

/**
 * The preview document: the note style, a small padding, the title as a heading and the text.
 * @param {string} title
 * @param {string} content
 */
export function versionPage(title, content) {
  const remote = remoteImagesFor(historyOf);
  return `<!doctype html><html><head><meta charset="utf-8">${contentPolicy(remote)}<style>${noteCss()}\nbody{padding:12px 16px}</style></head>`
    + `<body><h3>${escapeText(title)}</h3>${withoutHints(content)}</body></html>`;
}

/** @param {boolean} preview */
export function historyMode(preview) {
  show($('history-list'), !preview);
  show($('history-hint'), !preview);
  show($('history-frame'), preview);
  show($('history-back'), preview);
  const viewOnly = historyOf?.perm === 'ro';
  show($('history-restore'), preview && !viewOnly);
  show($('history-more'), !preview && historyMore);
}

function listHeading() {
  $('history-title').textContent = `History of “${historyOf?.title || 'Untitled'}”`;
}

/**
 * The label under a version's date.
 * @param {any} v
 * @param {string | undefined} currentVer
 */
export function versionLabel(v, currentVer) {
  if (v.version === currentVer) return 'Current';
  if (v.commit_msg?.first_version) return `First version · ${v.author ?? ''}`;
  return String(v.author ?? '');
}

/**
 * One page of versions.
 * @param {number} offset
 */
export async function historyPage(offset) {
  const note = historyOf;
  if (!note) return;
  const run = historyRun;
  historyMore = false;
  show($('history-more'), false);
  try {
    const res = await ns('Note.Version', 2, 'list', { object_id: note.object_id, offset, limit: HISTORY_PAGE });
    if (run !== historyRun) return;
    const list = $('history-list');
    for (const v of Array.isArray(res?.versions) ? res.versions : []) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'history-item';
      const date = when.format(new Date((Number(v.mtime) || 0) * 1000));
      const top = document.createElement('span');
      top.className = 'history-date';
      top.textContent = date;
      const under = document.createElement('span');
      under.className = 'history-who';
      under.textContent = versionLabel(v, note.ver);
      b.append(top, under);
      b.addEventListener('click', () => showVersion(v, date));
      list.append(b);
    }
    historyMore = offset + HISTORY_PAGE < (Number(res?.total) || 0);
    const more = $('history-more');
    more.dataset.offset = String(offset + HISTORY_PAGE);
    show(more, historyMore && !historyPick);
  } catch (e) {
    if (run === historyRun) status(`Could not load the history: ${errText(e)}`);
  }
}

/**
 * Previews one version.
 * @param {{version: string}} v
 * @param {string} date
 */
export async function showVersion(v, date) {
  const note = historyOf;
  if (!note) return;
  historyPick = v;
  $('history-title').textContent = `Version of ${date}`;
  historyMode(true);
  const frame = /** @type {HTMLIFrameElement} */ ($('history-frame'));
  frame.srcdoc = versionPage('', '<p style="opacity:.5">Loading…</p>').replace('<h3></h3>', '');
  try {
    const old = await ns('Note', 3, 'get', { object_id: note.object_id, ver: v.version });
    if (historyPick !== v) return;
    frame.srcdoc = versionPage(String(old?.title ?? ''), typeof old?.content === 'string' ? old.content : '');
  } catch (e) {
    if (historyPick !== v) return;
    frame.srcdoc = '';
    status(`Could not load that version: ${errText(e)}`);
  }
}

/** Opens the history of the open note, after saving it. */
export async function openHistory() {
  if (!state.current) return;
  if (!(await save())) return;
  const note = state.current;
  if (!note) return;
  historyOf = note;
  historyPick = null;
  historyMore = false;
  historyRun++;
  listHeading();
  $('history-list').replaceChildren();
  /** @type {HTMLIFrameElement} */ ($('history-frame')).srcdoc = '';
  historyMode(false);
  openDialog(/** @type {HTMLDialogElement} */ ($('history-dialog')));
  await historyPage(0);
}

/** "Restore this version". */
export async function restoreVersion() {
  const note = historyOf;
  const pick = historyPick;
  if (!note || !pick) return;
  /** @type {HTMLDialogElement} */ ($('history-dialog')).close();
  await noteAction('Restoring…', async (id) => {
    try {
      if (state.current?.object_id === id && !(await save())) return;
      const res = await ns('Note.Version', 2, 'restore', { object_id: id, ver: pick.version }, true);
      const entry = state.notes.find((n) => n.object_id === id);
      if (entry) {
        if (typeof res?.title === 'string') entry.title = res.title;
        if (typeof res?.brief === 'string') entry.brief = res.brief;
        if (res?.ver) entry.ver = res.ver;
        entry.mtime = Math.floor(Date.now() / 1000);
      }
      persistIndex();
      if (state.current?.object_id === id) {
        // Nothing unsaved is left: the restored text opens fresh.
        closeOpenNote(false);
        if (entry) await openNote(entry);
      } else {
        renderNotes();
      }
      status('Restored that version. The one it replaced is still in the history.');
    } catch (e) {
      status(`Could not restore: ${errText(e)}`);
    }
  }, note.object_id);
}

let wired = false;

/** Hooks up the History button and dialog. */
export function wireHistory() {
  if (wired) return;
  wired = true;
  $('history').addEventListener('click', () => { openHistory(); });
  $('history-more').addEventListener('click', () => {
    historyPage(Number($('history-more').dataset.offset) || 0);
  });
  $('history-back').addEventListener('click', () => {
    historyPick = null;
    listHeading();
    historyMode(false);
  });
  $('history-restore').addEventListener('click', () => { restoreVersion(); });
  $('history-dialog').addEventListener('close', () => {
    historyPick = null;
    historyRun++;
  });
}
