// Note Station's web API answered from a store held in memory, in the shapes a
// NAS answers. The demo and the "This device" account both run on it; it never
// touches the disk or the network, so it also runs under Node for tests.

/** A Note Station record, handled as a generic JSON object. @typedef {Record<string, any>} Rec */

/**
 * The notes of one account, in memory.
 * @typedef {object} Store
 * @property {Rec[]} notebooks
 * @property {Rec[]} notes note records, new notes first; `content` is left out of a note whose text is still only on disk ("This device" reads it when needed)
 * @property {Set<string>} favorites ids of starred notes
 * @property {Rec[]} todos
 * @property {Rec[]} subs sub-tasks: to-do records with a `parent_id`
 */

/**
 * One Note Station call as the `api` command carries it.
 * @typedef {object} ApiRequest
 * @property {string} api e.g. "SYNO.NoteStation.Note"
 * @property {string} method
 * @property {number} [version]
 * @property {Rec} [params]
 * @property {boolean} [post]
 */

/**
 * A file being attached: its new id, name and size; `ref` when it is placed in
 * the text, `c` the display colour of the demo's pictures.
 * @typedef {{fileId: string, name: string, size: number, ref?: string, c?: string}} NewFile
 */

/**
 * @typedef {object} Backend
 * @property {(req: ApiRequest) => Rec} call answers one call, changing the store at once
 * @property {(noteId: string, files: NewFile[]) => {ver: string, attachment: Rec}} attach
 * @property {(noteId: string) => Rec} find the note itself, or throws "This note no longer exists"
 */

export const PREFIX = 'SYNO.NoteStation.';
export const GONE = 'This note no longer exists';
export const DEFAULT_NOTEBOOK_ID = 'local-default';
const PHOTO = /\.(jpe?g|png|gif|webp|heic)$/i;

/** Calls that change nothing; everything else is a write. */
export const READS = new Set([
  'Notebook.list', 'Note.list', 'Note.get', 'Shortcut.list', 'Tag.list', 'Todo.list', 'FTS.search', 'Note.Encrypt.create',
]);

/** The current time in whole seconds. */
export function now() {
  return Math.floor(Date.now() / 1000);
}

/**
 * The plain-text preview of a note body: at most 200 characters.
 * @param {string} html
 */
export function briefOf(html) {
  return String(html ?? '')
    .replace(/<[^>]*>/g, ' ')
    .replace(/&nbsp;/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, 200);
}

/**
 * The next version text: "v" and one more than the number it carries.
 * @param {unknown} ver
 */
export function nextVer(ver) {
  const digits = /^\d+/.exec(String(ver ?? '').slice(1));
  return `v${(digits ? Number(digits[0]) : 0) + 1}`;
}

/**
 * How many bytes a standard base64 text holds: three for every four
 * characters, less one for each "=" of padding.
 * @param {unknown} data
 */
export function decodedSize(data) {
  const text = String(data ?? '');
  const padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
  return Math.max(0, Math.floor((text.length * 3) / 4) - padding);
}

/** A store with nothing but the default notebook. @returns {Store} */
export function emptyStore() {
  return {
    notebooks: [{ object_id: DEFAULT_NOTEBOOK_ID, title: '', preset: true }],
    notes: [],
    favorites: new Set(),
    todos: [],
    subs: [],
  };
}

/**
 * A deep copy of JSON data (what the store holds): far quicker than
 * structuredClone over the ten thousand records of a list.
 * @template T
 * @param {T} value
 * @returns {T}
 */
function copy(value) {
  if (value === null || typeof value !== 'object') return value;
  if (Array.isArray(value)) return /** @type {T} */ (/** @type {unknown} */ (value.map(copy)));
  /** @type {Record<string, unknown>} */
  const out = {};
  for (const key of Object.keys(value)) out[key] = copy(/** @type {Record<string, unknown>} */ (value)[key]);
  return /** @type {T} */ (out);
}

/** @param {Rec} note */
function searchText(note) {
  const content = String(note.content ?? '');
  const body = note.encrypt ? '' : `${briefOf(content)} ${content.replace(/<[^>]*>/g, ' ')}`;
  return `${note.title ?? ''} ${body}`.toLowerCase();
}

/**
 * The Note Station API over `store`; `newId(prefix)` makes the ids of new
 * notebooks ("b"), notes ("n") and to-dos ("t").
 * @param {Store} store
 * @param {(prefix: string) => string} newId
 * @returns {Backend}
 */
export function createBackend(store, newId) {
  /** @param {unknown} id */
  const find = (id) => {
    const note = store.notes.find((n) => n.object_id === id);
    if (!note) throw GONE;
    return note;
  };

  const defaultNotebook = () => store.notebooks.find((b) => b.preset === true) ?? store.notebooks[0];

  /** @param {unknown} id */
  const todoById = (id) => store.todos.find((t) => t.object_id === id) ?? store.subs.find((t) => t.object_id === id);

  /** @param {Rec} note */
  const aclOf = (note) => {
    if (!note.acl || typeof note.acl !== 'object') note.acl = { enabled: true };
    return note.acl;
  };

  /**
   * Sets or removes `key` in one of the note's access lists.
   * @param {Rec} p
   * @param {'dsm_user' | 'dsm_group'} list
   * @param {string} key
   * @param {boolean} set
   */
  const principal = (p, list, key, set) => {
    const acl = aclOf(find(p.object_id));
    if (set) {
      if (!acl[list] || typeof acl[list] !== 'object') acl[list] = {};
      acl[list][key] = { name: key, perm: p.perm };
    } else if (acl[list]) {
      delete acl[list][key];
    }
    return {};
  };

  /** @type {Record<string, (p: Rec) => Rec>} */
  const calls = {
    'Notebook.list': () => ({ notebooks: copy(store.notebooks) }),
    'Notebook.create': (p) => {
      const book = { object_id: newId('b'), title: p.title ?? '', ctime: now() };
      store.notebooks.push(book);
      return { object_id: book.object_id, ctime: book.ctime };
    },
    'Notebook.set': (p) => {
      const book = store.notebooks.find((b) => b.object_id === p.object_id);
      if (book) book.title = p.title;
      return {};
    },
    'Notebook.delete': (p) => {
      store.notebooks = store.notebooks.filter((b) => b.object_id !== p.object_id);
      for (const note of store.notes) if (note.parent_id === p.object_id) note.recycle = true;
      return {};
    },

    // A page of the list, as the NAS gives it: `limit` notes from `offset`.
    'Note.list': (p) => {
      const offset = Number.isInteger(p.offset) && p.offset > 0 ? p.offset : 0;
      const limit = Number.isInteger(p.limit) && p.limit > 0 ? p.limit : store.notes.length;
      return {
        notes: store.notes.slice(offset, offset + limit).map((note) => {
          const { content, ...rest } = note;
          return copy(rest);
        }),
      };
    },
    'Note.get': (p) => copy(find(p.object_id)),
    'Note.create': (p) => {
      const time = now();
      const encrypt = Boolean(p.encrypt);
      const content = typeof p.content === 'string' ? p.content : '';
      const note = {
        object_id: newId('n'),
        title: p.title ?? '',
        parent_id: p.parent_id,
        encrypt,
        recycle: false,
        ver: 'v1',
        ctime: Number.isInteger(p.ctime) ? p.ctime : time,
        mtime: Number.isInteger(p.mtime) ? p.mtime : time,
        content,
        brief: encrypt ? '' : briefOf(content),
        attachment: null,
        tag: [],
      };
      store.notes.unshift(note);
      return { object_id: note.object_id, ver: note.ver, ctime: note.ctime, mtime: note.mtime };
    },
    'Note.set': (p) => {
      const note = find(p.object_id);
      for (const key of ['title', 'content', 'brief', 'parent_id', 'tag']) {
        if (p[key] !== undefined) note[key] = copy(p[key]);
      }
      const removed = Array.isArray(p.attachment)
        ? p.attachment.filter((a) => a && a.action === 'delete').map((a) => String(a.file_id))
        : [];
      if (removed.length && note.attachment) for (const id of removed) delete note.attachment[id];
      note.mtime = Number.isInteger(p.mtime) ? p.mtime : now();
      note.ver = nextVer(note.ver);
      /** @type {Rec} */
      const result = { ver: note.ver, mtime: note.mtime };
      if (removed.length) result.attachment = copy(note.attachment ?? {});
      return { data: [result] };
    },
    'Note.delete': (p) => {
      if (p.recycle) find(p.object_id).recycle = true;
      else store.notes = store.notes.filter((n) => n.object_id !== p.object_id);
      store.favorites.delete(p.object_id);
      return {};
    },
    'Note.restore': (p) => {
      const note = find(p.object_id);
      note.recycle = false;
      if (!store.notebooks.some((b) => b.object_id === note.parent_id)) {
        const home = defaultNotebook();
        if (home) note.parent_id = home.object_id;
      }
      return {};
    },
    // There are no real tokens here: attachments of encrypted notes are read without one.
    'Note.Encrypt.create': () => ({ token: 'local' }),

    'Shortcut.list': () => ({ shortcuts: [...store.favorites].map((id) => ({ id, category: 'note' })) }),
    'Shortcut.set': (p) => {
      store.favorites.add(p.object_id);
      return {};
    },
    'Shortcut.delete': (p) => {
      store.favorites.delete(p.object_id);
      return {};
    },

    'Tag.list': () => {
      /** @type {Map<string, string[]>} */
      const tags = new Map();
      for (const note of store.notes) {
        for (const title of Array.isArray(note.tag) ? note.tag : []) {
          if (!tags.has(title)) tags.set(title, []);
          tags.get(title)?.push(note.object_id);
        }
      }
      return { tags: [...tags].map(([title, items]) => ({ tag_id: title, title, items })) };
    },
    // A note that already carries the new title keeps it once.
    'Tag.set': (p) => {
      for (const note of store.notes) {
        if (Array.isArray(note.tag) && note.tag.includes(p.tag_id)) {
          note.tag = [...new Set(note.tag.map((t) => (t === p.tag_id ? p.title : t)))];
        }
      }
      return {};
    },
    'Tag.delete': (p) => {
      for (const note of store.notes) {
        if (Array.isArray(note.tag) && note.tag.includes(p.tag_id)) note.tag = note.tag.filter((t) => t !== p.tag_id);
      }
      return {};
    },

    'Todo.list': (p) => {
      if (p.filter && typeof p.filter.parent_id === 'string') {
        return { todos: copy(store.subs.filter((s) => s.parent_id === p.filter.parent_id)) };
      }
      const withItems = Boolean(p.field && p.field.items === true);
      return {
        todos: store.todos.map((t) => {
          const todo = copy(t);
          if (withItems) todo.items = store.subs.filter((s) => s.parent_id === t.object_id).map((s) => s.object_id);
          return todo;
        }),
      };
    },
    'Todo.create': (p) => {
      const parent = typeof p.parent_id === 'string' ? p.parent_id : '';
      const todo = {
        object_id: newId('t'),
        title: p.title ?? '',
        done: false,
        star: false,
        due_date: -1,
        note_id: '',
        priority: -1,
        reminder_offset: -1,
        parent_id: parent,
      };
      (parent ? store.subs : store.todos).push(todo);
      return copy(todo);
    },
    'Todo.set': (p) => {
      const id = Array.isArray(p.object_id) ? p.object_id[0] : p.object_id;
      const todo = todoById(id);
      if (todo) Object.assign(todo, copy(p), { object_id: id });
      return {};
    },
    'Todo.delete': (p) => {
      const id = Array.isArray(p.object_id) ? p.object_id[0] : p.object_id;
      /** @param {Rec} t */
      const keep = (t) => t.object_id !== id && t.parent_id !== id;
      store.todos = store.todos.filter(keep);
      store.subs = store.subs.filter(keep);
      return {};
    },

    'FTS.search': (p) => {
      const words = String(p.keyword ?? '').replace(/"/g, '').toLowerCase().split(/\s+/).filter(Boolean);
      return {
        matches: store.notes
          .filter((note) => {
            const text = searchText(note);
            return words.every((w) => text.includes(w));
          })
          .map((note) => ({ object_id: note.object_id })),
      };
    },

    'Share.Priv.list': () => ({ list: [{ name: 'sam', type: 'user' }, { name: 'family', type: 'group' }] }),
    'Shard.Link.get': (p) => {
      find(p.object_id);
      return { url: `https://notes.example.com:5001/ns/sharing/${p.object_id}` };
    },
    'Permission.set': (p) => {
      find(p.object_id);
      return {};
    },
    'Permission.Public.set': (p) => {
      aclOf(find(p.object_id)).public = { perm: p.perm };
      return {};
    },
    'Permission.Public.delete': (p) => {
      delete aclOf(find(p.object_id)).public;
      return {};
    },
    'Permission.User.set': (p) => principal(p, 'dsm_user', p.username, true),
    'Permission.User.delete': (p) => principal(p, 'dsm_user', p.username, false),
    'Permission.Group.set': (p) => principal(p, 'dsm_group', p.groupname, true),
    'Permission.Group.delete': (p) => principal(p, 'dsm_group', p.groupname, false),
  };

  return {
    call(req) {
      const api = String(req.api ?? '');
      const short = api.startsWith(PREFIX) ? api.slice(PREFIX.length) : api;
      const key = `${short}.${req.method}`;
      const answer = Object.prototype.hasOwnProperty.call(calls, key) ? calls[key] : null;
      if (!answer) throw `${short} is not available here`;
      return answer(req.params ?? {});
    },

    attach(noteId, files) {
      const note = find(noteId);
      if (!note.attachment || typeof note.attachment !== 'object') note.attachment = {};
      for (const file of files) {
        /** @type {Rec} */
        const record = { name: file.name, type: PHOTO.test(file.name) ? 'image' : 'binary', size: file.size };
        if (file.ref !== undefined) record.ref = file.ref;
        if (file.c !== undefined) record.c = file.c;
        note.attachment[file.fileId] = record;
      }
      note.ver = nextVer(note.ver);
      return { ver: note.ver, attachment: copy(note.attachment) };
    },

    find,
  };
}
