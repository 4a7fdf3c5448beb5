#!/usr/bin/env node
// A NAS account with 10,000 notes in its offline copy, in the real window:
//  - process start to the first frame with the stored list drawn (the NAS does
//    not answer, so nothing but the copy can be on screen), against the bare
//    GTK + WebKitGTK window of bench/bare_window.c measured the same way, runs
//    interleaved;
//  - applying the 10,000-note index and drawing the list, and changing the sort
//    (in the page, to the next frame);
//  - memory: PSS summed over the program's processes (the program and its
//    WebKit processes) with that account open, against the bare window's.
// The copy is written through qh-bridge's cache_put under the same data folder
// and keyring the program then uses.
//   tests/keyring-session.sh node bench/offline-start.mjs [RUNS] [NOTES]
//   (needs a display, WebKitWebDriver, a build)
import { execFileSync } from 'node:child_process';
import { writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { BINARY, startProgram, startNas, throwawayHome, sleep } from '../tests/e2e/webdriver.mjs';
import { BARE_DRAWN, BARE_LIKE_OURS, DRAWING, compileBareWindow, findProgram, firstFrameAt, loadAverage, median, pssTree, showRuns as fmt } from './window-bench.mjs';
import { Bridge } from '../tests/connection/harness.mjs';

const runs = Number(process.argv[2] ?? 5);
const count = Number(process.argv[3] ?? 10000);
const APP_ID = 'net.corvale.quillhaven';
const bare = compileBareWindow();

const LIST_DRAWN = `document.querySelector('#notes .note-row') !== null`;

// Notes opened in the page, from the copy.
const OPENED = Array.from({ length: 10 }, (_, i) => `note-${i * 37 + 1}`);

// The account's NAS: it signed in once (so the password is saved), and then never answers.
const nas = await startNas({ seed: 'minimal', certificate: 'selfsigned' });
const account = { url: nas.url, user: 'alice', insecure: true };

const seed = throwawayHome();
const data = path.join(seed.env.XDG_DATA_HOME, APP_ID);
mkdirSync(data, { recursive: true });
writeFileSync(path.join(data, 'accounts.json'), JSON.stringify([account]));
{
  const bridge = new Bridge({ nas, caFile: null, env: seed.env });
  await bridge.ok('use_account', { url: account.url, user: account.user, ticket: 1 });
  await bridge.ok('login', { ...account, pass: 'Harbour-7', otp: '', ticket: 1 });
  const notes = [];
  const now = Math.floor(Date.now() / 1000);
  for (let i = 0; i < count; i++) {
    notes.push({
      object_id: `note-${i}`, title: `Note ${i} about ${['rivers', 'cities', 'recipes', 'plans'][i % 4]}`,
      brief: `A line or two of text from note ${i}, the way the list shows it. `.repeat(2),
      parent_id: `book-${i % 12}`, ctime: now - i * 3600, mtime: now - i * 600, ver: `v${i}`,
      encrypt: false, recycle: i % 97 === 0, tag: i % 5 ? [] : ['work'], attachment: i % 9 ? null : { f: { name: 'a.jpg', type: 'image', size: 1000 } },
    });
  }
  const books = Array.from({ length: 12 }, (_, i) => ({ object_id: `book-${i}`, title: i ? `Notebook ${i}` : '', preset: i === 0 }));
  const index = { notes, books, favorites: notes.slice(0, 50).map((n) => n.object_id), presetBook: 'book-0', tags: [{ title: 'work', items: notes.filter((_, i) => i % 5 === 0).map((n) => n.object_id) }], todos: [] };
  await bridge.ok('cache_put', { name: 'index', text: JSON.stringify(index) });
  await bridge.ok('cache_put', { name: 'drafts', text: '[]' });
  // The stored text of the notes the page opens (same version as listed: no network).
  const body = '<h2>A heading</h2><p>' + 'Some words of a note, with <b>bold</b> and <a href="https://example.org/">a link</a>. '.repeat(12) + '</p><ul><li>one</li><li>two</li></ul>';
  for (const id of OPENED) {
    const n = notes.find((x) => x.object_id === id);
    await bridge.ok('cache_put', { name: `note:${id}`, text: JSON.stringify({ ...n, content: body.repeat(3) }) });
  }
  await bridge.close();
  writeFileSync(path.join(tmpdir(), `qh-bench-index-${process.pid}.json`), JSON.stringify(index));
}
nas.control.fault({ match: { path: '/webapi/entry.cgi' }, action: 'hang', times: null });
nas.control.fault({ match: { path: '/webapi/query.cgi' }, action: 'hang', times: null });

async function once(binary, ready, measure) {
  const home = throwawayHome();
  execFileSync('cp', ['-a', `${seed.env.XDG_DATA_HOME}/.`, home.env.XDG_DATA_HOME]);
  const run = await startProgram({ home, binary, env: binary === bare ? BARE_LIKE_OURS : {} });
  try {
    const { pid, began } = findProgram(run.driver.pid, binary);
    const drawn = await firstFrameAt(run.session, ready, binary);
    const out = { ms: drawn - began };
    if (measure) {
      await sleep(2500);
      out.pss = pssTree(pid);
      Object.assign(out, await measure(run.session));
    }
    return out;
  } finally {
    await run.stop();
    home.remove();
  }
}

// In the page: apply the stored index again and draw, and change the sort, each to the next frame.
const IN_PAGE = `
  const { state } = await import('./state.js');
  const { applyIndex } = await import('./offline.js');
  const { invoke } = await import('./rpc.js');
  const text = await invoke('cache_get', { name: 'index' });
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const apply = [];
  const parseApply = [];
  const sort = [];
  const select = document.getElementById('sort');
  for (let i = 0; i < 5; i++) {
    let t = performance.now();
    applyIndex(JSON.parse(text));
    await frame();
    parseApply.push(performance.now() - t);
    const parsed = JSON.parse(text);
    t = performance.now();
    applyIndex(parsed);
    await frame();
    apply.push(performance.now() - t);
    for (const key of ['title', 'created', 'modified']) {
      t = performance.now();
      select.value = key;
      select.dispatchEvent(new Event('change'));
      await frame();
      sort.push(performance.now() - t);
    }
  }
  return { notes: state.notes.length, rows: document.querySelectorAll('#notes .note-row').length, apply, parseApply, sort };`;

// In the page: opening a note from the copy to its text in the note frame, to the next frame.
const OPEN_NOTES = `
  const { state } = await import('./state.js');
  const { openNote } = await import('./editor.js');
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const open = [];
  for (const id of ${JSON.stringify(OPENED)}) {
    const n = state.notes.find((x) => x.object_id === id);
    const t = performance.now();
    await openNote(n);
    await frame();
    if (state.current?.object_id === id) open.push(performance.now() - t);
  }
  return { open };`;

const ours = [];
const ref = [];
const pss = { ours: [], ref: [] };
let inPage = null;
for (let i = 0; i < runs; i++) {
  const r = await once(bare, BARE_DRAWN, async () => ({}));
  ref.push(r.ms);
  pss.ref.push(r.pss);
  const o = await once(BINARY, LIST_DRAWN, async (s) => (i === 0 ? { ...(await s.run(IN_PAGE)), ...(await s.run(OPEN_NOTES)) } : {}));
  ours.push(o.ms);
  pss.ours.push(o.pss);
  if (o.apply) inPage = o;
}
seed.remove();
await nas.close();

console.log(`runs: ${runs} each, interleaved; offline copy: ${count} notes; load average ${loadAverage()}; ${DRAWING}`);
console.log(`process start -> first frame:`);
console.log(`  bare window (one line, custom scheme): ${fmt(ref)}`);
console.log(`  Quillhaven, stored list drawn:         ${fmt(ours)}`);
console.log(`  ratio: ${(median(ours) / median(ref)).toFixed(2)}x (goal <= 1.3x)`);
console.log(`in the page (${inPage.notes} notes, ${inPage.rows} rows in the document):`);
console.log(`  apply the index and draw:              ${fmt(inPage.apply)} (goal <= 100 ms)`);
console.log(`  parse the stored text, apply, draw:    ${fmt(inPage.parseApply)}`);
console.log(`  change the sort and draw:              ${fmt(inPage.sort)} (goal <= 100 ms)`);
console.log(`  open a note from the copy, text drawn: ${fmt(inPage.open)} (goal <= 50 ms)`);
const mb = (kb) => (kb / 1024).toFixed(1);
console.log(`memory, PSS summed over the processes (MiB): bare ${mb(median(pss.ref))}, Quillhaven ${mb(median(pss.ours))}`);
console.log(`  ratio: ${(median(pss.ours) / median(pss.ref)).toFixed(2)}x (goal <= 1.2x)`);
