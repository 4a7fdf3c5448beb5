// Runs the Keep import in Chromium against a recording stand-in for the Note
// Station calls, with export files served from the test data or made by the test.
import path from 'node:path';
import { readFile } from 'node:fs/promises';
import { serveUi, launchBrowser, openUi } from '../ui/harness.mjs';

import { DATA, NO_DATA } from '../zip/testdata.mjs';

export { NO_DATA };
export const KEEP = path.join(DATA ?? '', 'keep/samples');

export async function startPage() {
  const server = await serveUi();
  const browser = await launchBrowser();
  const page = await openUi(browser, server.url);
  const made = new Map();
  // /testdata/… from the shared samples, /made/… from buffers the test made.
  await page.route('**/testdata/**', async (route) => {
    const rel = decodeURIComponent(new URL(route.request().url()).pathname.slice('/testdata/'.length));
    route.fulfill({ body: await readFile(path.join(KEEP, rel)) });
  });
  await page.route('**/made/**', (route) => {
    const rel = decodeURIComponent(new URL(route.request().url()).pathname.slice('/made/'.length));
    route.fulfill({ body: made.get(rel) });
  });
  return {
    page,
    // name -> Buffer or string, served under /made/name
    make(name, body) { made.set(name, Buffer.from(body)); return { url: `/made/${encodeURIComponent(name)}`, name: path.basename(name) }; },
    sample(rel) { return { url: `/testdata/${rel.split('/').map(encodeURIComponent).join('/')}`, name: path.basename(rel) }; },
    async close() { await browser.close(); await server.close(); },
  };
}

// Imports `files` ({url, name}) with importKeep; `fail` maps a note title to an
// error its creation answers with. Resolves to the calls made, the status
// lines shown, and the notes as the calls built them.
export async function runImport(page, files, { fail = {} } = {}) {
  const result = await page.evaluate(async ({ files, fail }) => {
    const keep = await import('./keep.js');
    const picked = await Promise.all(files.map(async (f) => new File([await (await fetch(f.url)).blob()], f.name)));
    const calls = [];
    const statuses = [];
    let next = 0;
    const sha = async (base64) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
      return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
    };
    const app = {
      async ns(api, version, method, params = {}, post = false) {
        if (api === 'Note' && method === 'create' && fail[params.title]) throw fail[params.title];
        calls.push({ api, version, method, params, post });
        if (api === 'Notebook' && method === 'create') return { object_id: 'book1' };
        if (api === 'Note' && method === 'create') {
          next++;
          return { object_id: `n${next}`, ver: `v${next}.1` };
        }
        if (api === 'Note' && method === 'set') return { data: [{ ver: `${params.ver}+` }] };
        throw `unexpected ${api} ${method}`;
      },
      async rpc(cmd, args) {
        const files = await Promise.all(args.files.map(async (f) => ({ name: f.name, ref: f.ref, sha256: await sha(f.data) })));
        calls.push({ cmd, args: { ...args, files } });
        return { ver: `${args.ver}+attached`, attachment: {} };
      },
      status: (text) => statuses.push(text),
      showNotebook: (id) => { calls.push({ show: id }); },
    };
    await keep.importKeep(picked, app);
    return { calls, statuses };
  }, { files, fail });
  return { ...result, notes: notesOf(result.calls) };
}

// The notes as a NAS would hold them after these calls.
export function notesOf(calls) {
  const notes = new Map();
  let n = 0;
  for (const call of calls) {
    if (call.method === 'create' && call.api === 'Note') {
      n++;
      notes.set(`n${n}`, { title: call.params.title, ctime: call.params.ctime, mtime: call.params.mtime, files: [] });
    } else if (call.cmd === 'attach') {
      notes.get(call.args.objectId).files = call.args.files;
    } else if (call.method === 'set' && call.api === 'Note') {
      const note = notes.get(call.params.object_id);
      Object.assign(note, { html: call.params.content, brief: call.params.brief, tags: call.params.tag ?? [], mtime: call.params.mtime });
    }
  }
  return [...notes.values()];
}
