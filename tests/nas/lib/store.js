'use strict';
// The NAS's data: DSM users and groups, and each user's Note Station content.
// Notes keep every version they had; files keep their bytes and, for photos,
// a reduced variant.

const crypto = require('node:crypto');
const { E, fail } = require('./errors');
const { FIXED_THUMB } = require('./media');

const IMAGE_TYPES = {
  jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', gif: 'image/gif',
  webp: 'image/webp', heic: 'image/heic',
};
const OTHER_TYPES = {
  pdf: 'application/pdf', txt: 'text/plain', html: 'text/html', json: 'application/json',
  zip: 'application/zip', mp3: 'audio/mpeg', mp4: 'video/mp4', svg: 'image/svg+xml',
};

function mimeOf(name) {
  const ext = String(name).toLowerCase().split('.').pop();
  return IMAGE_TYPES[ext] || OTHER_TYPES[ext] || 'application/octet-stream';
}

function isPhotoName(name) {
  const ext = String(name).toLowerCase().split('.').pop();
  return Object.prototype.hasOwnProperty.call(IMAGE_TYPES, ext);
}

function briefOf(html) {
  return String(html)
    .replace(/<[^>]*>/g, ' ')
    .replace(/&nbsp;/g, ' ')
    .replace(/&amp;/g, '&')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, 200);
}

function clone(v) {
  return v === undefined ? undefined : JSON.parse(JSON.stringify(v));
}

class Store {
  constructor(clock) {
    this.clock = clock;
    this.clear();
  }

  clear() {
    this.users = new Map(); // name -> user
    this.groups = new Map(); // name -> { name, gid, members }
    this.notebooks = new Map();
    this.notes = new Map();
    this.files = new Map(); // `${noteId}/${fileId}` -> { data, mime, thumb, thumbMime }
    this.shortcuts = new Map(); // user -> [{ id, category }]
    this.todos = new Map(); // user -> [records]; sub-tasks have parent_id
    this.tokens = new Map(); // Note.Encrypt token -> { noteId, user, expires }
    this.links = new Map(); // note id -> public link key
    this.counter = 0;
    this.verStem = crypto.randomBytes(3).toString('hex');
  }

  now() {
    return this.clock();
  }

  newId(prefix) {
    this.counter++;
    return `${prefix}${this.verStem}${this.counter.toString(36).padStart(4, '0')}`;
  }

  // Opaque and never repeated within a run: a per-store random stem and a counter.
  newVer() {
    this.counter++;
    return `${this.verStem}${this.counter.toString(36).padStart(4, '0')}`;
  }

  // ---------- users ----------

  addUser(u) {
    const user = {
      name: u.name,
      uid: u.uid,
      password: u.password,
      displayName: u.displayName || u.name,
      otp: u.otp || null, // the two-step code this account accepts, or null
      devices: new Set(u.devices || []),
      disabled: !!u.disabled,
      refuse: u.refuse || null, // a login refusal code answered for every attempt
    };
    this.users.set(user.name, user);
    if (!this.shortcuts.has(user.name)) this.shortcuts.set(user.name, []);
    if (!this.todos.has(user.name)) this.todos.set(user.name, []);
    return user;
  }

  userByUid(uid) {
    for (const u of this.users.values()) if (u.uid === uid) return u;
    return null;
  }

  addGroup(name, gid, members = []) {
    this.groups.set(name, { name, gid, members });
  }

  // ---------- notebooks ----------

  addNotebook(owner, nb) {
    const now = this.now();
    const rec = {
      object_id: nb.object_id || this.newId('b'),
      title: nb.title || '',
      preset: !!nb.preset,
      ctime: nb.ctime ?? now,
      mtime: nb.mtime ?? now,
      owner,
      shared: nb.shared || {}, // user name -> "ro" | "rw"
    };
    this.notebooks.set(rec.object_id, rec);
    return rec;
  }

  // The caller's access to a notebook: "owner", "ro", "rw" or null (not visible).
  bookAccess(user, nb) {
    if (!nb) return null;
    if (nb.owner === user) return 'owner';
    return nb.shared[user] || null;
  }

  defaultNotebook(user) {
    const own = [...this.notebooks.values()].filter((b) => b.owner === user);
    return own.find((b) => b.preset) || own[0] || null;
  }

  notebookRecord(user, nb) {
    const r = {
      object_id: nb.object_id,
      title: nb.title,
      preset: nb.preset,
      ctime: nb.ctime,
      mtime: nb.mtime,
      category: 'notebook',
    };
    if (nb.owner !== user) {
      r.perm = nb.shared[user];
      r.owner = { display_name: this.users.get(nb.owner)?.displayName || nb.owner, uid: this.users.get(nb.owner)?.uid };
    }
    return r;
  }

  // ---------- notes ----------

  // Adds a note as its owner wrote it; opts.versions makes earlier versions first.
  addNote(owner, n) {
    const now = this.now();
    const note = {
      object_id: n.object_id || this.newId('n'),
      owner,
      parent_id: n.parent_id,
      title: n.title ?? '',
      content: n.content ?? '',
      brief: n.brief ?? (n.encrypt ? '' : briefOf(n.content ?? '')),
      encrypt: !!n.encrypt,
      password: n.password ?? null,
      recycle: !!n.recycle,
      ver: '',
      ctime: n.ctime ?? now,
      mtime: n.mtime ?? n.ctime ?? now,
      tag: n.tag ? [...n.tag] : [],
      attachment: null,
      acl: n.acl ? clone(n.acl) : undefined,
      versions: [],
    };
    this.notes.set(note.object_id, note);
    this.bump(note, n.commit_msg || { device: 'desktop', listable: false }, owner, note.mtime, true);
    return note;
  }

  snapshot(note) {
    return {
      title: note.title, content: note.content, brief: note.brief, tag: [...note.tag],
      parent_id: note.parent_id, attachment: clone(note.attachment),
    };
  }

  // Records a write: a new ver and a kept version.
  bump(note, commitMsg, author, mtime = this.now(), first = false) {
    note.ver = this.newVer();
    const msg = { ...(commitMsg || {}) };
    if (first) msg.first_version = true;
    note.versions.unshift({
      version: note.ver,
      mtime,
      author: this.users.get(author)?.displayName || author,
      commit_msg: msg,
      snap: this.snapshot(note),
    });
    return note.ver;
  }

  noteAccess(user, note) {
    if (!note) return null;
    if (note.owner === user) return 'owner';
    const nb = this.notebooks.get(note.parent_id);
    if (nb && nb.shared[user]) return nb.shared[user];
    const u = this.users.get(user);
    const entry = u && note.acl && note.acl.enabled !== false && note.acl.dsm_user && note.acl.dsm_user[String(u.uid)];
    return entry ? entry.perm : null;
  }

  // Finds a note the caller can see; with write set, one the caller may change.
  visibleNote(user, id, write = false) {
    const note = this.notes.get(id);
    const access = this.noteAccess(user, note);
    if (!access) fail(E.NOT_FOUND, `no note ${id}`);
    if (write && access === 'ro') fail(E.READ_ONLY, `note ${id} is view only`);
    return note;
  }

  noteRecord(user, note, { content = false, attachment = true, snap = null } = {}) {
    const s = snap || note;
    const r = {
      object_id: note.object_id,
      title: s.title,
      parent_id: s.parent_id,
      brief: s.brief,
      encrypt: note.encrypt,
      recycle: note.recycle,
      ver: snap ? snap.ver : note.ver,
      ctime: note.ctime,
      mtime: snap ? snap.mtime : note.mtime,
      tag: [...s.tag],
      category: 'note',
      source_url: '',
    };
    if (content) r.content = s.content;
    if (attachment) r.attachment = clone(s.attachment);
    const access = this.noteAccess(user, note);
    if (access && access !== 'owner') {
      r.perm = access;
      const o = this.users.get(note.owner);
      r.owner = { display_name: o ? o.displayName : note.owner, uid: o ? o.uid : 0 };
    }
    if (note.acl) r.acl = clone(note.acl);
    return r;
  }

  addFile(note, { name, data, ref, thumb, fileId }) {
    const id = fileId || this.newId('f');
    const photo = isPhotoName(name);
    const mime = mimeOf(name);
    const rec = { name, type: photo ? 'image' : 'binary', size: data.length };
    if (ref !== undefined) rec.ref = ref;
    if (!note.attachment) note.attachment = {};
    note.attachment[id] = rec;
    this.files.set(`${note.object_id}/${id}`, {
      data,
      mime,
      thumb: photo ? (thumb ? thumb.data : FIXED_THUMB) : null,
      thumbMime: photo ? (thumb ? thumb.mime : 'image/png') : null,
    });
    return id;
  }

  removeNote(id) {
    const note = this.notes.get(id);
    if (!note) return;
    for (const key of [...this.files.keys()]) if (key.startsWith(id + '/')) this.files.delete(key);
    this.notes.delete(id);
    for (const list of this.shortcuts.values()) {
      for (let i = list.length - 1; i >= 0; i--) if (list[i].id === id) list.splice(i, 1);
    }
  }

  // ---------- to-dos ----------

  addTodo(user, t) {
    const rec = {
      object_id: t.object_id || this.newId('t'),
      title: t.title || '',
      done: !!t.done,
      star: !!t.star,
      due_date: t.due_date ?? -1,
      priority: t.priority ?? -1,
      reminder_offset: t.reminder_offset ?? -1,
      note_id: t.note_id || '',
      comment: t.comment || '',
      parent_id: t.parent_id || '',
      ctime: t.ctime ?? this.now(),
      mtime: t.mtime ?? this.now(),
    };
    this.todos.get(user).push(rec);
    return rec;
  }

  // ---------- tokens ----------

  newToken(user, noteId, duration) {
    const token = crypto.randomBytes(16).toString('hex');
    this.tokens.set(token, { user, noteId, expires: this.now() + duration });
    return token;
  }

  checkToken(user, note, token) {
    if (typeof token !== 'string') fail(E.TOKEN_NEEDED, 'encrypted note needs a token');
    const t = this.tokens.get(token);
    if (!t || t.user !== user || t.noteId !== note.object_id) fail(E.TOKEN_NEEDED, 'unknown token');
    if (this.now() >= t.expires) fail(E.TOKEN_NEEDED, 'token expired');
  }
}

module.exports = { Store, briefOf, mimeOf, isPhotoName, clone };
