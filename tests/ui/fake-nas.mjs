// A Note Station account in the page, behind the bridge stand-in: the list and
// note calls answer from `window.__fake`, the offline copy is a map, and any
// call can be held back until the test lets it go. For the list, offline-copy
// and refresh tests.
import { openUi } from './harness.mjs';

const handlers = {
  accounts_load: () => [],
  accounts_save: () => null,
  lock_check: () => false,
  use_account: (a) => { window.__fake.use(a.user); return null; },
  login: (a) => window.__fake.login(a),
  cache_get: (a) => window.__fake.cacheGet(a.name),
  cache_put: (a) => window.__fake.cachePut(a.name, a.text),
  cache_size: () => window.__fake.size,
  cache_clear: () => { window.__fake.cache.clear(); return null; },
  disk_space: () => window.__fake.disk,
  attachment: () => 'data:,',
  api: (a) => window.__fake.api(a),
};

// Runs in the page before the interface loads.
function install() {
  /** @type {Record<string, {promise: Promise<void>, release: () => void}[]>} */
  const holds = {};
  const fake = {
    books: [], notes: [], contents: {}, shortcuts: [], tags: [], todos: [],
    cache: new Map(), puts: [], size: 0, disk: null, log: [], fail: {},
    verCounter: 100,
    // Several accounts: `accounts[user]` holds that user's lists and `caches[user]` their copy.
    accounts: null, caches: {}, user: null,
    use(user) {
      if (!fake.accounts) return;
      fake.user = user;
      fake.cache = (fake.caches[user] ||= new Map());
    },
    async login(a) {
      fake.use(a.user);
      await fake.wait('login');
      return null;
    },
    data() {
      return (fake.accounts && fake.accounts[fake.user]) || fake;
    },
    hold(key) {
      let release;
      const promise = new Promise((r) => { release = r; });
      (holds[key] ||= []).push({ promise, release });
    },
    release(key) {
      for (const h of holds[key] || []) h.release();
      delete holds[key];
    },
    // The next call of `key` waits for the oldest hold not yet taken.
    async wait(key) {
      const h = (holds[key] || []).find((x) => !x.taken);
      if (!h) return;
      h.taken = true;
      await h.promise;
    },
    cacheGet(name) {
      return fake.cache.has(name) ? fake.cache.get(name) : null;
    },
    cachePut(name, text) {
      fake.puts.push(name);
      fake.cache.set(name, text);
      return null;
    },
    count(key) {
      return fake.log.filter((e) => e.key === key).length;
    },
    async api(a) {
      const key = a.api.replace('SYNO.NoteStation.', '') + '.' + a.method;
      const entry = { key, params: a.params, post: a.post, user: fake.user, at: performance.now() };
      fake.log.push(entry);
      // Lists are read when the request arrives; a held answer is as old as its request.
      const d = fake.data();
      const p = a.params || {};
      const lists = {
        'Notebook.list': () => ({ notebooks: structuredClone(d.books) }),
        'Note.list': () => ({ notes: structuredClone(d.notes), total: d.notes.length }),
        'Shortcut.list': () => ({ shortcuts: structuredClone(d.shortcuts || []) }),
        'Tag.list': () => ({ tags: structuredClone(d.tags || []) }),
        'Todo.list': () => ({ todos: p.filter ? [] : structuredClone(d.todos || []) }),
      };
      const early = lists[key]?.();
      await fake.wait(key);
      entry.done = performance.now();
      if (fake.fail[key]) throw fake.fail[key];
      if (early) return early;
      switch (key) {
        case 'Note.get': {
          const n = d.notes.find((x) => x.object_id === p.object_id);
          if (!n) throw 'DSM error 1001';
          return { ...structuredClone(n), content: d.contents?.[n.object_id] ?? '<p>text</p>' };
        }
        case 'Note.delete': {
          const n = d.notes.find((x) => x.object_id === p.object_id);
          if (n) n.recycle = true;
          return {};
        }
        case 'Note.set': {
          const n = d.notes.find((x) => x.object_id === p.object_id);
          if (!n) throw 'DSM error 1001';
          for (const k of ['title', 'parent_id', 'brief']) if (k in p) n[k] = p[k];
          n.ver = 'v' + ++fake.verCounter;
          return { data: [{ ver: n.ver }] };
        }
        case 'Note.create': {
          const n = { object_id: 'n' + ++fake.verCounter, title: p.title, parent_id: p.parent_id, ver: 'v' + ++fake.verCounter };
          d.notes.push(n);
          return { object_id: n.object_id, ver: n.ver };
        }
        case 'Notebook.create': {
          const b = { object_id: 'book-' + ++fake.verCounter, title: p.title };
          d.books.push(b);
          return { object_id: b.object_id };
        }
        case 'Notebook.set': {
          const b = d.books.find((x) => x.object_id === p.object_id);
          if (b) b.title = p.title;
          return {};
        }
        case 'Notebook.delete': {
          d.books = d.books.filter((x) => x.object_id !== p.object_id);
          for (const n of d.notes) if (n.parent_id === p.object_id) n.recycle = true;
          return {};
        }
        default: throw `unexpected call ${key}`;
      }
    },
  };
  window.__fake = fake;
}

/**
 * Opens the interface with the fake account; `context` may be a browser or a
 * browser context (for touch screens).
 */
export async function openFake(context, url) {
  const page = await openUi(context, url, { handlers });
  await page.evaluate(`(${install.toString()})()`);
  return page;
}

/**
 * Signs the page's interface in to the fake account without a network sign-in:
 * the account is in use, online and ready, the lists empty.
 */
export async function useAccount(page, user = 'alice') {
  await page.evaluate(async (user) => {
    const { state } = await import('./state.js');
    state.demoOn = false;
    state.localOn = false;
    state.account = { url: 'nas.test', user, insecure: false };
    state.ready = Promise.resolve();
    state.online = true;
    document.getElementById('login').hidden = true;
    document.getElementById('app').hidden = false;
    // The note modules load and wire themselves when an account first opens.
    await (await import('./signin.js')).notes();
  }, user);
}

/** A note record as the NAS lists it. */
export function note(id, fields = {}) {
  return { object_id: id, title: id, brief: '', parent_id: 'b1', ctime: 1, mtime: 1, ver: 'v1', tag: [], ...fields };
}
