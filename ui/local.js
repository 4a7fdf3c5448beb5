// The "This device" account: notes kept in the local note store on disk.
// Every call is answered in memory by the back end; every change then follows
// to disk through the native local_* commands, one write at a time and in
// order, so an older save can never land after a newer one.
//
// The store opens without the notes' texts (the list needs none of them): a
// note's text is read from its file when the note is opened or written, and
// every text when a search needs them.

import { invoke } from './bridge.js';
import { createBackend, decodedSize, emptyStore, PREFIX, READS, DEFAULT_NOTEBOOK_ID } from './backend.js';
import { startMark } from './marks.js';

/** @typedef {import('./backend.js').Rec} Rec */
/** @typedef {import('./backend.js').Store} Store */
/** @typedef {import('./backend.js').Backend} Backend */

/** @typedef {import('./zip.js').ZipEntry} ZipEntry */

/**
 * The open store and what reached the disk of it.
 * @typedef {object} Open
 * @property {Store} store
 * @property {Backend} backend
 * @property {Map<string, string>} saved note id → the JSON text last written (or read) for it
 * @property {Set<string>} unread ids of the notes whose text is still only in their file
 * @property {Map<string, Promise<void>>} reading texts being read, by note id
 * @property {Promise<void>} order calls in the order they came: each is answered once the texts it needs are in
 * @property {number} waiting calls waiting in that order
 * @property {string} savedMeta the meta.json text last written, or '' before the first
 */

export const NOT_A_BACKUP = 'This isn\'t a Quillhaven backup. Choose the “Quillhaven backup.zip” from an export.';
const NOT_OPEN = 'The notes on this device are not open.';
const WELCOME_TITLE = 'Welcome to Quillhaven';
const WELCOME = '<p>Your notes live only on this device. Nothing is sent to a server.</p>'
  + '<ul><li>Format text with the toolbar</li><li>Organize notes into notebooks and tags</li>'
  + '<li>Star a note to favorite it</li></ul>'
  + '<p>They are included in your device\'s backups (iCloud or Finder backup on iPhone, Time Machine on Mac).</p>';
const STORE_ID = /^[A-Za-z0-9_-]{1,80}$/;
const NOTE_ENTRY = /(?:^|\/)notes\/([A-Za-z0-9_-]{1,80})\.json$/;
// Commands that belong to an account's offline copy or sign-in: this account has neither.
const NOTHING_TO_DO = new Set(['cache_get', 'cache_put', 'cache_clear', 'disk_space', 'login', 'use_account', 'cache_move']);

/** @type {Open | null} */
let current = null;
/** The write queue: each job starts once the one before it has finished, however it ended. */
let queue = Promise.resolve();

/**
 * Runs `job` after every job queued before it; resolves or fails as the job does.
 * @template T
 * @param {() => Promise<T> | T} job
 * @returns {Promise<T>}
 */
function enqueue(job) {
  const run = queue.then(job);
  queue = run.then(() => {}, () => {});
  return run;
}

/**
 * A new id: the prefix, the time in milliseconds in base 36, and up to six
 * random base-36 characters. Always a valid store id.
 * @param {string} prefix
 */
export function newId(prefix) {
  const random = crypto.getRandomValues(new Uint32Array(1))[0].toString(36).slice(0, 6);
  return `${prefix}${Date.now().toString(36)}${random}`;
}

/** @param {unknown} value */
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/**
 * The text of meta.json, members always in the same order.
 * @param {{notebooks: unknown, favorites: unknown, todos: unknown, subs: unknown}} parts
 */
function metaJson({ notebooks, favorites, todos, subs }) {
  return JSON.stringify({ version: 1, notebooks, favorites, todos, subs });
}

/** @param {Store} store */
function metaText(store) {
  return metaJson({ ...store, favorites: [...store.favorites] });
}

/** @param {Open} open */
async function writeMeta(open) {
  const json = metaText(open.store);
  if (json === open.savedMeta) return;
  await invoke('local_put_meta', { json });
  open.savedMeta = json;
}

/**
 * Gives a note read without its text the text from its file. Only a note with
 * no text of its own takes it: a text set since is newer than the file's.
 * @param {Open} open
 * @param {string} id
 * @returns {Promise<void>}
 */
function readNoteText(open, id) {
  if (!open.unread.has(id)) return Promise.resolve();
  let reading = open.reading.get(id);
  if (!reading) {
    reading = (async () => {
      try {
        const disk = await invoke('local_note', { id });
        if (!open.unread.has(id)) return;
        open.unread.delete(id);
        const note = open.store.notes.find((n) => n.object_id === id);
        if (!note || !isRecord(disk)) return;
        if (!Object.hasOwn(note, 'content') && Object.hasOwn(disk, 'content')) note.content = disk.content;
        open.saved.set(id, JSON.stringify(disk));
      } finally {
        open.reading.delete(id);
      }
    })();
    open.reading.set(id, reading);
  }
  return reading;
}

/**
 * Gives every note read without its text its text, in one read of the store.
 * @param {Open} open
 */
async function readAllTexts(open) {
  if (!open.unread.size) return;
  /** @type {{notes?: unknown} | null} */
  const loaded = await invoke('local_load', {});
  const byId = new Map(open.store.notes.map((n) => [n.object_id, n]));
  for (const disk of Array.isArray(loaded?.notes) ? loaded.notes : []) {
    if (!isRecord(disk) || typeof disk.object_id !== 'string' || !open.unread.has(disk.object_id)) continue;
    open.unread.delete(disk.object_id);
    const note = byId.get(disk.object_id);
    if (note && !Object.hasOwn(note, 'content') && Object.hasOwn(disk, 'content')) note.content = disk.content;
  }
}

/**
 * @param {Open} open
 * @param {string} id
 * @param {Rec | undefined} [note] the note with that id, when the caller has already looked it up
 */
async function writeNote(open, id, note = open.store.notes.find((n) => n.object_id === id)) {
  if (!note) {
    await invoke('local_delete_note', { id });
    open.saved.delete(id);
    open.unread.delete(id);
    return;
  }
  // A note file is written whole: one read without its text gets it back first.
  await readNoteText(open, id);
  const json = JSON.stringify(note);
  if (open.saved.get(id) === json) return;
  await invoke('local_put_note', { id, json });
  open.saved.set(id, json);
}

/** @param {Open} open @param {string[]} ids */
async function writeNotes(open, ids) {
  for (const id of ids) await writeNote(open, id);
}

function opened() {
  if (!current) throw NOT_OPEN;
  return current;
}

/**
 * Opens the notes on this device. Resolves to the names of note files that
 * could not be read: they are left on disk as they are.
 * @returns {Promise<string[]>}
 */
export async function openLocal() {
  // Read only once every call of an earlier opening has queued its writes, and they have reached the disk.
  if (current) await current.order;
  // The native side hands the list over as JSON text, parsed here once.
  const answer = await enqueue(() => invoke('local_list', {}));
  /** @type {{meta?: unknown, notes?: unknown, broken?: unknown} | null} */
  const loaded = typeof answer === 'string' ? JSON.parse(answer) : answer;
  startMark('store: list read');
  const meta = isRecord(loaded?.meta) ? /** @type {Rec} */ (loaded?.meta) : null;
  // A file holding JSON that is not a note cannot be shown or written back; it stays untouched on disk.
  /** @type {Rec[]} */
  const notes = (Array.isArray(loaded?.notes) ? loaded.notes : [])
    .filter((/** @type {any} */ n) => isRecord(n) && typeof n.object_id === 'string');
  const store = emptyStore();
  if (meta && Array.isArray(meta.notebooks) && meta.notebooks.length > 0) store.notebooks = meta.notebooks;
  store.notes = notes;
  store.favorites = new Set(meta && Array.isArray(meta.favorites) ? meta.favorites : []);
  store.todos = meta && Array.isArray(meta.todos) ? meta.todos : [];
  store.subs = meta && Array.isArray(meta.subs) ? meta.subs : [];

  /** @type {Open} */
  const open = {
    store,
    backend: createBackend(store, newId),
    saved: new Map(),
    unread: new Set(notes.map((n) => n.object_id)),
    reading: new Map(),
    order: Promise.resolve(),
    waiting: 0,
    // The native reader hands the meta back with its members sorted: compare it
    // in our own order, so that opening an unchanged store writes nothing.
    savedMeta: meta ? metaJson({ notebooks: meta.notebooks, favorites: meta.favorites, todos: meta.todos, subs: meta.subs }) : '',
  };
  if (!meta && notes.length === 0) {
    open.backend.call({
      api: `${PREFIX}Note`,
      method: 'create',
      params: { title: WELCOME_TITLE, parent_id: store.notebooks[0]?.object_id ?? DEFAULT_NOTEBOOK_ID, encrypt: false, content: WELCOME },
    });
  }
  current = open;
  startMark('store: opened');
  try {
    // Notes read from disk are already there as they are: only new ones (the welcome note) are written.
    await enqueue(async () => {
      await writeMeta(open);
      for (const note of store.notes) if (!open.unread.has(note.object_id)) await writeNote(open, note.object_id, note);
    });
  } catch (error) {
    if (current === open) current = null;
    throw error;
  }
  return Array.isArray(loaded?.broken) ? loaded.broken.map(String) : [];
}

/** Drops the store once every write queued so far has reached the disk. */
export function closeLocal() {
  const closing = current;
  return enqueue(() => {
    if (current === closing) current = null;
  });
}

/**
 * Exports every note to Downloads once the queued writes are on disk; no
 * write starts while the export reads the store. Resolves to the folder's path.
 * @param {string} label
 * @returns {Promise<string>}
 */
export function exportLocal(label) {
  return enqueue(() => invoke('local_export', { label }));
}

/**
 * Standard base64 of some bytes.
 * @param {Uint8Array} bytes
 */
function base64(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    out += btoa(String.fromCharCode(...bytes.subarray(i, i + 0x8000)));
  }
  return out;
}

/**
 * A file's bytes as standard base64 (its data address without the prefix).
 * @param {Blob} file
 */
export async function b64(file) {
  return base64(new Uint8Array(await file.arrayBuffer()));
}

/** @param {ZipEntry} entry */
async function bytesOf(entry) {
  return new Uint8Array(await (await entry.blob()).arrayBuffer());
}

/**
 * Answers one Note Station call; writes go to disk before it resolves.
 * @param {Open} open
 * @param {Rec} req
 */
async function answerApi(open, req) {
  const params = isRecord(req.params) ? req.params : {};
  const api = String(req.api ?? '');
  const short = api.startsWith(PREFIX) ? api.slice(PREFIX.length) : api;
  const key = `${short}.${req.method}`;
  // The texts a call needs are read first, and calls are answered in the order they came:
  // a call waits only when a text must be read or an earlier call is still waiting.
  const noteId = key.startsWith('Note.') && typeof params.object_id === 'string' ? params.object_id : null;
  if (open.waiting || (key === 'FTS.search' ? open.unread.size > 0 : noteId !== null && open.unread.has(noteId))) {
    open.waiting++;
    const ready = open.order.then(() => {
      if (key === 'FTS.search') return readAllTexts(open);
      if (noteId !== null) return readNoteText(open, noteId);
    });
    open.order = ready.catch(() => {});
    try {
      await ready;
    } finally {
      open.waiting--;
    }
  }
  // Notes a tag or notebook change rewrites, as they were before it.
  const rewritten = key === 'Tag.set' || key === 'Tag.delete'
    ? open.store.notes.filter((n) => Array.isArray(n.tag) && n.tag.includes(params.tag_id)).map((n) => n.object_id)
    : key === 'Notebook.delete' ? open.store.notes.filter((n) => n.parent_id === params.object_id).map((n) => n.object_id) : [];
  const result = open.backend.call({ api, method: req.method, params });
  if (READS.has(key)) return result;
  /** @type {string[]} */
  const removed = Array.isArray(params.attachment)
    ? params.attachment.filter((/** @type {any} */ a) => isRecord(a) && a.action === 'delete').map((/** @type {Rec} */ a) => String(a.file_id))
    : [];
  await enqueue(async () => {
    if (key.startsWith('Note.') && typeof params.object_id === 'string') await writeNote(open, params.object_id);
    else if (key === 'Note.create') await writeNote(open, result.object_id);
    else if (rewritten.length) await writeNotes(open, rewritten);
    for (const fileId of removed) await invoke('local_file_delete', { noteId: params.object_id, fileId });
    await writeMeta(open);
  });
  return result;
}

/**
 * Adds files to a note: the bytes reach the disk first, then the note that
 * lists them, so a crash between the two leaves stray files, never a note
 * listing a missing one.
 * @param {Open} open
 * @param {Rec} args
 */
async function attachFiles(open, args) {
  const noteId = String(args.objectId);
  open.backend.find(noteId);
  // A file chosen in the window comes by its handle and is copied on the native
  // side; its size is what was copied.
  const files = (Array.isArray(args.files) ? args.files : []).map((f) => ({
    fileId: newId('f'),
    name: String(f.name),
    size: decodedSize(f.data),
    handle: typeof f.handle === 'string' ? f.handle : '',
    data: String(f.data ?? ''),
    ...(typeof f.ref === 'string' ? { ref: f.ref } : {}),
  }));
  await enqueue(async () => {
    for (const f of files) {
      if (!f.handle) await invoke('local_file_put', { noteId, fileId: f.fileId, data: f.data });
      else f.size = Number(await invoke('local_file_put', { noteId, fileId: f.fileId, handle: f.handle }));
    }
  });
  const result = open.backend.attach(noteId, files.map(({ data, handle, ...file }) => file));
  open.backend.find(noteId).mtime = Math.floor(Date.now() / 1000);
  await enqueue(() => writeNote(open, noteId));
  return result;
}

/**
 * Answers one command for the "This device" account.
 * @param {string} cmd
 * @param {Rec} [args]
 * @returns {Promise<any>}
 */
export async function local(cmd, args = {}) {
  switch (cmd) {
    case 'api':
      return answerApi(opened(), args);
    case 'attach':
      return attachFiles(opened(), args);
    case 'attachment':
      return invoke('local_file_get', {
        noteId: args.objectId, fileId: args.fileId, name: args.name, save: Boolean(args.save), folder: args.folder ?? null,
      });
    case 'cache_size':
      return 0;
    default:
      // The notes here are the only copy: there is no offline copy and no sign-in.
      if (NOTHING_TO_DO.has(cmd)) return null;
      return invoke(cmd, args);
  }
}

/**
 * Merges a backup archive ("Quillhaven backup.zip") into the open store.
 * Notes, notebooks and to-dos already here are never replaced.
 * @param {Blob} file
 * @returns {Promise<{added: number, skipped: number}>}
 */
export async function restoreLocal(file) {
  const open = opened();
  // The zip reader loads only here: opening the store does without it.
  const { readText, unzip } = await import('./zip.js');
  const entries = await unzip(file);
  /** @param {string} path */
  const entryAt = (path) => entries.find((e) => e.name === path || e.name.endsWith(`/${path}`));

  const metaEntry = entryAt('meta.json');
  if (!metaEntry) throw NOT_A_BACKUP;
  // Too large to be ours: that sentence, not "not a backup".
  const metaText = await readText(metaEntry);
  let meta;
  try {
    meta = JSON.parse(metaText);
  } catch {
    throw NOT_A_BACKUP;
  }
  if (!isRecord(meta)) throw NOT_A_BACKUP;

  const { store } = open;
  const haveBook = (/** @type {unknown} */ id) => store.notebooks.some((b) => b.object_id === id);
  for (const book of Array.isArray(meta.notebooks) ? meta.notebooks : []) {
    if (isRecord(book) && !book.preset && typeof book.object_id === 'string' && !haveBook(book.object_id)) {
      store.notebooks.push(book);
    }
  }
  const home = store.notebooks.find((b) => b.preset === true) ?? store.notebooks[0];

  let added = 0;
  let skipped = 0;
  try {
    for (const entry of entries) {
      if (!NOTE_ENTRY.test(entry.name)) continue;
      /** @type {any} */
      let note;
      try {
        note = JSON.parse(await readText(entry));
      } catch {
        skipped++;
        continue;
      }
      if (!isRecord(note) || typeof note.object_id !== 'string' || !STORE_ID.test(note.object_id)
        || store.notes.some((n) => n.object_id === note.object_id)) {
        skipped++;
        continue;
      }
      if (!haveBook(note.parent_id) && home) note.parent_id = home.object_id;
      const noteId = note.object_id;
      try {
        for (const fileId of Object.keys(isRecord(note.attachment) ? note.attachment : {})) {
          const stored = STORE_ID.test(fileId) ? entryAt(`files/${noteId}/${fileId}`) : undefined;
          if (!stored) continue;
          const data = base64(await bytesOf(stored));
          await enqueue(() => invoke('local_file_put', { noteId, fileId, data }));
        }
      } catch {
        skipped++;
        continue;
      }
      store.notes.push(note);
      await enqueue(() => writeNote(open, noteId));
      added++;
    }

    const haveNote = (/** @type {unknown} */ id) => store.notes.some((n) => n.object_id === id);
    for (const id of Array.isArray(meta.favorites) ? meta.favorites : []) {
      if (haveNote(id)) store.favorites.add(id);
    }
    const haveTodo = (/** @type {unknown} */ id) => store.todos.some((t) => t.object_id === id) || store.subs.some((t) => t.object_id === id);
    for (const todo of Array.isArray(meta.todos) ? meta.todos : []) {
      if (isRecord(todo) && !haveTodo(todo.object_id)) store.todos.push(todo);
    }
    for (const sub of Array.isArray(meta.subs) ? meta.subs : []) {
      if (isRecord(sub) && !haveTodo(sub.object_id)) store.subs.push(sub);
    }
  } finally {
    // Every restored note's notebook must be on disk, whatever happened above.
    await enqueue(() => writeMeta(open));
  }
  return { added, skipped };
}
