'use strict';
// Note Station's web API as this NAS answers it. Each method declares the
// versions it exists in, whether it changes anything (and so must be a POST),
// and its parameters with their JSON types; anything else is refused with 120.

const { E, fail } = require('./errors');
const { briefOf, clone, isPhotoName } = require('./store');
const { decryptNote } = require('./notecrypt');

const is = {
  str: (v) => typeof v === 'string',
  bool: (v) => typeof v === 'boolean',
  int: (v) => Number.isInteger(v),
  obj: (v) => v !== null && typeof v === 'object' && !Array.isArray(v),
  list: (v) => Array.isArray(v),
  any: () => true,
};

const COMMIT = 'obj!';

// ---------- helpers ----------

function ownTags(store, user) {
  const tags = new Map();
  for (const n of store.notes.values()) {
    if (n.owner !== user) continue;
    for (const t of n.tag) {
      if (!tags.has(t)) tags.set(t, []);
      tags.get(t).push(n.object_id);
    }
  }
  return tags;
}

function checkTagList(tag) {
  if (!tag.every((t) => typeof t === 'string' && t.trim() !== '')) fail(E.BAD_PARAM, 'tag must be a list of titles');
  return [...new Set(tag)];
}

function checkBrief(brief) {
  if ([...brief].length > 200) fail(E.BAD_PARAM, 'brief longer than 200 characters');
}

function checkEncryptedContent(note, content, password) {
  if (decryptNote(content, password ?? note.password) === null) {
    fail(E.BAD_PARAM, 'content of an encrypted note must be encrypted with its password');
  }
}

function writableNotebook(store, user, id) {
  const nb = store.notebooks.get(id);
  const access = store.bookAccess(user, nb);
  if (!access) fail(E.NOT_FOUND, `no notebook ${id}`);
  if (access === 'ro') fail(E.READ_ONLY, `notebook ${id} is view only`);
  return nb;
}

function searchTerms(keyword) {
  const terms = [];
  const re = /"([^"]*)"|(\S+)/g;
  let m;
  while ((m = re.exec(keyword))) {
    const t = (m[1] !== undefined ? m[1] : m[2]).replace(/"/g, '').trim().toLowerCase();
    if (t) terms.push(t);
  }
  return terms;
}

function page(list, offset, limit) {
  if (offset < 0 || limit < 0) fail(E.BAD_PARAM, 'offset and limit must not be negative');
  return list.slice(offset, offset + limit);
}

function todoList(store, user) {
  return store.todos.get(user);
}

function findTodo(store, user, idParam) {
  if (!Array.isArray(idParam) || idParam.length !== 1 || typeof idParam[0] !== 'string') {
    fail(E.BAD_PARAM, 'object_id must be a list of one id');
  }
  const t = todoList(store, user).find((x) => x.object_id === idParam[0]);
  if (!t) fail(E.NOT_FOUND, `no to-do ${idParam[0]}`);
  return t;
}

const TODO_FIELDS = {
  title: (v) => is.str(v) && [...v].length <= 500,
  done: is.bool,
  star: is.bool,
  due_date: is.int,
  priority: (v) => [-1, 100, 200, 300].includes(v),
  reminder_offset: is.int,
  note_id: is.str,
  comment: (v) => is.str(v) && [...v].length <= 4000,
};

function aclOf(note) {
  if (!note.acl) note.acl = { enabled: true };
  return note.acl;
}

function requireSharingOn(note) {
  if (!note.acl || note.acl.enabled !== true) fail(E.NOT_SHARED, 'sharing of this note is not enabled');
}

function noteSetResult(note, withAttachment) {
  const r = { object_id: note.object_id, ver: note.ver, mtime: note.mtime };
  if (withAttachment) r.attachment = clone(note.attachment) || {};
  return r;
}

// ---------- the API table ----------

const API = {
  'SYNO.NoteStation.Notebook': {
    minVersion: 1, maxVersion: 2,
    methods: {
      list: { versions: [2], params: {}, run({ store, user }) {
        const books = [...store.notebooks.values()].filter((b) => store.bookAccess(user, b));
        return { notebooks: books.map((b) => store.notebookRecord(user, b)), total: books.length };
      } },
      create: { versions: [2], write: true, params: { title: 'str!', commit_msg: COMMIT }, run({ store, user }, p) {
        const nb = store.addNotebook(user, { title: p.title });
        return { object_id: nb.object_id, ctime: nb.ctime };
      } },
      set: { versions: [2], write: true, params: { object_id: 'str!', title: 'str!', commit_msg: COMMIT }, run({ store, user }, p) {
        const nb = writableNotebook(store, user, p.object_id);
        nb.title = p.title;
        nb.mtime = store.now();
        return {};
      } },
      delete: { versions: [2], write: true, params: { object_id: 'str!' }, run({ store, user }, p) {
        const nb = store.notebooks.get(p.object_id);
        const access = store.bookAccess(user, nb);
        if (!access) fail(E.NOT_FOUND, `no notebook ${p.object_id}`);
        if (access !== 'owner') fail(E.READ_ONLY, 'only the owner deletes a notebook');
        if (nb.preset) fail(E.PRESET_NOTEBOOK, 'the default notebook cannot be deleted');
        for (const n of store.notes.values()) {
          if (n.parent_id === nb.object_id && !n.recycle) {
            n.recycle = true;
            store.bump(n, { device: 'nas' }, user);
          }
        }
        store.notebooks.delete(nb.object_id);
        return {};
      } },
    },
  },

  'SYNO.NoteStation.Note': {
    minVersion: 1, maxVersion: 3,
    methods: {
      list: { versions: [3], params: { offset: 'int', limit: 'int', field: 'obj' }, run({ store, user }, p) {
        const all = [...store.notes.values()]
          .filter((n) => store.noteAccess(user, n))
          .sort((a, b) => b.mtime - a.mtime);
        const offset = p.offset ?? 0;
        const limit = p.limit ?? 50;
        const withAtt = !!(p.field && p.field.attachment === true);
        return {
          notes: page(all, offset, limit).map((n) => store.noteRecord(user, n, { attachment: withAtt })),
          offset,
          total: all.length,
        };
      } },
      get: { versions: [3], params: { object_id: 'str!', ver: 'str' }, run({ store, user }, p) {
        const note = store.visibleNote(user, p.object_id);
        if (p.ver === undefined || p.ver === note.ver) return store.noteRecord(user, note, { content: true });
        const v = note.versions.find((x) => x.version === p.ver);
        if (!v) fail(E.NOT_FOUND, `no version ${p.ver}`);
        return store.noteRecord(user, note, { content: true, snap: { ...v.snap, ver: v.version, mtime: v.mtime } });
      } },
      create: { versions: [3], write: true,
        params: { title: 'str!', parent_id: 'str!', encrypt: 'bool!', commit_msg: COMMIT, ctime: 'int', mtime: 'int', password: 'str', content: 'str' },
        run({ store, user }, p) {
          writableNotebook(store, user, p.parent_id);
          if (p.encrypt) {
            if (p.password === undefined || p.content === undefined) fail(E.BAD_PARAM, 'an encrypted note needs password and content');
            checkEncryptedContent(null, p.content, p.password);
          } else if (p.password !== undefined) {
            fail(E.BAD_PARAM, 'password is only for encrypted notes');
          }
          const note = store.addNote(user, {
            title: p.title, parent_id: p.parent_id, encrypt: p.encrypt, password: p.password,
            content: p.content ?? '', ctime: p.ctime, mtime: p.mtime ?? store.now(), commit_msg: p.commit_msg,
          });
          return { object_id: note.object_id, ver: note.ver, ctime: note.ctime, mtime: note.mtime };
        } },
      set: { versions: [3], write: true, upload: true,
        params: {
          object_id: 'str!', ver: 'str', check_conflict: 'bool', commit_msg: COMMIT, token: 'str',
          title: 'str', content: 'str', brief: 'str', parent_id: 'str', tag: 'list', mtime: 'int', attachment: 'list',
        },
        run(ctx, p) {
          return ctx.upload ? noteUpload(ctx, p) : noteSet(ctx, p);
        } },
      delete: { versions: [3], write: true, params: { object_id: 'str!', recycle: 'bool!' }, run({ store, user }, p) {
        const note = store.visibleNote(user, p.object_id, true);
        if (p.recycle) {
          note.recycle = true;
          store.bump(note, { device: 'nas' }, user);
        } else {
          if (note.owner !== user) fail(E.READ_ONLY, 'only the owner deletes a note for good');
          store.removeNote(note.object_id);
        }
        return {};
      } },
      restore: { versions: [3], write: true, params: { object_id: 'str!' }, run({ store, user }, p) {
        const note = store.visibleNote(user, p.object_id, true);
        note.recycle = false;
        if (!store.notebooks.has(note.parent_id)) {
          const def = store.defaultNotebook(note.owner);
          if (def) note.parent_id = def.object_id;
        }
        store.bump(note, { device: 'nas' }, user);
        return {};
      } },
      download: { versions: [3], raw: true,
        params: { object_id: 'str!', file_id: 'str!', format: 'str!', token: 'str', thumb: 'bool' },
        run({ store, user }, p) {
          if (p.format !== 'raw') fail(E.BAD_PARAM, 'format must be "raw"');
          const note = store.visibleNote(user, p.object_id);
          if (note.encrypt) store.checkToken(user, note, p.token);
          if (!note.attachment || !note.attachment[p.file_id]) fail(E.NOT_FOUND, `no file ${p.file_id}`);
          const f = store.files.get(`${note.object_id}/${p.file_id}`);
          if (p.thumb === true) {
            if (!f.thumb) fail(E.NOT_FOUND, 'no reduced image for this file');
            return { raw: f.thumb, contentType: f.thumbMime };
          }
          return { raw: f.data, contentType: f.mime, filename: note.attachment[p.file_id].name };
        } },
    },
  },

  'SYNO.NoteStation.Note.Encrypt': {
    minVersion: 1, maxVersion: 1,
    methods: {
      create: { versions: [1], write: true, params: { object_id: 'str!', password: 'str!', duration: 'int!' }, run({ store, user }, p) {
        const note = store.visibleNote(user, p.object_id);
        if (!note.encrypt) fail(E.BAD_PARAM, 'note is not encrypted');
        if (p.password !== note.password) fail(E.WRONG_NOTE_PASSWORD, 'wrong note password');
        if (p.duration <= 0) fail(E.BAD_PARAM, 'duration must be positive');
        return { token: store.newToken(user, note.object_id, p.duration) };
      } },
    },
  },

  'SYNO.NoteStation.Note.Version': {
    minVersion: 1, maxVersion: 2,
    methods: {
      list: { versions: [2], params: { object_id: 'str!', offset: 'int', limit: 'int' }, run({ store, user }, p) {
        const note = store.visibleNote(user, p.object_id);
        const offset = p.offset ?? 0;
        const limit = p.limit ?? 50;
        return {
          versions: page(note.versions, offset, limit).map((v) => ({
            version: v.version, mtime: v.mtime, author: v.author, commit_msg: clone(v.commit_msg),
          })),
          offset,
          total: note.versions.length,
        };
      } },
      restore: { versions: [2], write: true, params: { object_id: 'str!', ver: 'str!' }, run({ store, user }, p) {
        const note = store.visibleNote(user, p.object_id, true);
        const v = note.versions.find((x) => x.version === p.ver);
        if (!v) fail(E.NOT_FOUND, `no version ${p.ver}`);
        note.title = v.snap.title;
        note.content = v.snap.content;
        note.brief = v.snap.brief;
        note.mtime = store.now();
        store.bump(note, { device: 'nas', restore_from: p.ver }, user);
        return { ver: note.ver, title: note.title, brief: note.brief };
      } },
    },
  },

  'SYNO.NoteStation.Shortcut': {
    minVersion: 1, maxVersion: 1,
    methods: {
      list: { versions: [1], params: {}, run({ store, user }) {
        return { shortcuts: clone(store.shortcuts.get(user)) };
      } },
      set: { versions: [1], write: true, params: { object_id: 'str!' }, run({ store, user }, p) {
        const list = store.shortcuts.get(user);
        let category;
        if (store.notes.has(p.object_id) && store.noteAccess(user, store.notes.get(p.object_id))) category = 'note';
        else if (store.bookAccess(user, store.notebooks.get(p.object_id))) category = 'notebook';
        else fail(E.NOT_FOUND, `no note or notebook ${p.object_id}`);
        if (!list.some((s) => s.id === p.object_id)) list.push({ id: p.object_id, category });
        return {};
      } },
      delete: { versions: [1], write: true, params: { object_id: 'str!' }, run({ store, user }, p) {
        const list = store.shortcuts.get(user);
        const i = list.findIndex((s) => s.id === p.object_id);
        if (i < 0) fail(E.NOT_FOUND, `no shortcut ${p.object_id}`);
        list.splice(i, 1);
        return {};
      } },
    },
  },

  'SYNO.NoteStation.Tag': {
    minVersion: 1, maxVersion: 1,
    methods: {
      list: { versions: [1], params: {}, run({ store, user }) {
        const tags = [...ownTags(store, user)].map(([title, items]) => ({ tag_id: title, title, items }));
        return { tags, total: tags.length };
      } },
      set: { versions: [1], write: true, params: { tag_id: 'str!', title: 'str!' }, run({ store, user }, p) {
        if (!ownTags(store, user).has(p.tag_id)) fail(E.NOT_FOUND, `no tag ${p.tag_id}`);
        if (p.title.trim() === '') fail(E.BAD_PARAM, 'empty tag title');
        for (const n of store.notes.values()) {
          if (n.owner !== user || !n.tag.includes(p.tag_id)) continue;
          n.tag = [...new Set(n.tag.map((t) => (t === p.tag_id ? p.title : t)))];
          store.bump(n, { device: 'nas' }, user);
        }
        return {};
      } },
      delete: { versions: [1], write: true, params: { tag_id: 'str!' }, run({ store, user }, p) {
        if (!ownTags(store, user).has(p.tag_id)) fail(E.NOT_FOUND, `no tag ${p.tag_id}`);
        for (const n of store.notes.values()) {
          if (n.owner !== user || !n.tag.includes(p.tag_id)) continue;
          n.tag = n.tag.filter((t) => t !== p.tag_id);
          store.bump(n, { device: 'nas' }, user);
        }
        return {};
      } },
    },
  },

  'SYNO.NoteStation.Todo': {
    minVersion: 1, maxVersion: 2,
    methods: {
      list: { versions: [2], params: { field: 'obj', filter: 'obj', offset: 'int', limit: 'int' }, run({ store, user }, p) {
        const all = todoList(store, user);
        if (p.filter !== undefined) {
          if (!is.str(p.filter.parent_id) || Object.keys(p.filter).length !== 1) fail(E.BAD_PARAM, 'filter takes parent_id');
          return { todos: clone(all.filter((t) => t.parent_id === p.filter.parent_id)) };
        }
        const withItems = !!(p.field && p.field.items === true);
        const todos = all.filter((t) => t.parent_id === '').map((t) => {
          const r = clone(t);
          if (withItems) r.items = all.filter((s) => s.parent_id === t.object_id).map((s) => s.object_id);
          return r;
        });
        return { todos, total: todos.length };
      } },
      create: { versions: [2], write: true, params: { title: 'str!', parent_id: 'str' }, run({ store, user }, p) {
        if (!TODO_FIELDS.title(p.title)) fail(E.BAD_PARAM, 'title too long');
        if (p.parent_id !== undefined && p.parent_id !== '') {
          const parent = todoList(store, user).find((t) => t.object_id === p.parent_id);
          if (!parent) fail(E.NOT_FOUND, `no to-do ${p.parent_id}`);
          if (parent.parent_id !== '') fail(E.BAD_PARAM, 'a sub-task cannot have sub-tasks');
        }
        return clone(store.addTodo(user, { title: p.title, parent_id: p.parent_id }));
      } },
      set: { versions: [2], write: true,
        params: { object_id: 'list!', title: 'any', done: 'any', star: 'any', due_date: 'any', priority: 'any', reminder_offset: 'any', note_id: 'any', comment: 'any' },
        run({ store, user }, p) {
          const t = findTodo(store, user, p.object_id);
          const changes = Object.keys(p).filter((k) => k !== 'object_id');
          if (changes.length === 0) fail(E.BAD_PARAM, 'nothing to change');
          for (const k of changes) if (!TODO_FIELDS[k](p[k])) fail(E.BAD_PARAM, `bad ${k}`);
          for (const k of changes) t[k] = p[k];
          t.mtime = store.now();
          return {};
        } },
      delete: { versions: [1], write: true, params: { object_id: 'list!' }, run({ store, user }, p) {
        const t = findTodo(store, user, p.object_id);
        const list = todoList(store, user);
        for (let i = list.length - 1; i >= 0; i--) {
          if (list[i].object_id === t.object_id || list[i].parent_id === t.object_id) list.splice(i, 1);
        }
        return {};
      } },
    },
  },

  'SYNO.NoteStation.FTS': {
    minVersion: 1, maxVersion: 1,
    methods: {
      search: { versions: [1], params: { keyword: 'str!', offset: 'int', limit: 'int' }, run({ store, user }, p) {
        const terms = searchTerms(p.keyword);
        if (terms.length === 0) fail(E.BAD_PARAM, 'empty keyword');
        const hits = [];
        for (const n of store.notes.values()) {
          if (!store.noteAccess(user, n)) continue;
          const text = (n.title + ' ' + (n.encrypt ? '' : briefOf(n.content) + ' ' + n.content.replace(/<[^>]*>/g, ' '))).toLowerCase();
          if (terms.every((t) => text.includes(t))) hits.push({ object_id: n.object_id, title: n.title });
        }
        return { matches: page(hits, p.offset ?? 0, p.limit ?? 50), total: hits.length };
      } },
    },
  },

  'SYNO.NoteStation.Shard.Link': {
    minVersion: 1, maxVersion: 1, sharing: true,
    methods: {
      get: { versions: [1], params: { object_id: 'str!', mode: 'str!' }, run({ store, user, origin }, p) {
        if (p.mode !== 'public') fail(E.BAD_PARAM, 'mode must be "public"');
        const note = store.visibleNote(user, p.object_id);
        if (!store.links.has(note.object_id)) store.links.set(note.object_id, require('node:crypto').randomBytes(8).toString('hex'));
        return { url: `${origin}/ns/sharing/${store.links.get(note.object_id)}` };
      } },
    },
  },

  'SYNO.NoteStation.Share.Priv': {
    minVersion: 1, maxVersion: 2, sharing: true,
    methods: {
      list: { versions: [2], params: {}, run({ store, user }) {
        const list = [];
        for (const u of store.users.values()) if (u.name !== user) list.push({ name: u.name, type: 'user', id: u.uid });
        for (const g of store.groups.values()) list.push({ name: g.name, type: 'group', id: g.gid });
        return { list, total: list.length };
      } },
    },
  },

  'SYNO.NoteStation.Permission': {
    minVersion: 1, maxVersion: 1, sharing: true,
    methods: {
      set: { versions: [1], write: true, params: { object_id: 'str!', enabled: 'bool!' }, run({ store, user }, p) {
        const note = store.visibleNote(user, p.object_id, true);
        aclOf(note).enabled = p.enabled;
        return {};
      } },
    },
  },

  'SYNO.NoteStation.Permission.Public': {
    minVersion: 1, maxVersion: 1, sharing: true,
    methods: {
      set: { versions: [1], write: true, params: { object_id: 'str!', perm: 'str!' }, run({ store, user }, p) {
        const note = store.visibleNote(user, p.object_id, true);
        if (!['ro', 'rw'].includes(p.perm)) fail(E.BAD_PARAM, 'perm must be "ro" or "rw"');
        requireSharingOn(note);
        note.acl.public = { perm: p.perm };
        return {};
      } },
      delete: { versions: [1], write: true, params: { object_id: 'str!' }, run({ store, user }, p) {
        const note = store.visibleNote(user, p.object_id, true);
        requireSharingOn(note);
        delete note.acl.public;
        return {};
      } },
    },
  },

  'SYNO.NoteStation.Permission.User': {
    minVersion: 1, maxVersion: 1, sharing: true,
    methods: {
      set: { versions: [1], write: true, params: { object_id: 'str!', username: 'str!', perm: 'str!' }, run({ store, user }, p) {
        const note = store.visibleNote(user, p.object_id, true);
        if (!['ro', 'rw'].includes(p.perm)) fail(E.BAD_PARAM, 'perm must be "ro" or "rw"');
        const u = store.users.get(p.username);
        if (!u) fail(E.NOT_FOUND, `no user ${p.username}`);
        requireSharingOn(note);
        if (!note.acl.dsm_user) note.acl.dsm_user = {};
        note.acl.dsm_user[String(u.uid)] = { name: u.name, perm: p.perm };
        return {};
      } },
      delete: { versions: [1], write: true, params: { object_id: 'str!', username: 'str!', uid: 'int!' }, run({ store, user }, p) {
        const note = store.visibleNote(user, p.object_id, true);
        requireSharingOn(note);
        const entry = note.acl.dsm_user && note.acl.dsm_user[String(p.uid)];
        if (!entry || entry.name !== p.username) fail(E.NOT_FOUND, `user ${p.username} (${p.uid}) is not on this note`);
        delete note.acl.dsm_user[String(p.uid)];
        return {};
      } },
    },
  },

  'SYNO.NoteStation.Permission.Group': {
    minVersion: 1, maxVersion: 1, sharing: true,
    methods: {
      set: { versions: [1], write: true, params: { object_id: 'str!', groupname: 'str!', perm: 'str!' }, run({ store, user }, p) {
        const note = store.visibleNote(user, p.object_id, true);
        if (!['ro', 'rw'].includes(p.perm)) fail(E.BAD_PARAM, 'perm must be "ro" or "rw"');
        const g = store.groups.get(p.groupname);
        if (!g) fail(E.NOT_FOUND, `no group ${p.groupname}`);
        requireSharingOn(note);
        if (!note.acl.dsm_group) note.acl.dsm_group = {};
        note.acl.dsm_group[String(g.gid)] = { name: g.name, perm: p.perm };
        return {};
      } },
      delete: { versions: [1], write: true, params: { object_id: 'str!', groupname: 'str!', gid: 'int!' }, run({ store, user }, p) {
        const note = store.visibleNote(user, p.object_id, true);
        requireSharingOn(note);
        const entry = note.acl.dsm_group && note.acl.dsm_group[String(p.gid)];
        if (!entry || entry.name !== p.groupname) fail(E.NOT_FOUND, `group ${p.groupname} (${p.gid}) is not on this note`);
        delete note.acl.dsm_group[String(p.gid)];
        return {};
      } },
    },
  },
};

// ---------- Note set, plain and multipart ----------

function conflictCheck(note, p) {
  if (p.check_conflict === true) {
    if (p.ver === undefined) fail(E.BAD_PARAM, 'check_conflict needs ver');
    if (p.ver !== note.ver) fail(E.CONFLICT, `note is at ${note.ver}, not ${p.ver}`);
  }
}

function noteSet({ store, user }, p) {
  const note = store.visibleNote(user, p.object_id, true);
  const changes = ['title', 'content', 'brief', 'parent_id', 'tag', 'mtime', 'attachment'].filter((k) => p[k] !== undefined);
  if (changes.length === 0) fail(E.BAD_PARAM, 'nothing to change');
  // Checked before anything changes, so a refused write leaves the note as it was.
  if (p.parent_id !== undefined) writableNotebook(store, user, p.parent_id);
  if (p.brief !== undefined) checkBrief(p.brief);
  if (p.tag !== undefined) checkTagList(p.tag);
  let removals = [];
  if (p.attachment !== undefined) {
    removals = p.attachment.map((a) => {
      if (!is.obj(a) || a.action !== 'delete' || !is.str(a.file_id)) fail(E.BAD_PARAM, 'attachment entries are {action:"delete",file_id}');
      if (!note.attachment || !note.attachment[a.file_id]) fail(E.NOT_FOUND, `no file ${a.file_id}`);
      return a.file_id;
    });
  }
  if (note.encrypt) {
    if (p.content !== undefined || p.attachment !== undefined) store.checkToken(user, note, p.token);
    if (p.content !== undefined) checkEncryptedContent(note, p.content);
    if (p.tag !== undefined) fail(E.BAD_PARAM, 'encrypted notes take no tags');
    if (p.brief !== undefined && p.brief !== '') fail(E.BAD_PARAM, 'encrypted notes have an empty brief');
  } else if (p.token !== undefined) {
    fail(E.BAD_PARAM, 'token is only for encrypted notes');
  }
  conflictCheck(note, p);

  if (p.title !== undefined) note.title = p.title;
  if (p.content !== undefined) {
    note.content = p.content;
    if (p.brief === undefined) note.brief = note.encrypt ? '' : briefOf(p.content);
  }
  if (p.brief !== undefined) note.brief = p.brief;
  if (p.parent_id !== undefined) note.parent_id = p.parent_id;
  if (p.tag !== undefined) note.tag = checkTagList(p.tag);
  for (const id of removals) {
    delete note.attachment[id];
    store.files.delete(`${note.object_id}/${id}`);
  }
  note.mtime = p.mtime !== undefined ? p.mtime : store.now();
  store.bump(note, p.commit_msg, user, note.mtime);
  return { data: [noteSetResult(note, removals.length > 0)] };
}

function noteUpload({ store, user, files, listReply }, p) {
  const note = store.visibleNote(user, p.object_id, true);
  const extra = ['title', 'content', 'brief', 'parent_id', 'tag', 'mtime'].filter((k) => p[k] !== undefined);
  if (extra.length) fail(E.BAD_PARAM, `an upload does not also change ${extra.join(', ')}`);
  if (p.check_conflict !== true || p.ver === undefined) fail(E.BAD_PARAM, 'an upload carries ver and check_conflict');
  if (!Array.isArray(p.attachment)) fail(E.BAD_PARAM, 'attachment descriptors missing');
  if (note.encrypt) store.checkToken(user, note, p.token);
  else if (p.token !== undefined) fail(E.BAD_PARAM, 'token is only for encrypted notes');
  if (files.length !== p.attachment.length) fail(E.BAD_PARAM, `${files.length} file parts for ${p.attachment.length} descriptors`);
  p.attachment.forEach((d, i) => {
    const f = files[i];
    if (f.name !== `file${i}`) fail(E.BAD_PARAM, `file part ${i} is named ${f.name}`);
    if (!is.obj(d) || d.action !== 'create' || d.format !== 'raw' || !is.str(d.name) || d.rotate !== true) {
      fail(E.BAD_PARAM, `descriptor ${i} is not {action:"create",format:"raw",name,rotate:true}`);
    }
    const extra = Object.keys(d).filter((k) => !['action', 'format', 'name', 'ref', 'rotate'].includes(k));
    if (extra.length) fail(E.BAD_PARAM, `descriptor ${i} has unknown members ${extra.join(', ')}`);
    if (d.ref !== undefined && !is.str(d.ref)) fail(E.BAD_PARAM, `descriptor ${i} has a ref that is not text`);
    if (f.filename !== d.name) fail(E.BAD_PARAM, `file part ${i} is called ${f.filename}, descriptor says ${d.name}`);
  });
  conflictCheck(note, p);
  p.attachment.forEach((d, i) => {
    store.addFile(note, { name: d.name, data: Buffer.from(files[i].data), ref: d.ref });
  });
  note.mtime = store.now();
  store.bump(note, p.commit_msg, user, note.mtime);
  const result = [noteSetResult(note, true)];
  return listReply ? result : { data: result };
}

module.exports = { API, searchTerms, isPhotoName };
