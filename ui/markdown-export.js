// Export as Markdown: every note of the account in use (or of one notebook)
// as a zip in Downloads, one folder per notebook, one .md file per note with
// YAML front matter, and the note's photos and files beside it in
// "attachments/{note}/". Encrypted notes stay encrypted; notes in the recycle
// bin are left out. Loaded on first use.

import { $ } from './dom.js';
import { native, ns, rpc } from './rpc.js';
import { allNotes, notePage, readCache } from './offline.js';
import { state } from './state.js';
import { NETWORK_DOWN, status } from './sync.js';
import { encodePath, encryptedBody, frontMatter, htmlToMarkdown } from './markdown.js';

/** @typedef {import('./types.js').Note} Note */
/** @typedef {import('./types.js').Notebook} Notebook */

/**
 * What the export needs of the rest of the interface; the tests give their own.
 * @typedef {object} ExportApp
 * @property {(api: string, version: number, method: string, params?: Record<string, unknown>, post?: boolean) => Promise<any>} ns
 * @property {(cmd: string, args: Record<string, unknown>) => Promise<any>} rpc the account's commands
 * @property {(cmd: string, args: Record<string, unknown>) => Promise<any>} native the device's commands
 * @property {(text: string) => void} status
 * @property {'nas' | 'local' | 'demo'} kind where the notes live
 * @property {string} accountName
 * @property {(running: boolean) => void} [running] shows or hides the way to cancel
 * @property {(note: Note) => Promise<any> | any} [stored] the note whole when this device holds its text already
 */

// Text entries are sent in batches of about this many characters.
const BATCH_CHARS = 1 << 20;
// Notes asked for ahead of the one being written: several answers on their way at once.
const AHEAD = 8;
// The export gives the window its turn after this much work, so a key typed
// in the open note is drawn at once (notes whose answers are already here
// would otherwise be converted one after another in one long task).
const SLICE_MS = 12;
const nextTask = () => new Promise((resolve) => { setTimeout(resolve, 0); });

/** @param {unknown} error */
const message = (error) => (typeof error === 'string' ? error : error instanceof Error ? error.message : String(error));
/** @param {number} n @param {string} word */
const count = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

// ---- names that unzip the same everywhere ----------------------------------------

// Names Windows keeps for devices, with or without an extension.
const RESERVED = /^(con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³])(\.|$)/i;
// Characters no system takes in a name (and "#", "%", which break addresses).
const UNSAFE = /[\u0000-\u001f\u007f-\u009f"#%*/:<>?\\|]/gu;
const NAME_CHARACTERS = 100;
const NAME_BYTES = 200;
const utf8Length = (/** @type {string} */ text) => new TextEncoder().encode(text).length;

/**
 * Text as a file or folder name any system takes: composed Unicode, unsafe
 * characters as "_", at most 100 characters (and 200 bytes) with an extension
 * kept, no leading dot, no trailing dot or space, no device name of Windows.
 * @param {string} text
 * @param {string} fallback the name of an empty text
 * @param {boolean} [file] keep the extension through the cut
 */
export function portableName(text, fallback, file = false) {
  let name = text.normalize('NFC').replace(UNSAFE, '_').trim();
  const dot = file ? name.lastIndexOf('.') : -1;
  let ext = dot > 0 && name.length - dot <= 17 && !/\s/.test(name.slice(dot)) ? name.slice(dot) : '';
  let stem = ext ? name.slice(0, dot) : name;
  const room = NAME_CHARACTERS - Array.from(ext).length;
  stem = Array.from(stem).slice(0, room).join('');
  while (stem && utf8Length(stem + ext) > NAME_BYTES) stem = Array.from(stem).slice(0, -1).join('');
  stem = stem.replace(/^[\s.]+/, '').replace(/[\s.]+$/, '');
  ext = ext.replace(/[\s.]+$/, '');
  if (!stem) stem = ext ? fallback.replace(/\..*$/, '') : fallback;
  if (RESERVED.test(stem)) stem += '_';
  return stem + (ext.length > 1 ? ext : '');
}

/**
 * Names unique among those given before, as systems that ignore letter case
 * and Unicode composition compare them: "{name} (2)" and on, before a file's extension.
 */
export function uniqueNames() {
  /** @type {Set<string>} */
  const used = new Set();
  const key = (/** @type {string} */ name) => name.normalize('NFC').toLowerCase();
  /** @param {string} name @param {boolean} [file] */
  return (name, file = false) => {
    const dot = file ? name.lastIndexOf('.') : -1;
    const stem = dot > 0 ? name.slice(0, dot) : name;
    const ext = dot > 0 ? name.slice(dot) : '';
    let candidate = name;
    for (let n = 2; used.has(key(candidate)); n++) candidate = `${stem} (${n})${ext}`;
    used.add(key(candidate));
    return candidate;
  };
}

/** Today's local date as year-month-day. */
function today() {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

// What the native side answers when the archive itself failed (and was dropped).
const ARCHIVE_ERROR = /^(Could not export: |The export is over 4 GB|This export is no longer open)/;

/** A failure of the archive itself: the export cannot go on. */
class ArchiveFailure {
  /** @param {unknown} cause */
  constructor(cause) {
    // Shown after "Could not export: ", which the native side may have put there already.
    this.text = message(cause).replace(/^Could not export: /, '');
  }
}

/** @param {string} data a data address */
const dataPart = (data) => data.slice(data.indexOf(',') + 1);

/**
 * The archive being written: text entries batched, everything else sent at once.
 * @param {ExportApp} app
 * @param {string} handle
 */
function archive(app, handle) {
  /** @type {{path: string, text?: string, data?: string, mtime?: number}[]} */
  let pending = [];
  let size = 0;
  /** @param {string} cmd @param {Record<string, unknown>} args @param {(cmd: string, args: Record<string, unknown>) => Promise<any>} via */
  const call = async (cmd, args, via = app.native) => {
    try {
      return await via(cmd, { handle, ...args });
    } catch (error) {
      throw new ArchiveFailure(error);
    }
  };
  const flush = async () => {
    if (!pending.length) return;
    const entries = pending;
    pending = [];
    size = 0;
    await call('download_zip_add', { entries });
  };
  return {
    flush,
    /** @param {string} path @param {string} text @param {number} [mtime] */
    async text(path, text, mtime) {
      pending.push(mtime === undefined ? { path, text } : { path, text, mtime });
      size += text.length + path.length;
      if (size >= BATCH_CHARS) await flush();
    },
    /**
     * One attachment, fetched where the account keeps it. Its failure is the note's, unless the archive failed.
     * @param {string} path @param {Note} note @param {string} fileId @param {string} name
     */
    async file(path, note, fileId, name) {
      /** @param {unknown} error */
      const archiveFirst = (error) => { throw ARCHIVE_ERROR.test(message(error)) ? new ArchiveFailure(error) : error; };
      if (app.kind === 'local') {
        await app.native('download_zip_add_local_file', { handle, path, noteId: note.object_id, fileId }).catch(archiveFirst);
      } else if (app.kind === 'nas') {
        await app.rpc('download_zip_add_attachment', { handle, path, objectId: note.object_id, fileId, token: null }).catch(archiveFirst);
      } else {
        const data = await app.rpc('attachment', { objectId: note.object_id, fileId, name, save: false, token: null, thumb: false, folder: null });
        await call('download_zip_add', { entries: [{ path, data: dataPart(String(data)) }] });
      }
    },
    close: () => call('download_zip_close', {}),
    discard: () => app.native('download_zip_discard', { handle }).catch(() => {}),
  };
}

/** A list item linking to a file; an encrypted note's photo keeps its place's ref as the link's title. @param {{name: string, path: string, ref?: string}} file */
function fileItem(file) {
  const path = encodePath(file.path);
  const title = file.ref ? ` "${file.ref.replace(/["\\]/g, '\\$&')}"` : '';
  return `- [${file.name.replace(/[\\[\]]/g, '\\$&')}](${/[\s()<>]/.test(path) ? `<${path}>` : path}${title})`;
}

/** The list of files a note's text does not place, after its text. @param {string} body @param {string[]} items */
const withTrailer = (body, items) => (items.length ? `${body ? `${body}\n\n` : ''}**Attachments**\n\n${items.join('\n')}\n` : `${body}\n`);

/**
 * The Markdown file of one unencrypted note, and the files it links to.
 * @param {Note & {content?: string}} note
 * @param {{folder: string, noteName: string, fileNames: Map<string, string>}} names
 */
function noteFile(note, { noteName, fileNames }) {
  /** @type {{fileId: string, name: string, path: string}[]} */
  const files = [];
  /** @type {Map<string, {path: string, name: string}>} */
  const byRef = new Map();
  const attachments = note.attachment && typeof note.attachment === 'object' ? note.attachment : {};
  for (const [fileId, attachment] of Object.entries(attachments)) {
    const name = fileNames.get(fileId) ?? 'attachment';
    const path = `attachments/${noteName}/${name}`;
    files.push({ fileId, name, path });
    if (typeof attachment?.ref === 'string') byRef.set(attachment.ref, { path: encodePath(path), name });
  }
  /** @type {Set<string>} */
  const placed = new Set();
  const body = htmlToMarkdown(String(note.content ?? ''), (ref) => {
    const link = byRef.get(ref);
    if (link) placed.add(ref);
    return link;
  });
  const listed = Object.entries(attachments)
    .filter(([, a]) => !(typeof a?.ref === 'string' && placed.has(a.ref)))
    .map(([fileId]) => files.find((f) => f.fileId === fileId))
    .filter((f) => f !== undefined)
    .map(fileItem);
  return { body: withTrailer(body, listed), files };
}

/**
 * The file of an encrypted note: its text stays encrypted, its files (which
 * Note Station keeps unencrypted) are listed after it, photos with their ref.
 * @param {Note & {content?: string}} note
 * @param {{noteName: string, fileNames: Map<string, string>}} names
 */
function encryptedFile(note, { noteName, fileNames }) {
  const attachments = note.attachment && typeof note.attachment === 'object' ? note.attachment : {};
  const files = Object.entries(attachments).map(([fileId, a]) => {
    const name = fileNames.get(fileId) ?? 'attachment';
    return { fileId, name, path: `attachments/${noteName}/${name}`, ref: typeof a?.ref === 'string' ? a.ref : undefined };
  });
  return { body: withTrailer(encryptedBody(String(note.content ?? '')).trimEnd(), files.map(fileItem)), files };
}

/** @param {Note} note */
const isArchived = (note) => Array.isArray(note.tag) && note.tag.some((t) => String(t).toLowerCase() === 'archived');

let exporting = false;
let cancelled = false;
// Notes in a row whose NAS could not be reached before the export stops.
const GIVE_UP_AFTER = 3;

/** Stops the export in progress; what it wrote goes. */
export function cancelExport() {
  if (exporting) cancelled = true;
}

/** Whether an export is in progress. */
export const exportRunning = () => exporting;

/**
 * Exports the notes of the account in use, or of one notebook, to a zip in Downloads.
 * @param {ExportApp} app
 * @param {string | null} [notebookId] only this notebook
 * @returns {Promise<string | null>} the zip's path, or null when nothing was written
 */
export async function exportMarkdown(app, notebookId = null) {
  if (exporting) return null;
  exporting = true;
  cancelled = false;
  app.running?.(true);
  /** @type {ReturnType<typeof archive> | null} */
  let zip = null;
  try {
    app.status('Reading the notes…');
    const [books, list, shortcuts] = await Promise.all([
      app.ns('Notebook', 2, 'list'),
      notePage(0, app.ns).then((first) => allNotes(first, app.ns)),
      app.ns('Shortcut', 1, 'list').catch(() => ({ shortcuts: [] })),
    ]);
    /** @type {Notebook[]} */
    const notebooks = Array.isArray(books?.notebooks) ? books.notebooks : [];
    const favorites = new Set((Array.isArray(shortcuts?.shortcuts) ? shortcuts.shortcuts : [])
      .filter((/** @type {any} */ s) => s?.category === 'note').map((/** @type {any} */ s) => s.id));
    /** @type {Note[]} */
    const notes = (Array.isArray(list) ? list : [])
      .filter((/** @type {Note} */ n) => n && !n.recycle && (!notebookId || n.parent_id === notebookId));
    const book = notebookId ? notebooks.find((b) => b.object_id === notebookId) : null;
    /** @param {string | undefined} id */
    const bookTitle = (id) => {
      const found = notebooks.find((b) => b.object_id === id);
      return found ? found.title || 'Default notebook' : 'Notes';
    };
    if (!notes.length) {
      app.status(notebookId ? 'This notebook has no notes to export.' : 'There are no notes to export.');
      return null;
    }

    // Folder, file and attachment names, unique as any system compares them.
    const folderName = uniqueNames();
    /** @type {Map<string | undefined, {folder: string, noteName: ReturnType<typeof uniqueNames>}>} */
    const folders = new Map();
    /** @type {Map<string, {folder: string, noteName: string, fileNames: Map<string, string>}>} */
    const names = new Map();
    for (const n of notes) {
      let folder = folders.get(n.parent_id);
      if (!folder) {
        folder = { folder: folderName(portableName(bookTitle(n.parent_id), 'Notes')), noteName: uniqueNames() };
        folders.set(n.parent_id, folder);
      }
      const fileName = uniqueNames();
      /** @type {Map<string, string>} */
      const fileNames = new Map();
      for (const [fileId, a] of Object.entries(n.attachment && typeof n.attachment === 'object' ? n.attachment : {})) {
        fileNames.set(fileId, fileName(portableName(String(a?.name ?? ''), 'attachment', true), true));
      }
      names.set(n.object_id, { folder: folder.folder, noteName: folder.noteName(portableName((n.title ?? '').trim(), 'Untitled')), fileNames });
    }

    const zipName = `${app.accountName}${book ? ` - ${book.title || 'Default notebook'}` : ''} Markdown ${today()}`;
    const handle = await app.native('download_zip_open', { name: zipName }).catch((e) => { throw new ArchiveFailure(e); });
    zip = archive(app, handle);

    let done = 0;
    let encrypted = 0;
    let noFiles = 0;
    /** @type {string[]} */
    const failed = [];
    // Notes whose transport failed one after another: the NAS is gone, and each
    // further note would only wait out its own time-out.
    let unreachable = 0;
    /** @type {string | null} */
    let stopped = null;
    // The next notes are asked for while one is converted and written, so the
    // NAS's answer time overlaps the work instead of adding to it.
    /** @type {Map<number, Promise<any>>} */
    const asked = new Map();
    /** @param {number} i */
    const ask = (i) => {
      if (i >= notes.length || asked.has(i)) return;
      const answer = Promise.resolve(app.stored?.(notes[i])).then((kept) => kept ?? app.ns('Note', 3, 'get', { object_id: notes[i].object_id }));
      answer.catch(() => {}); // its failure is the note's, met when its turn comes
      asked.set(i, answer);
    };
    let sliceStart = performance.now();
    for (const [i, listed] of notes.entries()) {
      if (performance.now() - sliceStart > SLICE_MS) {
        await nextTask();
        sliceStart = performance.now();
      }
      if (cancelled) break;
      if (i % 20 === 0 || i === notes.length - 1) app.status(`Exporting ${i + 1} of ${notes.length}…`);
      for (let k = i; k <= i + AHEAD; k++) ask(k);
      const title = (listed.title ?? '').trim() || 'Untitled';
      const noteNames = /** @type {{folder: string, noteName: string, fileNames: Map<string, string>}} */ (names.get(listed.object_id));
      const { folder, noteName } = noteNames;
      try {
        const answer = /** @type {Promise<any>} */ (asked.get(i));
        asked.delete(i);
        const note = await answer;
        unreachable = 0;
        const meta = {
          title,
          created: Number.isInteger(note.ctime) ? note.ctime : undefined,
          updated: Number.isInteger(note.mtime) ? note.mtime : undefined,
          tags: (Array.isArray(note.tag) ? note.tag : []).filter((/** @type {unknown} */ t) => typeof t === 'string'),
          notebook: bookTitle(note.parent_id ?? listed.parent_id),
          archived: isArchived(note),
          favorite: favorites.has(listed.object_id),
          encrypted: Boolean(note.encrypt),
        };
        const whole = { ...note, attachment: note.attachment ?? listed.attachment };
        const { body, files } = note.encrypt ? encryptedFile(whole, noteNames) : noteFile(whole, noteNames);
        await zip.text(`${folder}/${noteName}.md`, frontMatter(meta) + '\n' + body, meta.updated);
        /** @type {string[]} */
        const missing = [];
        for (const file of files) {
          try {
            await zip.file(`${folder}/${file.path}`, note, file.fileId, file.name);
          } catch (error) {
            if (error instanceof ArchiveFailure) throw error;
            missing.push(`${file.name}: ${message(error)}`);
            noFiles++;
          }
        }
        if (missing.length) failed.push(`${title} (${missing.join(', ')})`);
        if (note.encrypt) encrypted++;
        done++;
      } catch (error) {
        if (error instanceof ArchiveFailure) throw error;
        failed.push(`${title} (${message(error)})`);
        if (NETWORK_DOWN.test(message(error)) && ++unreachable >= GIVE_UP_AFTER) {
          stopped = message(error);
          break;
        }
      }
    }
    if (cancelled) {
      app.status('Export cancelled.');
      return null;
    }
    await zip.flush();
    const path = String(await zip.close());
    zip = null;
    const { whereText } = await import('./media.js');
    let summary = stopped
      ? `Exported ${done} of ${count(notes.length, 'note')} as Markdown to ${whereText(path)}, then stopped: ${stopped}.`
      : `Exported ${count(done, 'note')} as Markdown to ${whereText(path)}.`;
    if (encrypted) summary += ` ${count(encrypted, 'encrypted note')} ${encrypted === 1 ? 'stays' : 'stay'} encrypted.`;
    if (failed.length) {
      summary += ` Not complete: ${failed.slice(0, 3).join('; ')}`;
      if (failed.length > 3) summary += ` and ${failed.length - 3} more`;
      summary += '.';
    }
    if (noFiles) summary += ` ${count(noFiles, 'file')} could not be exported.`;
    app.status(summary);
    return path;
  } catch (error) {
    app.status(`Could not export: ${error instanceof ArchiveFailure ? error.text : message(error)}`);
    return null;
  } finally {
    if (zip) await zip.discard();
    exporting = false;
    app.running?.(false);
  }
}

/** The account's name for the zip's name. */
function accountName() {
  if (state.localOn) return 'This device';
  if (state.demoOn) return 'Demo';
  const a = state.account;
  return a ? `${a.user} @ ${a.url.replace(/^https?:\/\//i, '')}` : 'Notes';
}

/**
 * Exports the account in use (or one notebook) after saving the open note.
 * @param {string | null} [notebookId]
 */
export async function exportAccountMarkdown(notebookId = null) {
  const { save } = await import('./saving.js');
  if (!(await save())) return null;
  return exportMarkdown({
    ns, rpc, native, status,
    running: (on) => { $('export-cancel').hidden = !on; },
    // A note whose listed version is in the offline copy is not fetched again.
    stored: state.localOn || state.demoOn ? undefined : async (/** @type {Note} */ listed) => {
      const copy = await readCache(`note:${listed.object_id}`);
      return copy && typeof copy.content === 'string' && listed.ver !== undefined && copy.ver === listed.ver ? copy : undefined;
    },
    kind: state.localOn ? 'local' : state.demoOn ? 'demo' : 'nas',
    accountName: accountName(),
  }, notebookId);
}

/** Exports the notebook selected in the list (the one the notebook window was opened for). */
export function exportSelectedNotebook() {
  const key = state.navKey ?? '';
  return key.startsWith('book:') ? exportAccountMarkdown(key.slice('book:'.length)) : Promise.resolve(null);
}
