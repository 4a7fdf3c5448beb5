// The open note: the bar, the formatting toolbar, the title, and the note body
// in its frame.
//
// The frame is sandboxed with same-origin access and no scripts: nothing a note
// holds can run, and the interface reaches into it only to read and edit.
// WebKit runs no event listener at all for events inside such a frame, not even
// one the interface adds, so the editor never relies on them there:
// - typing is seen by a MutationObserver on the frame's document;
// - the shortcuts and link clicks inside the frame reach the interface from the
//   window itself (the native shell passes Ctrl/Cmd key presses and primary
//   clicks on as "quill-key" and "quill-click" events of the interface window),
//   and the interface finds the link under the pointer itself;
// - a link click inside the frame never navigates it: links open in a new
//   target, which the sandbox refuses, and the shell refuses link navigations.
// Where listeners inside the frame do run (Chromium), they feed the same
// handlers; the same link opened twice within a moment counts once.

import { state, hooks, subscribe } from './state.js';
import { $, coarse, openDialog, show } from './dom.js';
import { invoke, ns, rpc } from './rpc.js';
import { status } from './sync.js';
import { pane } from './layout.js';
import { pref } from './prefs.js';
import { FONTS, isDark, onThemeChange } from './settings.js';
import { renderNotes, selectNav, joined } from './list.js';
import {
  DOC, accessor, noteFrame, titleInput, bodyOf, selectionOf, parentOf, childrenOf, noteDoc, editable, bodyHtml, typedTitle, setTypedTitle,
} from './notedoc.js';
import { fillMove } from './notebooks.js';
import { fetchNote, refreshIndex, refreshNow } from './offline.js';
import { showTags, isArchived } from './tags.js';
import {
  changed, touch, save, saveBeforeLeaving, dropIfBlank, sendDrafts, flush, sendBeforeOpening, draftFor, keepForClosing,
} from './saving.js';
import { beginLeaving, beginOpening, closeOpenNote, stayOpen } from './opennote.js';
import { unlock, rememberedPassword, showUnlock } from './encrypted.js';
import { contentPolicy, refersToRemote, remoteAlways, withoutHints } from './remote.js';

export { bodyOf, noteDoc, editable, bodyHtml, typedTitle, setTypedTitle };

/** @typedef {import('./types.js').Note} Note */
/** @typedef {import('./types.js').OpenNote} OpenNote */

const SIZES = { small: 15, medium: 17, large: 19 };
/** Preview jobs that run at once. */
const WORKERS = 3;

const errText = (/** @type {unknown} */ e) => (e instanceof Error ? e.message : String(e));

/** Narrow windows give the note the same small side margins as its title. */
const NARROW = matchMedia('(max-width: 700px)');

/**
 * The note style: the base, the chosen font and size, and the dark additions when the interface is dark.
 * @param {boolean} [onPaper] printing: always the light colours
 */
export function noteCss(onPaper = false) {
  const side = NARROW.matches ? 16 : 36;
  const size = SIZES[/** @type {keyof typeof SIZES} */ (pref('noteSize') ?? 'medium')] ?? 17;
  const font = FONTS[pref('noteFont') ?? 'system'] ?? FONTS.system;
  let css = `html{background:#fdfcfa}
body{font-size:${size}px;line-height:1.65;font-family:${font};color:#1f1d1a;max-width:46rem;margin:0 auto;padding:8px ${side}px 96px;overflow-wrap:anywhere;word-break:break-word;outline:none}
h1{font-size:1.7em;line-height:1.25;margin:1.2em 0 .4em}
h2{font-size:1.35em;line-height:1.25;margin:1.1em 0 .4em}
blockquote{margin:1em 0;padding:.1em 1em;border-left:3px solid #d8d2c6;color:#5d574d}
pre{background:#f4f1ea;padding:12px 14px;border-radius:8px;overflow:auto;font:14px/1.5 ui-monospace,SFMono-Regular,Menlo,Consolas,monospace}
a{color:#b4541f}
img{max-width:100%;height:auto}
hr{border:none;border-top:1px solid #e3dfd7;margin:1.5em 0}
table{border-collapse:collapse}
td,th{border:1px solid #e3dfd7;padding:6px 10px}`;
  if (isDark() && !onPaper) {
    css += `
html{background:#1d1c1a;color-scheme:dark}
body{color:#ece8e1}
body *:not(pre){background:transparent!important}
body *:not(a){color:inherit!important}
blockquote{border-left-color:#4a463f!important;color:#b8b2a7!important}
pre{background:#2a2825!important}
a{color:#fb923c!important}
hr{border-top-color:#3a3732}
td,th{border-color:#3a3732}`;
  }
  return css;
}

// ---- the frame ---------------------------------------------------------------

const DESIGN_MODE = /** @type {(this: Document, v: string) => void} */ (accessor('designMode').set);
const listen = EventTarget.prototype.addEventListener;

/** @param {Document} doc @param {string} cmd @param {string} [arg] */
const exec = (doc, cmd, arg) => DOC.execCommand.call(doc, cmd, false, arg);
/** @param {Element} el @param {string} css */
const closestTo = (el, css) => Element.prototype.closest.call(el, css);

/** The document the frame was last given, and whether a load of it is expected. */
let frameSource = '';
let frameEditable = false;
/** Whether the frame's policy lets remote images load. */
let frameRemote = false;
/** The opening of a note whose remote images the person asked for (until it is left). @type {OpenNote | null} */
let remoteNote = null;

/**
 * Whether a note's remote images may load: always, by the setting, or for this opening when asked.
 * @param {Note | null | undefined} note
 */
export const remoteImagesFor = (note) => remoteAlways() || (!!note && note === remoteNote);
let expectingLoad = 0;
/** @type {(() => void)[]} */
let loadWaiters = [];
/** @type {MutationObserver | null} */
let watcher = null;
/** Mutations the interface makes itself (previews) are not typing. */
let quiet = 0;

/**
 * The frame's document. Its policy comes first: nothing the note refers to on
 * another host loads unless `remote`.
 * @param {string} html @param {boolean} remote
 */
export function frameDocument(html, remote) {
  return `<!doctype html><html><head><meta charset="utf-8">${contentPolicy(remote)}<base target="_blank"><style id="quill-theme">${noteCss()}</style></head><body>${withoutHints(html)}</body></html>`;
}

/** The frame's document as loaded by the interface, with the policy it was given; null while a load is on its way. */
let loaded = /** @type {{ doc: Document, remote: boolean } | null} */ (null);

const NODE = Node.prototype;
const DOC_ELEMENT = /** @type {(this: Document) => HTMLElement | null} */ (accessor('documentElement').get);
const HEAD = /** @type {(this: Document) => HTMLHeadElement | null} */ (accessor('head').get);
const SCROLL_TOP = /** @type {(this: Element, v: number) => void} */ (/** @type {PropertyDescriptor} */ (Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop')).set);
const ATTRIBUTES = Element.prototype.getAttributeNames;
const parser = new DOMParser();

/**
 * Puts another note into the document already in the frame, in place of a fresh
 * load: the same tree a load would build (parsed from the same source, with
 * scripting off as in the frame), under the head, policy and sandbox the frame
 * already has. Every node of the last note goes, so nothing that still refers
 * to one (the editor's undo steps) can reach the new note.
 * @param {Document} doc  the frame's document
 * @param {string} source  the whole document, as frameDocument makes it
 */
function replaceDocument(doc, source) {
  const parsed = parser.parseFromString(source, 'text/html');
  const root = /** @type {HTMLElement} */ (DOC_ELEMENT.call(doc));
  // The note can name its elements after the parsed document's own properties too.
  const newRoot = /** @type {HTMLElement} */ (DOC_ELEMENT.call(parsed));
  const newHead = HEAD.call(parsed);
  const head = HEAD.call(doc);
  // The note's <html ...> attributes, and nothing of the last note's.
  for (const name of ATTRIBUTES.call(root)) root.removeAttribute(name);
  for (const name of ATTRIBUTES.call(newRoot)) root.setAttribute(name, newRoot.getAttribute(name) ?? '');
  for (const node of childrenOf(root)) if (node !== head) NODE.removeChild.call(root, node);
  for (const node of childrenOf(newRoot)) {
    if (node === newHead) continue;
    NODE.appendChild.call(root, DOC.importNode.call(doc, node, true));
  }
  // What a note puts after its end (a comment after </html>) belongs to the document itself.
  for (const node of childrenOf(doc)) if (node !== root && node.nodeType !== Node.DOCUMENT_TYPE_NODE) NODE.removeChild.call(doc, node);
  let past = false;
  for (const node of childrenOf(parsed)) {
    if (node === newRoot) past = true;
    else if (past) NODE.appendChild.call(doc, DOC.importNode.call(doc, node, true));
  }
  SCROLL_TOP.call(root, 0);
}

/**
 * Shows a note's HTML in the note frame; resolves once it is there. The
 * document already in the frame is reused when its policy fits; otherwise the
 * frame loads a fresh one.
 * @param {string} html
 * @param {boolean} edit  switch design mode on
 * @returns {Promise<void>}
 */
export function frame(html, edit) {
  const f = noteFrame();
  watcher?.disconnect();
  frameRemote = remoteImagesFor(state.current);
  frameSource = frameDocument(html, frameRemote);
  frameEditable = edit;
  const doc = f.contentDocument;
  if (loaded && doc === loaded.doc && loaded.remote === frameRemote && expectingLoad === 0) {
    replaceDocument(doc, frameSource);
    ready(doc);
    return Promise.resolve();
  }
  loaded = null;
  expectingLoad++;
  const done = new Promise((resolve) => { loadWaiters.push(() => resolve(undefined)); });
  f.srcdoc = frameSource;
  return done;
}

/** Every load of the frame: the one asked for, or the frame trying to go somewhere else. */
function onFrameLoad() {
  const doc = noteFrame().contentDocument;
  if (expectingLoad === 0) {
    // A note's content made the frame leave its document: put the note back.
    status('The note tried to open another page; it was kept here.');
    loaded = null;
    expectingLoad++;
    noteFrame().srcdoc = frameSource;
    return;
  }
  expectingLoad = 0;
  loaded = doc ? { doc, remote: frameRemote } : null;
  ready(doc);
  const waiters = loadWaiters;
  loadWaiters = [];
  for (const w of waiters) w();
}

/**
 * The note is in the frame's document: editing on or off, the watchers, the remote-images bar.
 * @param {Document | null} doc
 */
function ready(doc) {
  if (doc) {
    DESIGN_MODE.call(doc, frameEditable ? 'on' : 'off');
    attachFrame(doc);
  }
  show($('remote-bar'), !!state.current && !frameRemote && !!doc && refersToRemote(doc));
}

/** Documents whose events the editor already listens to. */
const listened = new WeakSet();

/**
 * Watches the frame's document: edits through a MutationObserver (which sees
 * them in every engine), and the frame's own events where the engine delivers them.
 * @param {Document} doc
 */
function attachFrame(doc) {
  watcher ??= new MutationObserver(() => {
    if (quiet) return;
    if (frameEditable) touch();
  });
  watcher.observe(doc, { subtree: true, childList: true, characterData: true, attributes: true });
  if (listened.has(doc)) return;
  listened.add(doc);
  listen.call(doc, 'keydown', (e) => {
    if (!leaveText(/** @type {KeyboardEvent} */ (e))) shortcuts(/** @type {KeyboardEvent} */ (e));
  });
  listen.call(doc, 'click', (e) => {
    // The frame's nodes belong to its own window: tell elements by their node type.
    const node = /** @type {Node | null} */ (e.target);
    const target = node?.nodeType === 1 ? /** @type {Element} */ (node) : node?.parentElement ?? null;
    const m = /** @type {MouseEvent} */ (e);
    if (linkClick(target, m.ctrlKey || m.metaKey)) e.preventDefault();
  }, true);
  listen.call(doc, 'selectionchange', () => syncTools());
  // Files dropped on the body are attached; any other drop (moved text, a link) edits as usual.
  const carriesFiles = (/** @type {Event} */ e) => !!/** @type {DragEvent} */ (e).dataTransfer?.types.includes('Files');
  listen.call(doc, 'dragover', (e) => { if (frameEditable && carriesFiles(e)) e.preventDefault(); });
  listen.call(doc, 'drop', (e) => {
    const files = /** @type {DragEvent} */ (e).dataTransfer?.files;
    if (!frameEditable || !files?.length) return;
    e.preventDefault();
    const m = /** @type {DragEvent} */ (e);
    hooks.onDropFiles(files, { x: m.clientX, y: m.clientY });
  });
}

/**
 * Runs `fn`, which changes the frame's document, without counting it as typing.
 * @param {() => void} fn
 */
export function silently(fn) {
  quiet++;
  try {
    fn();
  } finally {
    watcher?.takeRecords();
    quiet--;
  }
}

/**
 * Takes typing away from the note on screen, or gives it back.
 * @param {boolean} on
 */
function takeTyping(on) {
  const doc = noteDoc();
  frameEditable = on;
  if (doc) DESIGN_MODE.call(doc, on ? 'on' : 'off');
  titleInput().readOnly = !on;
}

/**
 * Draws a change of the open note's life (see opennote.js).
 * @param {import('./opennote.js').OpenNoteChange} change @param {boolean} showHint
 */
function drawOpenNote(change, showHint) {
  if (change === 'leaving') takeTyping(false);
  else if (change === 'kept') takeTyping(editable());
  else {
    hideNoteUi();
    const panel = document.getElementById('media-panel');
    if (panel) show(panel, false);
    frame('', false);
    show($('empty'), showHint);
  }
}

// ---- links -------------------------------------------------------------------

/**
 * A click on an element in the frame: opens the link it is in, when it should.
 * Resolves nothing; returns true when the click was a link that the interface took.
 * @param {Element | null} target
 * @param {boolean} withCmd  Ctrl or Cmd held
 */
function linkClick(target, withCmd) {
  const link = target ? closestTo(target, 'a[href]') : null;
  if (!link) return false;
  if (frameEditable && !withCmd && !coarse()) return false; // a plain click places the cursor
  // The address as the frame resolved it; a link that cannot be resolved is passed as written.
  const url = /** @type {HTMLAnchorElement} */ (link).href || link.getAttribute('href') || '';
  invoke('open_url', { url }).then(() => {}, (e) => status(errText(e)));
  return true;
}

/**
 * A primary click the shell passed on, at a point of the interface window.
 * @param {{x: number, y: number, ctrl?: boolean}} at
 */
function windowClick(at) {
  const f = noteFrame();
  const doc = f.contentDocument;
  if (!doc || f.hidden) return;
  const box = f.getBoundingClientRect();
  if (at.x < box.left || at.x >= box.right || at.y < box.top || at.y >= box.bottom) return;
  const hit = DOC.elementFromPoint.call(doc, at.x - box.left - f.clientLeft, at.y - box.top - f.clientTop);
  linkClick(hit, !!at.ctrl);
}

// ---- shortcuts ---------------------------------------------------------------

/**
 * The keyboard shortcuts of the main window and the note frame.
 * @param {{key: string, ctrlKey?: boolean, metaKey?: boolean, shiftKey?: boolean, altKey?: boolean, preventDefault?: () => void}} e
 * @returns {boolean} whether the key was taken
 */
export function shortcuts(e) {
  const cmd = !!(e.ctrlKey || e.metaKey);
  const key = (e.key ?? '').toLowerCase();
  const take = () => {
    e.preventDefault?.();
    return true;
  };
  if (e.key === 'Escape' && !cmd) {
    if (!document.documentElement.querySelector('dialog[open]') && $('app').classList.contains('focus')) {
      setFocus(false);
      return take();
    }
    return false;
  }
  if (!cmd || e.altKey) return false;
  if (key === 'f' && e.shiftKey) {
    if (state.account) setFocus(!$('app').classList.contains('focus'));
    return take();
  }
  if (e.shiftKey) return false;
  switch (key) {
    case 's':
      save();
      return take();
    case 'n':
      if (state.account) newNote();
      return take();
    case 'f': {
      if (!state.account) return take();
      setFocus(false);
      const box = /** @type {HTMLInputElement} */ ($('search'));
      box.focus();
      box.select();
      return take();
    }
    case 'r':
      // "This device" has no NAS to ask, but its list is read again all the same.
      if (state.localOn) refreshIndex(true).then(() => status('Up to date'));
      else if (state.account) refreshNow();
      return take();
    default:
      return false;
  }
}

/**
 * Shift+Tab in the note's text (where Tab types a tab): the focus goes back to
 * the tag field, or the title, so that the keyboard is never shut in the text.
 * @param {{key: string, shiftKey?: boolean, ctrlKey?: boolean, metaKey?: boolean, altKey?: boolean, preventDefault?: () => void}} e
 * @returns {boolean} whether the key was taken
 */
function leaveText(e) {
  if (e.key !== 'Tab' || !e.shiftKey || e.ctrlKey || e.metaKey || e.altKey) return false;
  const back = ['tag-input', 'title'].map((id) => document.getElementById(id))
    .find((el) => !!el && el.getClientRects().length > 0);
  if (!back) return false;
  e.preventDefault?.();
  back.focus();
  return true;
}

// ---- focus mode --------------------------------------------------------------

/**
 * Focus mode: the lists hide and the note fills the window.
 * @param {boolean} on
 */
export function setFocus(on) {
  $('app').classList.toggle('focus', on);
  const b = $('focus');
  b.setAttribute('aria-pressed', String(on));
  const tip = on ? 'Show the lists (Shift+Ctrl+F or Esc)' : 'Focus: hide the lists (Shift+Ctrl+F, Esc to leave)';
  b.title = tip;
  b.setAttribute('aria-label', tip);
  b.querySelector('use')?.setAttribute('href', on ? '#i-compress' : '#i-expand');
}

// ---- toolbar -----------------------------------------------------------------

const BLOCK_TAGS = ['h1', 'h2', 'blockquote', 'pre'];

/** The block element around the cursor in the frame, or null. */
function currentBlock() {
  const doc = noteDoc();
  if (!doc) return null;
  const body = bodyOf(doc);
  let node = selectionOf(doc)?.anchorNode ?? null;
  while (node && node !== body) {
    if (node.nodeType === 1 && BLOCK_TAGS.includes(/** @type {Element} */ (node).localName)) return /** @type {Element} */ (node);
    node = parentOf(node);
  }
  return null;
}

/** Lights the toolbar buttons whose format is on at the cursor. */
export function syncTools() {
  const doc = noteDoc();
  if (!doc || !frameEditable) return;
  const block = currentBlock()?.localName;
  for (const b of $('tools').querySelectorAll('button[data-cmd]')) {
    const btn = /** @type {HTMLButtonElement} */ (b);
    const cmd = btn.dataset.cmd ?? '';
    let on = false;
    if (cmd === 'formatBlock') on = block === btn.dataset.arg;
    else if (['bold', 'italic', 'underline', 'strikeThrough', 'insertUnorderedList', 'insertOrderedList'].includes(cmd)) {
      try {
        on = DOC.queryCommandState.call(doc, cmd);
      } catch {}
    }
    btn.classList.toggle('on', on);
  }
}

/**
 * Runs a toolbar command on the frame's document.
 * @param {string} cmd @param {string | undefined} arg
 */
export function runTool(cmd, arg) {
  const doc = noteDoc();
  if (!doc || !editable()) return;
  if (cmd === 'createLink') {
    openLinkDialog();
    return;
  }
  if (cmd === 'formatBlock' && arg) {
    // Pressed where the block already is that element: back to plain text.
    const same = currentBlock()?.localName === arg;
    exec(doc, 'formatBlock', same ? 'div' : arg);
  } else {
    exec(doc, cmd);
  }
  syncTools();
}

/** The saved selection of the frame while the link dialog is open. @type {Range | null} */
let linkRange = null;

function openLinkDialog() {
  const doc = noteDoc();
  const sel = doc ? selectionOf(doc) : null;
  linkRange = sel && sel.rangeCount ? sel.getRangeAt(0).cloneRange() : null;
  openDialog($('link-dialog'));
}

/**
 * The address a link gets: web, mail and phone addresses as typed, anything else as a web address.
 * @param {string} typed
 */
export function linkAddress(typed) {
  const url = typed.trim();
  return /^(https?|mailto|tel):/i.test(url) ? url : `https://${url}`;
}

function onLinkClosed() {
  const dialog = /** @type {HTMLDialogElement} */ ($('link-dialog'));
  const field = /** @type {HTMLInputElement} */ ($('link-url'));
  const typed = field.value.trim();
  field.value = '';
  const doc = noteDoc();
  if (dialog.returnValue !== 'add' || !typed || !doc || !editable()) return;
  const sel = selectionOf(doc);
  if (sel && linkRange) {
    sel.removeAllRanges();
    sel.addRange(linkRange);
  }
  noteFrame().focus();
  exec(doc, 'createLink', linkAddress(typed));
  linkRange = null;
  syncTools();
}

// ---- photos in the text ------------------------------------------------------

/**
 * Fetches one photo preview: tried three times, the third failure is the error.
 * @param {Note} note @param {string} fileId @param {import('./types.js').Attachment} f
 * @returns {Promise<string>}
 */
export async function preview(note, fileId, f) {
  const o = /** @type {OpenNote} */ (note);
  let last;
  for (let i = 0; i < 3; i++) {
    try {
      return await rpc('attachment', {
        objectId: note.object_id, fileId, name: f.name, token: o.token ?? null, save: false, thumb: true, folder: null,
      });
    } catch (e) {
      last = e;
    }
  }
  throw last;
}

/**
 * Runs jobs three at a time, in order, until they run out or another note is opened.
 * @param {(() => Promise<void>)[]} jobs
 */
export async function queue(jobs) {
  const run = state.noteRun;
  let next = 0;
  const worker = async () => {
    while (next < jobs.length && state.noteRun === run) {
      const job = jobs[next++];
      await job().catch(() => {});
    }
  };
  await Promise.all(Array.from({ length: WORKERS }, worker));
}

/**
 * Shows the previews of the photos placed in the note's text.
 * @param {Note} note
 */
export function showInline(note) {
  const doc = noteDoc();
  if (!doc) return Promise.resolve();
  /** @type {Map<string, [string, import('./types.js').Attachment]>} */
  const byRef = new Map();
  for (const [fileId, f] of Object.entries(note.attachment ?? {})) if (f?.ref) byRef.set(f.ref, [fileId, f]);
  if (!byRef.size) return Promise.resolve();
  const run = state.noteRun;
  const jobs = [];
  for (const img of DOC.querySelectorAll.call(doc, 'img[ref]')) {
    const hit = byRef.get(img.getAttribute('ref') ?? '');
    if (!hit) continue;
    const [fileId, f] = hit;
    jobs.push(async () => {
      try {
        const src = await preview(note, fileId, f);
        if (state.noteRun !== run) return;
        silently(() => {
          if (!img.hasAttribute('data-quill-src')) img.setAttribute('data-quill-src', img.getAttribute('src') ?? '');
          img.setAttribute('src', src);
        });
      } catch (e) {
        if (state.noteRun === run) status(`${f.name} did not load: ${errText(e)}. Media shows all photos.`);
      }
    });
  }
  return queue(jobs);
}

/** "Load remote images": the open note again, with images from other hosts allowed until it is left. */
export async function loadRemoteImages() {
  const n = state.current;
  if (!n) return;
  const run = state.noteRun;
  remoteNote = n;
  await frame(bodyHtml(), frameEditable);
  if (state.noteRun === run) showInline(n);
}

// ---- the note interface ------------------------------------------------------

const BAR_IDS = ['bar', 'tools', 'unlock', 'media', 'media-panel', 'title', 'tags', 'remote-bar'];

/** Hides the bar, the toolbar, the unlock form, the media button and panel, the title and the tag row. */
export function hideNoteUi() {
  for (const id of BAR_IDS) {
    const el = document.getElementById(id);
    if (el) el.hidden = true;
  }
}

/**
 * Shows something unexpected as it came, in a read-only frame, with a line saying what it is.
 * @param {string} what
 * @param {unknown} data
 */
export function showRaw(what, data) {
  closeOpenNote(false);
  status(what);
  if (data === '' || data === undefined) {
    frame('', false);
    return;
  }
  const text = JSON.stringify(data, null, 2) ?? String(data);
  frame(`<pre>${text.replace(/&/g, '&amp;').replace(/</g, '&lt;')}</pre>`, false);
}

/**
 * Sets the bar for the open note.
 * @param {OpenNote} n
 */
function drawBar(n) {
  const gone = !!n.recycle;
  const theirs = joined(n);
  const off = !!n.offline;
  const pending = !!n.pending;
  const device = state.localOn;
  const enc = !!n.encrypt;
  const set = (/** @type {string} */ id, /** @type {boolean} */ hidden) => {
    const el = document.getElementById(id);
    if (el) el.hidden = hidden;
  };
  show($('bar'), true);
  const title = titleInput();
  show(title, true);
  title.readOnly = enc || gone || n.perm === 'ro';
  set('save', enc || gone);
  set('attach', enc || gone || off || theirs || pending);
  set('star', gone);
  set('trash', gone || theirs || off || pending);
  set('share', gone || theirs || off || pending || device);
  set('archive', gone || theirs || off || pending);
  const arch = isArchived(n) ? 'Unarchive' : 'Archive';
  const archive = document.getElementById('archive');
  if (archive) {
    archive.title = arch;
    archive.setAttribute('aria-label', arch);
  }
  set('restore', !gone);
  set('purge', !gone);
  set('history', gone || enc || off || device || state.demoOn || pending);
  fillMove(n);
  drawStar();
}

/** The star: filled for a favourite. */
function drawStar() {
  const n = state.current;
  const on = !!n && state.favorites.has(n.object_id);
  const star = $('star');
  star.setAttribute('aria-pressed', String(on));
  star.querySelector('use')?.setAttribute('href', on ? '#i-star' : '#i-star-o');
}

let starBusy = false;

/** Toggles the open note's shortcut. */
async function toggleStar() {
  const n = state.current;
  if (!n || starBusy) return;
  const id = n.object_id;
  const on = state.favorites.has(id);
  starBusy = true;
  /** @type {HTMLButtonElement} */ ($('star')).disabled = true;
  try {
    await ns('Shortcut', 1, on ? 'delete' : 'set', { object_id: id }, true);
    if (on) state.favorites.delete(id);
    else state.favorites.add(id);
    if (state.current?.object_id === id) drawStar();
    renderNotes();
  } catch (e) {
    status(`Could not change favorite: ${errText(e)}`);
  } finally {
    starBusy = false;
    /** @type {HTMLButtonElement} */ ($('star')).disabled = false;
  }
}

/**
 * Records what the note looks like on screen, so only real edits count as changes.
 * @param {OpenNote} n @param {boolean} draftApplied
 */
function recordShown(n, draftApplied) {
  n.shownHtml = draftApplied ? '' : bodyHtml();
  // The title the note came with, not the field: the field takes typing while the text loads.
  n.shownTitle = draftApplied ? '' : (n.title ?? '');
}

/**
 * Shows a note's body and what goes with it, once its text is known (also after unlocking).
 * @param {OpenNote} n @param {string} html @param {boolean} draftApplied
 */
export async function showBody(n, html, draftApplied) {
  const run = state.noteRun;
  const ro = n.perm === 'ro';
  await frame(html, !ro && !n.recycle);
  if (state.noteRun !== run) return;
  recordShown(n, draftApplied);
  showInline(n);
  titleInput().readOnly = ro || !!n.recycle;
  show($('tools'), !ro && !n.recycle);
  const saveBtn = document.getElementById('save');
  if (saveBtn) saveBtn.hidden = ro || !!n.recycle;
}

// ---- opening notes -----------------------------------------------------------

/** Lights the open note's row among the rows drawn, without redrawing the list. */
function markOpenRow() {
  const id = state.current?.object_id;
  for (const el of document.querySelectorAll('#notes .list-row')) {
    const row = /** @type {HTMLElement} */ (el);
    const btn = row.classList.contains('note-row') ? row : row.querySelector('.note-row');
    btn?.classList.toggle('active', row.dataset.id === id);
  }
}

/**
 * Opens a list entry.
 * @param {Note} entry
 */
export async function openNote(entry) {
  const left = state.current;
  if (left) {
    beginLeaving();
    if (!(await saveBeforeLeaving())) {
      stayOpen();
      renderNotes();
      return;
    }
    dropIfBlank(left);
  }
  pane('note');
  const run = beginOpening();
  const fromFiles = state.navKey === 'files' && !state.searchIds;
  hideNoteUi();
  show($('empty'), false);
  status('Loading…');
  try {
    if (!entry.pending) await sendBeforeOpening(entry.object_id);
    if (state.noteRun !== run) return;
    const fetched = await fetchNote(entry);
    if (state.noteRun !== run) return;
    if (typeof fetched?.content !== 'string') {
      showRaw('Unexpected Note.get response', fetched);
      return;
    }
    /** @type {OpenNote} */
    const n = { ...fetched };
    let draftApplied = false;
    let html = n.content ?? '';
    let title = n.title ?? '';
    if (!n.encrypt) {
      const draft = await draftFor(n.object_id);
      if (state.noteRun !== run) return;
      if (draft) {
        html = draft.content;
        title = draft.title;
        // A draft made on an older version than the one fetched: the text it started from is not this one.
        if (draft.ver !== undefined && draft.ver !== n.ver) n.baseUnknown = true;
        n.ver = draft.ver ?? n.ver;
        n.offline = false;
        draftApplied = true;
      }
    }
    state.current = n;
    titleInput().value = title;
    drawBar(n);
    markOpenRow();

    if (n.encrypt) {
      await frame('', false);
      if (state.noteRun !== run) return;
      status('');
      const remembered = rememberedPassword(n.object_id);
      if (remembered !== undefined) await unlock(remembered);
      else showUnlock();
      return;
    }

    Promise.resolve().then(() => {
      if (state.noteRun !== run) return;
      hooks.mediaButton(n);
      if (fromFiles && Object.keys(n.attachment ?? {}).length) hooks.showMedia(n);
    });
    showTags();

    if (n.recycle) {
      await frame(html, false);
      if (state.noteRun !== run) return;
      showInline(n);
      status('This note is in the recycle bin');
      return;
    }

    await showBody(n, html, draftApplied);
    if (state.noteRun !== run) return;
    const owner = n.owner?.display_name || 'someone else';
    if (n.offline) status('Not syncing: editing the copy on this device. Your changes are sent when your NAS can be reached.');
    else if (n.perm === 'ro') status(`Shared by ${owner}: view only`);
    else if (joined(n)) status(`Shared by ${owner}`);
    else status('');
  } catch (e) {
    if (state.noteRun === run) showRaw('Could not open note', errText(e));
  }
}

// ---- new notes ---------------------------------------------------------------

let making = false;

/** The ＋ button and Cmd/Ctrl+N: a new note, made here and created on the NAS by its first save. */
export async function newNote() {
  if (state.navKey === 'todo' && !state.searchIds) {
    document.getElementById('todo-add')?.focus();
    return;
  }
  if (making) return;
  making = true;
  status('Creating note…');
  try {
    const book = state.currentBook ? state.books.find((b) => b.object_id === state.currentBook) : null;
    const usable = book && (!joined(book) || book.perm === 'rw');
    const parent = (usable ? book?.object_id : state.presetBook) ?? undefined;
    /** @type {Note} */
    const entry = {
      object_id: `new-${Date.now().toString(36)}${Math.random().toString(36).slice(2, 8)}`,
      pending: true,
      title: 'Untitled',
      parent_id: parent,
      encrypt: false,
      recycle: false,
      perm: usable && book && joined(book) ? 'rw' : 'owner',
      mtime: Math.floor(Date.now() / 1000),
    };
    if (state.localOn || state.demoOn) {
      const made = await ns('Note', 3, 'create', {
        title: 'Untitled', parent_id: parent, encrypt: false, commit_msg: { device: 'desktop', listable: false },
      }, true);
      entry.object_id = made.object_id;
      entry.ver = made.ver;
      delete entry.pending;
    }
    state.notes.unshift(entry);
    hooks.endSearch();
    // Selecting the view again lights it (a search had put its light out) and redraws the list.
    selectNav(state.filter(entry) ? state.navKey : 'all');
    status('');
    await openNote(entry);
    if (state.current?.object_id !== entry.object_id) {
      const at = state.notes.indexOf(entry);
      if (at >= 0 && entry.pending) state.notes.splice(at, 1);
      renderNotes();
    } else {
      titleInput().focus();
      titleInput().select();
      sendDrafts();
    }
  } catch (e) {
    status(`Could not create note: ${errText(e)}`);
  } finally {
    making = false;
  }
}

// ---- wiring ------------------------------------------------------------------

let wired = false;

/** Installs the editor's controls, the shortcuts and the frame's watchers (once). */
export function wireEditor() {
  if (wired) return;
  wired = true;
  noteFrame().addEventListener('load', onFrameLoad);
  const tools = $('tools');
  // Pressing a button never takes the selection out of the note.
  tools.addEventListener('mousedown', (e) => e.preventDefault());
  tools.addEventListener('click', (e) => {
    const b = /** @type {HTMLElement | null} */ (/** @type {Element} */ (e.target).closest?.('button[data-cmd]'));
    if (b) runTool(b.dataset.cmd ?? '', b.dataset.arg);
  });
  $('link-dialog').addEventListener('close', onLinkClosed);
  const title = titleInput();
  title.addEventListener('input', () => touch());
  title.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    const doc = noteDoc();
    if (!doc || !editable()) return;
    noteFrame().focus();
    bodyOf(doc)?.focus();
  });
  $('save').addEventListener('click', () => { save(); });
  // Narrow windows: back to the list once the note is safe (kept, and saved or on its way).
  $('back-notes').addEventListener('click', async () => {
    if (await saveBeforeLeaving()) pane('notes');
  });
  subscribe('openNote', drawOpenNote);
  $('star').addEventListener('click', () => { toggleStar(); });
  $('remote-load').addEventListener('click', () => { loadRemoteImages(); });
  $('focus').addEventListener('click', () => setFocus(!$('app').classList.contains('focus')));
  document.getElementById('new')?.addEventListener('click', () => { newNote(); });
  document.addEventListener('keydown', (e) => { shortcuts(e); });
  // Keys and clicks inside the note frame, passed on by the shell (WebKit delivers none to listeners there).
  addEventListener('quill-key', (e) => {
    const d = /** @type {CustomEvent} */ (e).detail ?? {};
    if (document.activeElement !== noteFrame()) return; // the interface's own keydown had it
    const key = { key: String(d.key ?? ''), ctrlKey: !!d.ctrl, metaKey: !!d.meta, shiftKey: !!d.shift, altKey: !!d.alt };
    if (!leaveText(key)) shortcuts(key);
  });
  // The selection moved inside the frame (the shell tells of it): the toolbar follows.
  addEventListener('quill-selection', () => syncTools());
  addEventListener('quill-click', (e) => {
    const d = /** @type {CustomEvent} */ (e).detail ?? {};
    windowClick({ x: Number(d.x), y: Number(d.y), ctrl: !!d.ctrl });
  });
  // Leaving the window keeps the edit and saves it at once.
  // (Focus moving into the note frame blurs the window too, but the document keeps the focus then.)
  addEventListener('blur', () => setTimeout(() => { if (!document.hasFocus()) flush(); }, 0));
  // While the note frame has the focus the window's blur goes to the frame, where
  // no listener runs: the shell tells of it instead.
  addEventListener('quill-blur', () => flush());
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') flush();
  });
  // The window is closing (or the session ending): the shell waits a moment for the edit to be kept and sent.
  addEventListener('quill-close', (e) => {
    /** @type {CustomEvent} */ (e).detail?.wait?.(keepForClosing());
  });
  const restyle = () => {
    const doc = noteDoc();
    const style = doc ? DOC.getElementById.call(doc, 'quill-theme') : null;
    if (style) silently(() => { style.textContent = noteCss(); });
    frameSource = frameSource.replace(/<style id="quill-theme">[\s\S]*?<\/style>/, `<style id="quill-theme">${noteCss()}</style>`);
  };
  onThemeChange(restyle);
  NARROW.addEventListener('change', restyle);
  import('./encrypted.js').then((m) => m.wireUnlock());
  import('./conflict.js').then((m) => m.wireConflict());
}

// What the modules below the editor ask of it.
Object.assign(hooks, { openNote, frame, hideNoteUi, showRaw, showBody });
