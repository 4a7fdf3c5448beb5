// A small Note Station held in the page, for interface tests that need more than
// one fixed answer: it keeps notes, tags and to-dos, logs every call, and lets a
// test make a method fail or hold its answer until released.
// Loaded with page.addInitScript; the stand-in's `api` handler calls window.__ns.api.
(() => {
  const clone = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
  const fail = (text) => { throw text; };
  let verN = 100;
  const nextVer = () => `v${++verN}`;
  const ns = {
    notes: [], notebooks: [], todos: [], subs: [], shortcuts: [], versions: {}, principals: [],
    /** Every call: { key: "Note.set", params, post }. */
    log: [],
    /** key → error text: the next call of that key fails with it (a function decides per call). */
    fail: {},
    /** key → list of pending releases while a key is held. */
    held: {},
    hold(key) { this.held[key] = this.held[key] ?? []; },
    release(key, order) {
      const waiting = [...(this.held[key] ?? [])];
      if (order === 'reverse') waiting.reverse();
      delete this.held[key];
      for (const go of waiting) go();
    },
    calls(key) { return this.log.filter((c) => c.key === key); },
    note(id) { return this.notes.find((n) => n.object_id === id) ?? fail('DSM error 1001'); },
    tagList() {
      const tags = new Map();
      for (const n of this.notes) for (const t of n.tag ?? []) {
        if (!tags.has(t)) tags.set(t, []);
        tags.get(t).push(n.object_id);
      }
      return [...tags].map(([title, items]) => ({ tag_id: title, title, items }));
    },
    async api({ api, version, method, params = {}, post }) {
      const key = `${api.replace('SYNO.NoteStation.', '')}.${method}`;
      this.log.push({ key, version, params: clone(params), post });
      if (this.held[key]) await new Promise((go) => this.held[key].push(go));
      const f = this.fail[key];
      if (f) {
        const text = typeof f === 'function' ? f(params) : f;
        if (typeof f !== 'function') delete this.fail[key];
        if (text) throw text;
      }
      const run = this.methods[key];
      if (!run) throw `DSM error 103 (${key})`;
      return clone(run.call(this, params));
    },
    methods: {
      'Notebook.list'() { return { notebooks: this.notebooks }; },
      'Note.list'() { return { notes: this.notes.map(({ content, ...rest }) => rest) }; },
      'Note.get'(p) {
        const n = this.note(p.object_id);
        if (p.ver !== undefined && p.ver !== n.ver) {
          const v = (this.versions[n.object_id] ?? []).find((x) => x.version === p.ver) ?? fail('DSM error 1001');
          return { ...n, ...v.snap, ver: v.version };
        }
        return n;
      },
      'Note.set'(p) {
        const n = this.note(p.object_id);
        if (p.check_conflict && p.ver !== n.ver) fail('DSM error 1064');
        for (const k of ['title', 'content', 'brief', 'parent_id', 'tag']) if (p[k] !== undefined) n[k] = clone(p[k]);
        let attachment;
        if (p.attachment) {
          for (const a of p.attachment) delete n.attachment[a.file_id];
          attachment = n.attachment;
        }
        n.ver = nextVer();
        return { data: [{ object_id: n.object_id, ver: n.ver, ...(attachment ? { attachment } : {}) }] };
      },
      'Note.create'(p) {
        const n = { object_id: `made-${this.notes.length}`, title: p.title, parent_id: p.parent_id, encrypt: !!p.encrypt, content: p.content ?? '', ver: nextVer(), tag: [] };
        this.notes.unshift(n);
        return { object_id: n.object_id, ver: n.ver };
      },
      'Note.delete'(p) {
        const n = this.note(p.object_id);
        if (p.recycle) { n.recycle = true; n.ver = nextVer(); } else this.notes = this.notes.filter((x) => x !== n);
        return {};
      },
      'Note.restore'(p) {
        const n = this.note(p.object_id);
        n.recycle = false;
        if (!this.notebooks.some((b) => b.object_id === n.parent_id)) n.parent_id = (this.notebooks.find((b) => b.preset) ?? this.notebooks[0]).object_id;
        n.ver = nextVer();
        return {};
      },
      'Shortcut.list'() { return { shortcuts: this.shortcuts }; },
      'Tag.list'() { return { tags: this.tagList() }; },
      'Tag.set'(p) {
        for (const n of this.notes) if (n.tag?.includes(p.tag_id)) { n.tag = [...new Set(n.tag.map((t) => (t === p.tag_id ? p.title : t)))]; n.ver = nextVer(); }
        return {};
      },
      'Tag.delete'(p) {
        for (const n of this.notes) if (n.tag?.includes(p.tag_id)) { n.tag = n.tag.filter((t) => t !== p.tag_id); n.ver = nextVer(); }
        return {};
      },
      'Todo.list'(p) {
        if (p.filter) return { todos: this.subs.filter((s) => s.parent_id === p.filter.parent_id) };
        return { todos: this.todos.map((t) => ({ ...t, items: this.subs.filter((s) => s.parent_id === t.object_id).map((s) => s.object_id) })) };
      },
      'Todo.create'(p) {
        const t = { object_id: `todo-made-${this.todos.length + this.subs.length}`, title: p.title, done: false, star: false, due_date: -1, priority: -1, reminder_offset: -1, note_id: '', comment: '', parent_id: p.parent_id ?? '' };
        (p.parent_id ? this.subs : this.todos).push(t);
        return t;
      },
      'Todo.set'(p) {
        const t = [...this.todos, ...this.subs].find((x) => x.object_id === p.object_id[0]) ?? fail('DSM error 1001');
        Object.assign(t, Object.fromEntries(Object.entries(p).filter(([k]) => k !== 'object_id')));
        return {};
      },
      'Todo.delete'(p) {
        const id = p.object_id[0];
        this.todos = this.todos.filter((t) => t.object_id !== id);
        this.subs = this.subs.filter((t) => t.object_id !== id && t.parent_id !== id);
        return {};
      },
      'FTS.search'() { return { matches: [] }; },
      'Note.Version.list'(p) {
        const all = this.versions[p.object_id] ?? [];
        return { versions: all.slice(p.offset, p.offset + p.limit).map(({ snap, ...v }) => v), total: all.length };
      },
      'Note.Version.restore'(p) {
        const n = this.note(p.object_id);
        const v = (this.versions[n.object_id] ?? []).find((x) => x.version === p.ver) ?? fail('DSM error 1001');
        Object.assign(n, v.snap);
        n.ver = nextVer();
        return { ver: n.ver, title: n.title, brief: n.brief };
      },
      'Shard.Link.get'(p) { return { url: `${this.linkBase ?? 'https://nas.example.com'}/ns/sharing/${p.object_id}` }; },
      'Share.Priv.list'() { return { list: this.principals }; },
      'Permission.set'(p) { const n = this.note(p.object_id); n.acl = { ...(n.acl ?? {}), enabled: p.enabled }; return {}; },
      'Permission.Public.set'(p) { this.note(p.object_id).acl.public = { perm: p.perm }; return {}; },
      'Permission.Public.delete'(p) { delete this.note(p.object_id).acl.public; return {}; },
      'Permission.User.set'(p) {
        const n = this.note(p.object_id);
        const u = this.principals.find((x) => x.name === p.username);
        n.acl.dsm_user = { ...(n.acl.dsm_user ?? {}), [String(u?.id ?? 1)]: { name: p.username, perm: p.perm } };
        return {};
      },
      'Permission.User.delete'(p) { delete this.note(p.object_id).acl.dsm_user[String(p.uid)]; return {}; },
      'Permission.Group.set'(p) {
        const n = this.note(p.object_id);
        const g = this.principals.find((x) => x.name === p.groupname);
        n.acl.dsm_group = { ...(n.acl.dsm_group ?? {}), [String(g?.id ?? 1)]: { name: p.groupname, perm: p.perm } };
        return {};
      },
      'Permission.Group.delete'(p) { delete this.note(p.object_id).acl.dsm_group[String(p.gid)]; return {}; },
    },
  };
  window.__ns = ns;
})();
