// A small Note Station in the page, for the editor and saving tests: it answers
// the `api` command like the NAS does (versions, the conflict check, error
// texts), keeps the offline copy in memory, and lets a test hold or fail calls.
(() => {
  const fake = {
    notes: new Map(),
    books: [{ object_id: 'book-1', title: '', preset: true }, { object_id: 'book-2', title: 'Work' }],
    cache: new Map(),
    /** Every Note Station call: { api, method, params }. */
    log: [],
    /** Held calls wait here until release(). */
    held: [],
    hold: null, // (call) => boolean
    fail: null, // (call) => error text or null
    opened: [],
    verCount: 100,
    idCount: 0,
    nextVer() { return `v${++this.verCount}`; },
    put(note) {
      this.notes.set(note.object_id, { ver: 'v1', parent_id: 'book-1', encrypt: false, recycle: false, tag: [], title: '', content: '', ...note });
    },
    release() {
      const held = this.held;
      this.held = [];
      for (const go of held) go();
    },
    calls(method, api = 'SYNO.NoteStation.Note') {
      return this.log.filter((c) => c.method === method && c.api === api);
    },
    async api({ api, method, params }) {
      const call = { api, method, params: JSON.parse(JSON.stringify(params ?? {})) };
      this.log.push(call);
      if (this.hold?.(call)) await new Promise((r) => this.held.push(r));
      const failure = this.fail?.(call);
      if (failure) throw failure;
      return this.answer(api.replace('SYNO.NoteStation.', ''), method, call.params);
    },
    answer(api, method, p) {
      const note = () => {
        const n = this.notes.get(p.object_id);
        if (!n) throw 'DSM error 1001';
        return n;
      };
      const key = `${api}.${method}`;
      switch (key) {
        case 'Note.list':
          return { notes: [...this.notes.values()].map(({ content, ...rest }) => structuredClone(rest)) };
        case 'Note.get':
          return structuredClone(note());
        case 'Note.create': {
          const id = `n${++this.idCount}`;
          this.put({ object_id: id, title: p.title, parent_id: p.parent_id, ver: this.nextVer() });
          return { object_id: id, ver: this.notes.get(id).ver };
        }
        case 'Note.set': {
          const n = note();
          if (p.check_conflict && p.ver !== n.ver) throw 'DSM error 1064';
          for (const k of ['title', 'content', 'brief', 'parent_id', 'tag']) if (p[k] !== undefined) n[k] = p[k];
          n.ver = this.nextVer();
          return { data: [{ ver: n.ver }] };
        }
        case 'Note.delete': {
          const n = note();
          if (p.recycle) n.recycle = true;
          else this.notes.delete(p.object_id);
          n.ver = this.nextVer();
          return {};
        }
        case 'Note.Encrypt.create':
          return { token: `token-${p.object_id}` };
        case 'Notebook.list':
          return { notebooks: structuredClone(this.books) };
        case 'Shortcut.list':
          return { shortcuts: [] };
        case 'Shortcut.set': case 'Shortcut.delete':
          return {};
        case 'Tag.list':
          return { tags: [] };
        case 'Todo.list':
          return { todos: [] };
        default:
          throw `DSM error 103 (${key})`;
      }
    },
  };
  window.__fake = fake;
})();
