// A Note Station account in the page, behind the bridge stand-in: the list and
// note calls answer from `window.__fake`, the offline copy is a map, and any
// call can be held back until the test lets it go. For the list, offline-copy
// and refresh tests.
import { openUi } from './harness.mjs';

const handlers = {
  accounts_load: () => [],
  lock_check: () => false,
  use_account: () => null,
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
    hold(key) {
      let release;
      const promise = new Promise((r) => { release = r; });
      (holds[key] ||= []).push({ promise, release });
    },
    release(key) {
      for (const h of holds[key] || []) h.release();
      delete holds[key];
    },
    held(key) {
      return (holds[key] || []).length;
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
      const entry = { key, params: a.params, post: a.post, at: performance.now() };
      fake.log.push(entry);
      const waiting = holds[key]?.shift();
      if (waiting) await waiting.promise;
      entry.done = performance.now();
      if (fake.fail[key]) throw fake.fail[key];
      const p = a.params || {};
      switch (key) {
        case 'Notebook.list': return { notebooks: structuredClone(fake.books) };
        case 'Note.list': return { notes: structuredClone(fake.notes), total: fake.notes.length };
        case 'Shortcut.list': return { shortcuts: structuredClone(fake.shortcuts) };
        case 'Tag.list': return { tags: structuredClone(fake.tags) };
        case 'Todo.list': return { todos: p.filter ? [] : structuredClone(fake.todos) };
        case 'Note.get': {
          const n = fake.notes.find((x) => x.object_id === p.object_id);
          if (!n) throw 'DSM error 1001';
          return { ...structuredClone(n), content: fake.contents[n.object_id] ?? '<p>text</p>' };
        }
        case 'Note.delete': {
          const n = fake.notes.find((x) => x.object_id === p.object_id);
          if (n) n.recycle = true;
          return {};
        }
        case 'Note.set': {
          const n = fake.notes.find((x) => x.object_id === p.object_id);
          if (!n) throw 'DSM error 1001';
          for (const k of ['title', 'parent_id', 'brief']) if (k in p) n[k] = p[k];
          n.ver = 'v' + ++fake.verCounter;
          return { data: [{ ver: n.ver }] };
        }
        case 'Notebook.create': {
          const b = { object_id: 'book-' + ++fake.verCounter, title: p.title };
          fake.books.push(b);
          return { object_id: b.object_id };
        }
        case 'Notebook.set': {
          const b = fake.books.find((x) => x.object_id === p.object_id);
          if (b) b.title = p.title;
          return {};
        }
        case 'Notebook.delete': {
          fake.books = fake.books.filter((x) => x.object_id !== p.object_id);
          for (const n of fake.notes) if (n.parent_id === p.object_id) n.recycle = true;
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
  page.on('pageerror', (e) => { page.__errors = [...(page.__errors || []), String(e)]; });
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
