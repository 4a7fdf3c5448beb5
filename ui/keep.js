// Google Keep import: a Takeout export (its .zip, or the .json files and media
// of its Keep folder) becomes a new notebook with one note per Keep note.
//
// Reading and converting (`readKeep`, `isKeepNote`, `keepNote`, `cleanHtml`)
// depend on nothing else of the interface; importing (`importKeep`) is handed
// the few interface functions it needs, which `wireKeep` gives it from Settings.

import { ns, rpc } from './rpc.js';
import { status } from './sync.js';
import { readText, unzip } from './zip.js';

/**
 * A file of the export: an entry of a zip archive, or a picked file.
 * @typedef {object} KeepEntry
 * @property {string} name the path inside the archive, or the picked file's relative path or name
 * @property {number} size
 * @property {() => Promise<Uint8Array>} bytes reads its data
 */

/**
 * A file to attach to an imported note.
 * @typedef {object} KeepFile
 * @property {string} name
 * @property {string} mimetype
 * @property {() => Promise<Uint8Array>} bytes
 * @property {string} [ref] a photo already placed in the note's HTML with this ref; '' for a file the text does not show
 */

/**
 * A Keep note converted for Note Station.
 * @typedef {object} KeepNote
 * @property {string} title
 * @property {string} html
 * @property {string} brief
 * @property {string[]} tags
 * @property {number} [ctime] seconds
 * @property {number} [mtime] seconds
 * @property {KeepFile[]} files
 * @property {number} missing attachments the note names that the export lacks
 */

/**
 * What the import needs of the rest of the interface.
 * @typedef {object} KeepApp
 * @property {(api: string, version: number, method: string, params?: Record<string, unknown>, post?: boolean) => Promise<any>} ns
 * @property {(cmd: string, args: Record<string, unknown>) => Promise<any>} rpc
 * @property {(text: string) => void} status
 * @property {(notebookId: string) => Promise<void> | void} showNotebook selects the notebook and refreshes the list (forced)
 */

const PHOTO = /\.(jpe?g|png|gif|webp|heic)$/i;
export const PLACEHOLDER_SRC = 'webman/3rdparty/NoteStation/images/transparent.gif';

/** @param {string} path */
const baseName = (path) => path.slice(path.lastIndexOf('/') + 1);
/** @param {string} name */
const stem = (name) => {
  const base = baseName(name);
  const dot = base.lastIndexOf('.');
  return (dot > 0 ? base.slice(0, dot) : base).toLowerCase();
};
/** @param {string} text */
const escapeHtml = (text) =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
/** First `n` characters, never cutting a character in two. @param {string} text @param {number} n */
const first = (text, n) => Array.from(text).slice(0, n).join('');
/** @param {unknown} value */
const positive = (value) => typeof value === 'number' && Number.isFinite(value) && value > 0;
/** @param {unknown} value */
const text = (value) => (typeof value === 'string' ? value : '');
/** @param {unknown} value @returns {any[]} */
const list = (value) => (Array.isArray(value) ? value : []);

/**
 * A picked file as an export entry.
 * @param {File} file
 * @returns {KeepEntry}
 */
function pickedEntry(file) {
  return { name: file.webkitRelativePath || file.name, size: file.size, bytes: async () => new Uint8Array(await file.arrayBuffer()) };
}

/**
 * Is this parsed JSON a Keep note? Exports made before about 2022 carry no
 * creation time, only the edit time; either dates the note.
 * @param {unknown} json
 */
export function isKeepNote(json) {
  if (!json || typeof json !== 'object' || Array.isArray(json)) return false;
  const note = /** @type {Record<string, unknown>} */ (json);
  const dated = positive(note.createdTimestampUsec)
    || (note.createdTimestampUsec === undefined && positive(note.userEditedTimestampUsec));
  return dated && ['textContent', 'listContent', 'title', 'attachments'].some((key) => key in note);
}

// Elements dropped with everything inside them.
const DROPPED = 'script,style,template,iframe,object,embed,img,svg,math';
// Elements kept (without their attributes); any other is replaced by its children.
const KEPT = new Set(['P', 'DIV', 'BR', 'B', 'STRONG', 'I', 'EM', 'U', 'S', 'DEL', 'STRIKE', 'A', 'UL', 'OL', 'LI',
  'H1', 'H2', 'H3', 'BLOCKQUOTE']);
const SAFE_LINK = /^(https?|mailto):/i;

/**
 * Keep's formatted text reduced to plain formatting: Keep marks bold, italic,
 * underline and strikethrough with inline styles, which become tags; scripts and
 * other active content go, every attribute goes, and a link keeps its address
 * only when that is http, https or mailto. Parsed in a detached document, never
 * in the interface's own.
 * @param {string} html
 * @param {string[]} [alsoKept] tag names (upper case) kept besides the plain formatting
 * @param {RegExp} [safeLink] the link addresses kept
 */
export function cleanHtml(html, alsoKept = [], safeLink = SAFE_LINK) {
  const doc = new DOMParser().parseFromString(`<!doctype html><html><head></head><body></body></html>`, 'text/html');
  const body = doc.body;
  body.innerHTML = html;
  for (const el of Array.from(body.querySelectorAll(DROPPED))) el.remove();

  /** @param {Element} el @param {string} tag */
  const wrapInside = (el, tag) => {
    const inner = doc.createElement(tag);
    while (el.firstChild) inner.appendChild(el.firstChild);
    el.appendChild(inner);
  };
  // Innermost first, so unwrapping never skips a child.
  for (const el of Array.from(body.querySelectorAll('*')).reverse()) {
    const style = /** @type {HTMLElement} */ (el).style;
    if (!style) continue;
    const weight = style.fontWeight;
    const decoration = `${style.textDecoration} ${style.textDecorationLine}`;
    if (weight === 'bold' || (/^\d+$/.test(weight) && +weight >= 600 && +weight <= 900)) wrapInside(el, 'b');
    if (style.fontStyle === 'italic') wrapInside(el, 'i');
    if (decoration.includes('underline')) wrapInside(el, 'u');
    if (decoration.includes('line-through')) wrapInside(el, 's');
  }
  for (const el of Array.from(body.querySelectorAll('*')).reverse()) {
    if (!KEPT.has(el.tagName) && !alsoKept.includes(el.tagName)) {
      el.replaceWith(...Array.from(el.childNodes));
      continue;
    }
    const href = el.tagName === 'A' ? (el.getAttribute('href') ?? '').trim() : '';
    for (const name of el.getAttributeNames()) el.removeAttribute(name);
    if (href && safeLink.test(href)) el.setAttribute('href', href);
  }
  return body.innerHTML;
}

/**
 * A checklist item's formatted text. Keep wraps each item in a paragraph of its
 * own, which would put the box and the text on separate lines.
 * @param {string} html
 */
function itemHtml(html) {
  const cleaned = cleanHtml(html);
  const one = /^<p>((?:(?!<\/?p>)[\s\S])*)<\/p>$/.exec(cleaned);
  return one ? one[1] : cleaned;
}

/**
 * Converts one Keep note (without its files).
 * @param {any} json a Keep note (see isKeepNote)
 * @returns {Omit<KeepNote, 'files' | 'missing'>}
 */
export function keepNote(json) {
  const parts = [];
  const textContent = text(json.textContent);
  const formatted = text(json.textContentHtml);
  if (formatted) {
    parts.push(cleanHtml(formatted));
  } else if (textContent) {
    parts.push(textContent.split('\n').map((line) => (line ? `<div>${escapeHtml(line)}</div>` : '<div><br></div>')).join(''));
  }
  const items = list(json.listContent).filter((item) => item && typeof item === 'object');
  if (items.length) {
    const lis = items.map((item) => {
      const body = text(item.textHtml) ? itemHtml(item.textHtml) : escapeHtml(text(item.text));
      return item.isChecked === true ? `<li>☑ <s>${body}</s></li>` : `<li>☐ ${body}</li>`;
    });
    parts.push(`<ul>${lis.join('')}</ul>`);
  }
  for (const note of list(json.annotations)) {
    if (!note || typeof note !== 'object') continue;
    const url = text(note.url).trim();
    const label = [note.title, note.url, note.description].map((v) => text(v).trim()).find((v) => v) ?? '';
    if (/^https?:/i.test(url)) parts.push(`<div><a href="${escapeHtml(url)}">${escapeHtml(label)}</a></div>`);
    else if (label) parts.push(`<div>${escapeHtml(label)}</div>`);
  }
  const html = parts.length ? parts.join('') : '<div><br></div>';

  const plain = [textContent, ...items.map((item) => text(item.text))].join('\n');
  const brief = first(plain.replace(/\s+/g, ' ').trim(), 200);
  const firstLine = plain.split('\n').map((line) => line.trim()).find((line) => line) ?? '';
  const title = text(json.title).trim() || first(firstLine, 80) || 'Untitled';

  /** @type {string[]} */
  const tags = [];
  for (const label of list(json.labels)) {
    const name = text(label?.name).trim();
    if (name && !tags.includes(name)) tags.push(name);
  }
  if (json.isArchived === true && !tags.includes('Archived')) tags.push('Archived');

  /** @type {Omit<KeepNote, 'files' | 'missing'>} */
  const note = { title, html, brief, tags };
  const created = positive(json.createdTimestampUsec) ? json.createdTimestampUsec
    : positive(json.userEditedTimestampUsec) ? json.userEditedTimestampUsec : 0;
  if (created) note.ctime = Math.floor(created / 1e6);
  if (positive(json.userEditedTimestampUsec)) note.mtime = Math.floor(json.userEditedTimestampUsec / 1e6);
  else if (note.ctime !== undefined) note.mtime = note.ctime;
  return note;
}

/**
 * Finds the Keep notes among picked files: zip archives are opened, every
 * other file is taken as it is. Only the JSON files are read here; the
 * attachments are read when their note is imported.
 * @param {File[] | KeepEntry[]} picked
 * @returns {Promise<{notes: KeepNote[], trashed: number}>}
 */
export async function readKeep(picked) {
  /** @type {KeepEntry[]} */
  const entries = [];
  for (const file of picked) {
    if (!(file instanceof Blob)) entries.push(file);
    else if (/\.zip$/i.test(file.name)) entries.push(...await unzip(file));
    else entries.push(pickedEntry(file));
  }
  /** @type {Map<string, KeepEntry>} */ const byPath = new Map();
  /** @type {Map<string, KeepEntry>} */ const byBase = new Map();
  /** @type {Map<string, KeepEntry>} */ const byStem = new Map();
  for (const entry of entries) {
    byPath.set(entry.name, entry);
    byBase.set(baseName(entry.name), entry);
    if (!/\.(json|html)$/i.test(entry.name)) byStem.set(stem(entry.name), entry);
  }

  /** @type {KeepNote[]} */
  const notes = [];
  let trashed = 0;
  for (const entry of entries) {
    if (!/\.json$/i.test(entry.name)) continue;
    let json;
    try {
      json = JSON.parse(await readText(entry));
    } catch {
      continue; // not JSON, not readable, or far too large: not a note of ours
    }
    if (!isKeepNote(json)) continue;
    if (json.isTrashed === true) {
      trashed++;
      continue;
    }
    const folder = entry.name.slice(0, entry.name.lastIndexOf('/') + 1);
    /** @type {KeepFile[]} */
    const files = [];
    let missing = 0;
    for (const attachment of list(json.attachments)) {
      const filePath = text(attachment?.filePath);
      // The export sometimes names a photo ".jpeg" in the note and stores it as ".jpg".
      const found = filePath
        ? byPath.get(folder + filePath) ?? byBase.get(baseName(filePath)) ?? byStem.get(stem(filePath))
        : undefined;
      if (!found) {
        missing++;
        continue;
      }
      files.push({ name: baseName(found.name), mimetype: text(attachment.mimetype), bytes: found.bytes });
    }
    notes.push({ ...keepNote(json), files, missing });
  }
  return { notes, trashed };
}

/**
 * Bytes as standard base64.
 * @param {Uint8Array} bytes
 */
export function base64(bytes) {
  let out = '';
  // btoa takes a binary string; build it in slices a call can take as arguments.
  // 3 × 2^14 bytes keeps every slice but the last a whole number of base64 groups.
  for (let i = 0; i < bytes.length; i += 49152) {
    out += btoa(String.fromCharCode.apply(null, /** @type {number[]} */ (/** @type {unknown} */ (bytes.subarray(i, i + 49152)))));
  }
  return out;
}

/** @param {string} value */
const utf8Base64 = (value) => base64(new TextEncoder().encode(value));

/**
 * Imports one converted note into a notebook: creates it with Keep's dates,
 * uploads its files in one go (photos placed in the text), then saves its text,
 * tags and Keep's edit date.
 * @param {KeepNote} note
 * @param {string} notebookId
 * @param {KeepApp} app
 * @param {number} [started] the import's start, in milliseconds (names the photos)
 * @returns {Promise<string>} the new note's id
 */
export async function importKeepNote(note, notebookId, app, started = Date.now()) {
  /** @type {Record<string, unknown>} */
  const create = {
    title: note.title, parent_id: notebookId, encrypt: false,
    commit_msg: { device: 'desktop', listable: false },
  };
  if (note.ctime !== undefined) create.ctime = note.ctime;
  if (note.mtime !== undefined) create.mtime = note.mtime;
  const created = await app.ns('Note', 3, 'create', create, true);
  const id = created.object_id;
  let ver = created.ver;
  let html = note.html;

  if (note.files.length) {
    const files = [];
    const placeholders = [];
    for (const [i, file] of note.files.entries()) {
      /** @type {{name: string, data: string, ref?: string}} */
      const upload = { name: file.name, data: base64(await file.bytes()) };
      if (file.ref !== undefined) {
        if (file.ref) upload.ref = file.ref;
      } else if (file.mimetype.startsWith('image/') || PHOTO.test(file.name)) {
        upload.ref = utf8Base64(`${started + i}${file.name}`);
        placeholders.push(`<div><img class="syno-notestation-image-object" src="${PLACEHOLDER_SRC}" ref="${upload.ref}"></div>`);
      }
      files.push(upload);
    }
    const attached = await app.rpc('attach', { objectId: id, ver, token: null, files });
    ver = attached.ver;
    html += placeholders.join('');
  }

  /** @type {Record<string, unknown>} */
  const set = { object_id: id, content: html, brief: note.brief };
  if (note.tags.length) set.tag = note.tags;
  // Uploading set the change time to now; this puts Keep's date back.
  if (note.mtime !== undefined) set.mtime = note.mtime;
  set.commit_msg = { device: 'desktop' };
  set.ver = ver;
  set.check_conflict = true;
  await app.ns('Note', 3, 'set', set, true);
  return id;
}

/** @param {number} n @param {string} word */
const count = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** @param {unknown} error */
const message = (error) => (typeof error === 'string' ? error : error instanceof Error ? error.message : String(error));

/**
 * The steps of one import, for `importEach`.
 * @template T
 * @typedef {object} ImportSteps
 * @property {string} reading the status line while the items are read
 * @property {() => Promise<T[]>} read the items; may prepare the notebook once it knows there are some
 * @property {string} none the status line when there are no items
 * @property {(i: number, n: number) => string} progress the status line while item i (from 1) of n is imported
 * @property {(item: T) => Promise<boolean | void>} each imports one item; false when it was skipped
 * @property {(item: T) => string} title names an item in the list of failures
 * @property {(imported: number) => Promise<string> | string} summary the outcome's first sentences, after the last item
 */

let importing = false;

/**
 * Runs an import: one at a time (any kind; a second start while one runs, or
 * one without items, does nothing), items imported in turn with progress in the
 * status line, a failed item recorded by title and the import going on, then
 * the summary with up to three failures. A failure outside the items stops it
 * with "Could not import: …".
 * @template T
 * @param {{status: (text: string) => void}} app
 * @param {boolean} anything whether anything was picked
 * @param {ImportSteps<T>} steps
 */
export async function importEach(app, anything, steps) {
  if (importing || !anything) return;
  importing = true;
  try {
    app.status(steps.reading);
    const items = await steps.read();
    if (!items.length) {
      app.status(steps.none);
      return;
    }
    let imported = 0;
    /** @type {string[]} */
    const failed = [];
    for (const [i, item] of items.entries()) {
      app.status(steps.progress(i + 1, items.length));
      try {
        if ((await steps.each(item)) !== false) imported++;
      } catch (error) {
        failed.push(`${steps.title(item)} (${message(error)})`);
      }
    }
    let summary = await steps.summary(imported);
    if (failed.length) {
      summary += ` Not imported: ${failed.slice(0, 3).join('; ')}`;
      if (failed.length > 3) summary += ` and ${failed.length - 3} more`;
      summary += '.';
    }
    app.status(summary);
  } catch (error) {
    app.status(`Could not import: ${message(error)}`);
  } finally {
    importing = false;
  }
}

/**
 * Imports a Google Keep export into a new notebook, reporting progress and the
 * outcome in the status line. One import at a time.
 * @param {File[] | KeepEntry[]} picked the Takeout zip, or the files of its Keep folder
 * @param {KeepApp} app
 */
export function importKeep(picked, app) {
  const today = new Date().toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
  const book = `Google Keep (${today})`;
  /** @type {string} */
  let bookId = '';
  let trashed = 0;
  let missing = 0;
  let started = 0;
  return importEach(app, Boolean(picked?.length), {
    reading: 'Reading the Google Keep export…',
    async read() {
      const found = await readKeep(picked);
      trashed = found.trashed;
      if (found.notes.length) {
        const made = await app.ns('Notebook', 2, 'create', { title: book, commit_msg: { device: 'desktop' } }, true);
        bookId = made.object_id;
        started = Date.now();
      }
      return found.notes;
    },
    none: 'No Google Keep notes found. Choose the Takeout .zip, or the .json files in its Keep folder.',
    progress: (i, n) => `Importing from Google Keep: ${i} of ${n}…`,
    async each(note) {
      missing += note.missing;
      await importKeepNote(note, bookId, app, started);
    },
    title: (note) => note.title,
    async summary(imported) {
      await app.showNotebook(bookId);
      let summary = `Imported ${count(imported, 'note')} into "${book}".`;
      if (trashed) summary += ` Skipped ${count(trashed, 'note')} from Keep's trash.`;
      if (missing) summary += ` ${count(missing, 'attachment')} ${missing === 1 ? 'was' : 'were'} not in the export.`;
      return summary;
    },
  });
}

/**
 * Imports the files picked for a Google Keep import, then shows the new notebook.
 * @param {File[]} files
 */
export function keepPicked(files) {
  return importKeep(files, {
    ns,
    rpc,
    status,
    async showNotebook(id) {
      const [list, offline] = await Promise.all([import('./list.js'), import('./offline.js')]);
      list.selectNav(`book:${id}`);
      await offline.refreshIndex(true);
      // Drawn again now that the list holds the new notebook.
      list.selectNav(`book:${id}`);
    },
  });
}
