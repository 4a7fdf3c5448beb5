// The media panel (every photo and file of the open note) and attaching files by
// the paperclip or by dropping them. Uploads wait their turn on the save chain, so
// an upload and a save never carry the same version.
import { state, hooks } from './state.js';
import { native, rpc, ns } from './rpc.js';
import { status } from './sync.js';
import { $, openDialog, plural, show } from './dom.js';
import { renderNotes } from './list.js';
import { bodyHtml, editable, preview, queue, showInline, silently } from './editor.js';
import { DOC, bodyOf, noteDoc, parentOf, nextOf } from './notedoc.js';
import { briefOf, changed, save } from './saving.js';
import { cacheNote } from './offline.js';
import { ask } from './actions.js';
import { holdTyping } from './opennote.js';

/** @typedef {import('./types.js').Note} Note */
/** @typedef {import('./types.js').Attachment} Attachment */

/** The address Note Station keeps in the `src` of a photo placed in the text. */
export const PLACEHOLDER_SRC = 'webman/3rdparty/NoteStation/images/transparent.gif';

const errText = (/** @type {unknown} */ e) => (e instanceof Error ? e.message : String(e));

/** Ticked items of the panel, by file id. @type {Set<string>} */
const ticked = new Set();
/** The note the panel was drawn for. @type {string | null} */
let panelFor = null;

/**
 * "1.5 MB" above 1 MiB, otherwise whole KiB, at least 1.
 * @param {number} bytes
 */
export function sizeText(bytes) {
  const n = Number(bytes) || 0;
  if (n > 1048576) return `${(n / 1048576).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(n / 1024))} KB`;
}

/**
 * A saved file's path as the person reads it.
 * @param {string} path
 */
export function whereText(path) {
  const docs = path.indexOf('/Documents/');
  if (docs >= 0) return 'Files › Quillhaven › ' + path.slice(docs + '/Documents/'.length);
  const dl = path.indexOf('/Downloads/');
  if (dl >= 0) return 'Downloads/' + path.slice(dl + '/Downloads/'.length);
  return path;
}

/**
 * The attachments of a note; none for an encrypted note that is locked.
 * @param {Note | null | undefined} note
 * @returns {[string, Attachment][]}
 */
export function mediaOf(note) {
  if (!note || !note.attachment) return [];
  const open = /** @type {import('./types.js').OpenNote} */ (note);
  if (note.encrypt && !open.unlocked) return [];
  return Object.entries(note.attachment).filter(([, f]) => f && typeof f === 'object');
}

/** @param {Attachment} f */
const isPhoto = (f) => f.type === 'image';

/**
 * The bar's media button: "Media (n)", hidden without attachments.
 * @param {Note | null} note
 */
export function mediaButton(note) {
  // The panel belongs to the note it was drawn for.
  if (panelFor !== null && panelFor !== note?.object_id) closePanel();
  const n = mediaOf(note).length;
  const b = $('media');
  show(b, n > 0);
  const label = document.getElementById('media-count');
  if (label) label.textContent = `Media (${n})`;
  else b.textContent = `Media (${n})`;
}

function closePanel() {
  show($('media-panel'), false);
  panelFor = null;
  ticked.clear();
}

/**
 * Downloads one file, into Downloads or a folder inside it; the display form of where it went.
 * @param {import('./types.js').OpenNote} note
 * @param {string} fileId
 * @param {Attachment} f
 * @param {string | null} [folder]
 */
export async function saveFile(note, fileId, f, folder = null) {
  const path = await rpc('attachment', {
    objectId: note.object_id, fileId, name: f.name, token: note.token ?? null, save: true, thumb: false, folder,
  });
  return whereText(String(path));
}

/**
 * Downloads several files one after another into a folder named after the note.
 * @param {[string, Attachment][]} items
 */
async function saveMany(items) {
  const note = state.current;
  if (!note || !items.length) return;
  const folder = note.title?.trim() || 'Quillhaven';
  let last = '';
  for (let i = 0; i < items.length; i++) {
    const [id, f] = items[i];
    status(`Saving ${i + 1} of ${items.length}…`);
    try {
      last = await saveFile(note, id, f, folder);
    } catch (e) {
      status(`Could not save ${f.name}: ${errText(e)}`);
      return;
    }
  }
  const cut = Math.max(last.lastIndexOf('/'), last.lastIndexOf('\\'), last.lastIndexOf('›'));
  status(`Saved ${plural(items.length, 'file')} to ${cut >= 0 ? last.slice(0, cut).trimEnd() : last}`);
}

/**
 * A photo cell of the panel; its preview loads through the shared queue.
 * @param {import('./types.js').OpenNote} note
 * @param {string} id
 * @param {Attachment} f
 */
function photoCell(note, id, f) {
  const cell = document.createElement('div');
  cell.className = 'media-cell';
  const img = document.createElement('img');
  img.alt = f.name;
  img.title = f.name;
  const retry = document.createElement('button');
  retry.type = 'button';
  retry.className = 'media-retry';
  retry.textContent = 'Couldn’t load · Retry';
  retry.hidden = true;
  const load = async () => {
    retry.hidden = true;
    try {
      img.src = await preview(note, id, f);
      img.title = f.name;
    } catch (e) {
      retry.hidden = false;
      retry.title = `${f.name}: ${errText(e)}. Click to try again.`;
    }
  };
  retry.addEventListener('click', () => { load(); });
  img.addEventListener('click', () => { if (img.src) openPhoto(note, id, f, img.src); });
  cell.append(img, retry, tickBox(id, f));
  return { cell, load };
}

/**
 * @param {string} id
 * @param {Attachment} f
 */
function tickBox(id, f) {
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.title = 'Select';
  box.setAttribute('aria-label', `Select ${f.name}`);
  box.checked = ticked.has(id);
  box.addEventListener('change', () => {
    if (box.checked) ticked.add(id);
    else ticked.delete(id);
    drawBar();
  });
  // The label around the box is what a finger hits: larger than the box itself.
  const tick = document.createElement('label');
  tick.className = 'media-tick';
  tick.append(box);
  return tick;
}

/**
 * The preview dialog of one photo.
 * @param {import('./types.js').OpenNote} note
 * @param {string} id
 * @param {Attachment} f
 * @param {string} src
 */
function openPhoto(note, id, f, src) {
  /** @type {HTMLImageElement} */ ($('photo-img')).src = src;
  /** @type {HTMLImageElement} */ ($('photo-img')).alt = f.name;
  $('photo-name').textContent = `${f.name} (${sizeText(f.size ?? 0)})`;
  const b = /** @type {HTMLButtonElement} */ ($('photo-save'));
  b.onclick = async () => {
    b.textContent = 'Saving…';
    b.disabled = true;
    try {
      status(`Saved to ${await saveFile(note, id, f)}`);
    } catch (e) {
      status(`Could not save: ${errText(e)}`);
    } finally {
      b.textContent = 'Save original';
      b.disabled = false;
    }
  };
  openDialog(/** @type {HTMLDialogElement} */ ($('photo-dialog')));
}

/** Deleting is offered for editable, unencrypted notes. */
const canDelete = () => !!state.current && editable() && !state.current.encrypt;

/** The panel's bar: counts and buttons. */
function drawBar() {
  const bar = document.querySelector('#media-panel .media-bar');
  if (!bar) return;
  const items = mediaOf(state.current);
  const k = [...ticked].filter((id) => items.some(([x]) => x === id)).length;
  /** @type {HTMLElement} */ (bar.querySelector('.media-count')).textContent =
    plural(items.length, 'item') + (k ? ` · ${k} selected` : '');
  const all = k === items.length && k > 0;
  /** @type {HTMLElement} */ (bar.querySelector('.media-all')).textContent = all ? 'Select none' : 'Select all';
  const dl = /** @type {HTMLButtonElement} */ (bar.querySelector('.media-download'));
  dl.textContent = k ? `Download (${k})` : 'Download';
  dl.disabled = !k;
  const del = /** @type {HTMLButtonElement} */ (bar.querySelector('.media-delete'));
  del.textContent = k ? `Delete (${k})` : 'Delete';
  del.disabled = !k;
  del.hidden = !canDelete();
}

/** @param {string} text @param {() => void} action @param {string} cls */
function barButton(text, action, cls) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = cls;
  b.textContent = text;
  b.addEventListener('click', action);
  return b;
}

/**
 * Draws the panel for the open note; closes it when there is nothing to show.
 * @param {unknown} [_note]  the open note (the panel is always drawn for it)
 */
export function showMedia(_note) {
  const note = state.current;
  const items = mediaOf(note);
  if (!note || !items.length) {
    closePanel();
    return;
  }
  const panel = $('media-panel');
  // Ticks last while the panel stays open on the same note.
  if (panelFor !== note.object_id || panel.hidden) ticked.clear();
  panelFor = note.object_id;
  const bar = document.createElement('div');
  bar.className = 'media-bar';
  const count = document.createElement('span');
  count.className = 'media-count';
  const selected = () => items.filter(([id]) => ticked.has(id));
  bar.append(
    count,
    barButton('Select all', () => {
      const all = items.every(([id]) => ticked.has(id));
      ticked.clear();
      if (!all) for (const [id] of items) ticked.add(id);
      for (const box of panel.querySelectorAll('input[type=checkbox]')) /** @type {HTMLInputElement} */ (box).checked = !all;
      drawBar();
    }, 'media-all'),
    barButton('Download', () => { saveMany(selected()); }, 'media-download'),
    barButton('Delete', () => { askDelete(selected()); }, 'media-delete'),
    barButton('Download all', () => { saveMany(items); }, 'media-download-all'),
    barButton('Close', closePanel, 'media-close'),
  );
  const grid = document.createElement('div');
  grid.className = 'media-grid';
  const files = document.createElement('div');
  files.className = 'media-files';
  /** @type {(() => Promise<void>)[]} */
  const jobs = [];
  for (const [id, f] of items) {
    if (isPhoto(f)) {
      const { cell, load } = photoCell(note, id, f);
      grid.append(cell);
      jobs.push(load);
    } else {
      const row = document.createElement('div');
      row.className = 'media-file';
      const name = document.createElement('span');
      name.textContent = `${f.name} (${sizeText(f.size ?? 0)})`;
      const dl = barButton('Download', async () => {
        try {
          status(`Saved to ${await saveFile(note, id, f)}`);
        } catch (e) {
          status(`Could not save: ${errText(e)}`);
        }
      }, 'media-file-download');
      row.append(tickBox(id, f), name, dl);
      files.append(row);
    }
  }
  panel.replaceChildren(bar, grid, files);
  show(panel, true);
  drawBar();
  if (jobs.length) queue(jobs);
}

/**
 * Asks before deleting; exactly one answer counts.
 * @param {[string, Attachment][]} items
 */
async function askDelete(items) {
  if (!items.length) return;
  const what = items.length === 1 ? `"${items[0][1].name}"` : `${items.length} files`;
  if (await ask(`Delete ${what} from this note? This cannot be undone.`, 'Delete')) await deleteMedia(items);
}

/**
 * Removes the images placed in the text for the given refs, in place.
 * @param {ParentNode} root
 * @param {Set<string>} refs
 */
function dropImages(root, refs) {
  let removed = 0;
  for (const img of [...root.querySelectorAll('img[ref]')]) {
    if (refs.has(img.getAttribute('ref') ?? '')) {
      img.remove();
      removed++;
    }
  }
  return removed;
}

/**
 * Deletes attachments and their photos in the text, in one save.
 * @param {[string, Attachment][]} items
 */
export async function deleteMedia(items) {
  const note = state.current;
  if (!items.length || !note || !editable() || note.encrypt) return;
  if (note.shownHtml === undefined) {
    status('Wait for the note to finish loading, then try again');
    return;
  }
  await holdTyping(note.object_id, () => deleteFromNote(note, items));
}

/**
 * The save and the request of deleteMedia, while the note takes no typing.
 * @param {import('./types.js').OpenNote} note @param {[string, Attachment][]} items
 */
async function deleteFromNote(note, items) {
  if (!(await save())) return;
  const doc = noteDoc();
  const body = doc ? bodyOf(doc) : null;
  const refs = new Set(items.map(([, f]) => f.ref).filter((r) => typeof r === 'string' && r));
  /** @type {HTMLElement | null} */
  const copy = body ? /** @type {HTMLElement} */ (body.cloneNode(true)) : null;
  const removed = copy && refs.size ? dropImages(copy, /** @type {Set<string>} */ (refs)) : 0;
  const content = removed && copy ? bodyHtml(copy) : undefined;
  const brief = content !== undefined ? briefOf(content) : undefined;
  status(`Deleting ${plural(items.length, 'file')}…`);
  try {
    /** @type {Record<string, any>} */
    const params = { object_id: note.object_id, attachment: items.map(([id]) => ({ action: 'delete', file_id: id })) };
    if (content !== undefined) {
      params.content = content;
      params.brief = brief;
    }
    params.commit_msg = { device: 'desktop' };
    params.ver = note.ver;
    params.check_conflict = true;
    const res = await ns('Note', 3, 'set', params, true);
    const first = res?.data?.[0];
    if (first?.ver) note.ver = first.ver;
    /** @type {Record<string, Attachment>} */
    let map;
    if (first?.attachment && typeof first.attachment === 'object') map = first.attachment;
    else {
      map = { ...(note.attachment ?? {}) };
      for (const [id] of items) delete map[id];
    }
    note.attachment = map;
    if (state.current !== note) return;
    if (removed && body) {
      // Not an edit of the person's: the text on screen follows what was saved.
      silently(() => dropImages(body, /** @type {Set<string>} */ (refs)));
      // What was sent counts as saved, not what the frame holds by now.
      note.shownHtml = content;
      note.content = content;
    }
    const entry = state.notes.find((n) => n.object_id === note.object_id);
    if (entry) {
      entry.ver = note.ver;
      entry.attachment = map;
      entry.mtime = Math.floor(Date.now() / 1000);
      if (brief !== undefined) entry.brief = brief;
    }
    cacheNote(note);
    renderNotes();
    mediaButton(note);
    showMedia();
    status(`Deleted ${plural(items.length, 'file')}`);
  } catch (e) {
    const text = errText(e);
    status(text.includes('1064') ? 'Not deleted: this note was changed somewhere else. Reopen it and try again.' : `Not deleted: ${text}`);
  }
}

/**
 * A file's bytes as standard base64.
 * @param {Blob} file
 * @returns {Promise<string>}
 */
export function readBase64(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error?.message ?? 'Could not read the file');
    reader.readAsDataURL(file);
  });
}

/**
 * A photo's `ref`: base64 of the UTF-8 text of (batch start + index) and the file name.
 * @param {number} start
 * @param {number} index
 * @param {string} name
 */
export function photoRef(start, index, name) {
  const bytes = new TextEncoder().encode(`${start + index}${name}`);
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin);
}

/**
 * A file the native side holds for the interface, chosen with the desktop's file
 * chooser or dropped from another program: its handle and what is shown of it.
 * @typedef {{ handle: string, name: string, size: number, type: string }} ChosenFile
 */

/** @param {File | ChosenFile} f */
const isImageFile = (f) => /^image\//.test(f.type);

/**
 * One file as the `attach` command takes it. A file of the page goes as Base64;
 * a chosen file goes by its handle, and the native side streams it from the disk
 * to the NAS or into the "This device" store. The demo keeps its files in the
 * page, so it is given the bytes.
 * @param {File | ChosenFile} f
 * @returns {Promise<{name: string, data?: string, handle?: string, ref?: string}>}
 */
async function uploadItem(f) {
  if (f instanceof Blob) return { name: f.name, data: await readBase64(f) };
  if (state.demoOn) return { name: f.name, data: String(await native('chosen_file_data', { handle: f.handle })) };
  return { name: f.name, handle: f.handle };
}

/**
 * The place in the open note's text under a point of the note frame (in the frame's
 * own coordinates), or null when the point is on no text of the body.
 * @param {{x: number, y: number} | null | undefined} at
 * @returns {Range | null}
 */
function placeAt(at) {
  const doc = noteDoc();
  const body = doc ? bodyOf(doc) : null;
  if (!at || !doc || !body) return null;
  // The note's own elements can shadow the document's methods: call the standard ones.
  /** @type {Range | null} */
  let range = null;
  const fromPoint = /** @type {any} */ (DOC).caretRangeFromPoint;
  if (typeof fromPoint === 'function') {
    range = fromPoint.call(doc, at.x, at.y);
  } else {
    const pos = /** @type {any} */ (DOC).caretPositionFromPoint?.call(doc, at.x, at.y);
    if (pos) {
      range = DOC.createRange.call(doc);
      range.setStart(pos.offsetNode, pos.offset);
    }
  }
  return range && Node.prototype.contains.call(body, range.startContainer) ? range : null;
}

/**
 * Places photos into the open note's text after the block holding `place`, or at the
 * end when that place has left the text.
 * @param {string[]} refs
 * @param {Range} place
 */
function placePhotos(refs, place) {
  const doc = noteDoc();
  const body = doc ? bodyOf(doc) : null;
  if (!doc || !body || !refs.length) return;
  const frag = DOC.createDocumentFragment.call(doc);
  for (const ref of refs) {
    const div = DOC.createElement.call(doc, 'div');
    const img = DOC.createElement.call(doc, 'img');
    img.className = 'syno-notestation-image-object';
    img.setAttribute('src', PLACEHOLDER_SRC);
    img.setAttribute('ref', ref);
    div.append(img);
    frag.append(div);
  }
  if (Node.prototype.contains.call(body, place.startContainer)) {
    place.collapse(false);
    let block = /** @type {Node | null} */ (place.startContainer);
    while (block && parentOf(block) !== body) block = parentOf(block);
    if (block) Node.prototype.insertBefore.call(body, frag, nextOf(block));
    else body.append(frag);
  } else {
    body.append(frag);
  }
}

/**
 * Attaches files to the open note: they join its attachments and are not placed in
 * its text, except photos dropped onto the text, which are placed where they fell
 * once they are on the NAS.
 * @param {(File | ChosenFile)[] | FileList} fileList
 * @param {Range | null} [place]  where in the text a drop fell
 */
export async function attachFiles(fileList, place = null) {
  const files = [...fileList];
  const note = state.current;
  if (!files.length || !note || !editable()) return;
  if (!(await save())) return;
  status(`Uploading ${plural(files.length, 'file')}…`);
  const start = Date.now();
  /** @type {{name: string, data?: string, handle?: string, ref?: string}[]} */
  let encoded;
  try {
    encoded = await Promise.all(files.map(async (f, i) => {
      const item = await uploadItem(f);
      if (isImageFile(f)) item.ref = photoRef(start, i, f.name);
      return item;
    }));
  } catch (e) {
    status(`Could not attach: ${errText(e)}`);
    return;
  }
  const files64 = encoded;
  const upload = state.saveChain.then(() => rpc('attach', {
    objectId: note.object_id, ver: note.ver, token: note.token ?? null, files: files64,
  }));
  state.saveChain = upload.catch(() => {});
  try {
    const res = await upload;
    if (res?.ver) note.ver = res.ver;
    if (res?.attachment && typeof res.attachment === 'object') note.attachment = res.attachment;
    if (state.current !== note) return;
    const entry = state.notes.find((n) => n.object_id === note.object_id);
    if (entry) {
      entry.ver = note.ver;
      entry.attachment = note.attachment;
    }
    cacheNote(note);
    mediaButton(note);
    if (!$('media-panel').hidden) showMedia();
    status(`Attached ${plural(files.length, 'file')}`);
    if (!place || note.encrypt) return;
    const refs = Object.values(note.attachment ?? {}).map((f) => f.ref)
      .filter((r) => typeof r === 'string' && files.some((f, i) => isImageFile(f) && r === photoRef(start, i, f.name)));
    if (refs.length) {
      placePhotos(/** @type {string[]} */ (refs), place);
      if (changed()) await save();
      showInline(note);
    }
  } catch (e) {
    status(`Could not attach: ${errText(e)}`);
  }
}

/**
 * A point of the window as a point of the note frame, or null outside the frame.
 * @param {MouseEvent} e
 */
function pointInFrame(e) {
  const r = $('content').getBoundingClientRect();
  if (e.clientX < r.left || e.clientX >= r.right || e.clientY < r.top || e.clientY >= r.bottom) return null;
  return { x: e.clientX - r.left, y: e.clientY - r.top };
}

/**
 * A drop on the note: files are attached, and photos dropped onto the text are placed
 * there; anything else is left to the browser. Takes the drop event on the note column,
 * or the files dropped on the note frame with the point (in the frame) where they fell.
 * @param {DragEvent | FileList | File[]} drop
 * @param {{x: number, y: number}} [at]
 */
export function onDropFiles(drop, at) {
  if (!('dataTransfer' in drop)) {
    if (drop.length) attachFiles([...drop], placeAt(at));
    return;
  }
  const files = drop.dataTransfer?.files;
  if (!files || files.length === 0) return;
  drop.preventDefault();
  attachFiles([...files], placeAt(pointInFrame(drop)));
}

let wired = false;

/** Hooks up the media button, the paperclip and dropping on the note column. */
export function wireMedia() {
  if (wired) return;
  wired = true;
  $('media').addEventListener('click', () => {
    if ($('media-panel').hidden) showMedia();
    else closePanel();
  });
  const input = /** @type {HTMLInputElement} */ ($('attach-input'));
  $('attach').addEventListener('click', () => { pickFiles(input); });
  input.addEventListener('change', () => {
    const files = input.files ? [...input.files] : [];
    input.value = '';
    attachFiles(files);
  });
  const col = $('note-col');
  // In the window, files dragged in from another program are announced by the
  // shell before the page sees the drag, and the page is given none of them:
  // the note frame lets such a drag through to the column, and a drop there
  // takes the files from the shell. The frame takes the pointer again once the
  // drag is dropped, or has left the window (the shell says so).
  let fromShell = false;
  addEventListener('quill-drag-files', () => {
    fromShell = true;
    col.classList.add('taking-files');
  });
  const over = () => {
    fromShell = false;
    col.classList.remove('taking-files');
  };
  for (const type of ['drop', 'dragend']) document.addEventListener(type, over);
  addEventListener('quill-drag-end', over);
  col.addEventListener('dragover', (e) => {
    if (fromShell || e.dataTransfer?.types.includes('Files')) e.preventDefault();
  });
  col.addEventListener('drop', (e) => {
    if (fromShell && !e.dataTransfer?.files.length) {
      e.preventDefault();
      attachDropped(placeAt(pointInFrame(e)));
      return;
    }
    onDropFiles(e);
  });
}

/** Whether the page's own file input picks files: where the native side has no chooser. */
let pagePicker = false;

/**
 * The paperclip: the desktop's file chooser, opened by the native side, or the
 * page's file input where there is none.
 * @param {HTMLInputElement} input
 */
async function pickFiles(input) {
  if (pagePicker) {
    input.click();
    return;
  }
  /** @type {ChosenFile[]} */
  let chosen;
  try {
    chosen = await native('choose_files');
  } catch (e) {
    if (String(e) === 'Unknown command: choose_files') {
      pagePicker = true;
      input.click();
    } else {
      status(`Could not attach: ${errText(e)}`);
    }
    return;
  }
  if (Array.isArray(chosen) && chosen.length) attachFiles(chosen);
}

/**
 * Files dropped from another program: the shell holds them (the page is given none).
 * @param {Range | null} place  where in the text they fell
 */
async function attachDropped(place) {
  if (!state.current || !editable()) return;
  /** @type {ChosenFile[]} */
  let dropped;
  try {
    dropped = await native('dropped_files');
  } catch (e) {
    status(`Could not attach: ${errText(e)}`);
    return;
  }
  if (Array.isArray(dropped)) attachFiles(dropped, place);
}

// What the editor and the unlock form ask of the media panel.
Object.assign(hooks, { mediaButton, showMedia, onDropFiles });
