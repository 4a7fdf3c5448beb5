#!/usr/bin/env node
// Markdown export of a NAS account with 10,000 notes (the offline-copy
// benchmark's account: twelve notebooks, every fifth note tagged, every ninth
// with a photo placed in its text, every 97th in the recycle bin) in the real
// window, signed in to the test NAS on loopback: from the export's start to its
// summary, every note read from the NAS, converted and written into the zip in
// Downloads. The first export reads every note from the NAS; then every note is
// put in the offline copy (as opening it does) and the later exports take the
// text from there. During each export the page measures its longest stretch
// without a turn for other work (a timer asking every few ms), which bounds how
// long a key typed in the open note waits to be drawn. Reference: `zip -0 -r`
// writing the same files (the export's zip unpacked) into a zip. Also the zip
// writer alone: the same files sent through qh-bridge's download_zip_*
// commands as the export sends them. Runs interleaved; medians and their ratios.
//   tests/keyring-session.sh node bench/markdown-export.mjs [NOTES] [RUNS]
//   (needs a display, WebKitWebDriver, a build)
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startProgram, startNas } from '../tests/e2e/webdriver.mjs';
import { Bridge } from '../tests/connection/harness.mjs';
import { loadAverage, median } from './window-bench.mjs';

const count = Number(process.argv[2] ?? 10000);
const runs = Number(process.argv[3] ?? 3);

const nas = await startNas({ seed: 'minimal', certificate: 'selfsigned' });
const store = nas.store;
const now = Math.floor(Date.now() / 1000);
const books = ['nb-default'];
for (let i = 1; i < 12; i++) books.push(store.addNotebook('alice', { object_id: `book-${i}`, title: `Notebook ${i}` }).object_id);
const body = '<h2>A heading</h2><p>' + 'Some words of a note, with <b>bold</b> and <a href="https://example.org/">a link</a>. '.repeat(12) + '</p><ul><li>one</li><li>two</li></ul>';
const photo = Buffer.alloc(1000, 0xab);
for (let i = 0; i < count; i++) {
  const note = store.addNote('alice', {
    object_id: `note-${i}`, title: `Note ${i} about ${['rivers', 'cities', 'recipes', 'plans'][i % 4]}`,
    parent_id: books[i % 12], ctime: now - i * 3600, mtime: now - i * 600, recycle: i % 97 === 0,
    tag: i % 5 ? [] : ['work'], content: body.repeat(3),
  });
  if (i % 9 === 0) {
    const ref = Buffer.from(`${1700000000000 + i}a.jpg`).toString('base64');
    store.addFile(note, { name: 'a.jpg', data: photo, ref });
    note.content += `<div><img class="syno-notestation-image-object" src="webman/3rdparty/NoteStation/images/transparent.gif" ref="${ref}"></div>`;
  }
}

const program = await startProgram();
const s = program.session;
const downloads = path.join(program.home.dir, 'Downloads');
const scratch = mkdtempSync(path.join(tmpdir(), 'qh-bench-markdown-'));
const unpacked = path.join(scratch, 'unpacked');
const bridge = new Bridge({ env: { HOME: scratch } });
try {
  await s.waitFor(`const el = document.getElementById('login'); return !!el && !el.hidden`, 60000);
  await s.click('#add-head');
  await s.type('#login-url', nas.url);
  await s.type('#login-user', 'alice');
  await s.type('#login-pass', 'Harbour-7');
  await s.click('#login-insecure');
  await s.click('#login-go');
  await s.waitFor(`const { state } = await import('./state.js'); return state.online && state.notes.length >= ${count}`, 600000);
  await s.run(`await import('./markdown-export.js'); return true`);

  const exportOnce = async () => {
    rmSync(downloads, { recursive: true, force: true });
    mkdirSync(downloads);
    await s.run(`window.__md = { t0: performance.now(), worst: 0 };
      let last = performance.now();
      const tick = () => {
        const now = performance.now();
        window.__md.worst = Math.max(window.__md.worst, now - last);
        last = now;
        if (window.__md.t1 === undefined) setTimeout(tick, 0);
      };
      setTimeout(tick, 0);
      (await import('./markdown-export.js')).exportAccountMarkdown().then((zip) => { window.__md.zip = zip; window.__md.t1 = performance.now(); });
      return true`);
    const done = await s.waitFor(`return window.__md.t1 !== undefined && window.__md`, 3600000);
    const summary = await s.text('#status');
    if (!done.zip || !summary.startsWith('Exported')) throw new Error(`the export failed: ${summary}`);
    return { ms: done.t1 - done.t0, zip: String(done.zip), summary, worst: done.worst };
  };
  const zipOnce = () => {
    const out = path.join(scratch, 'reference.zip');
    rmSync(out, { force: true });
    const t0 = process.hrtime.bigint();
    execFileSync('zip', ['-0', '-r', '-q', out, '.'], { cwd: unpacked });
    return { ms: Number(process.hrtime.bigint() - t0) / 1e6 };
  };
  // The unpacked files through the native writer, text in batches of about 1 MB as the export sends it.
  let files = [];
  const writerOnce = async () => {
    rmSync(path.join(scratch, 'Downloads'), { recursive: true, force: true });
    const t0 = process.hrtime.bigint();
    const handle = await bridge.ok('download_zip_open', { name: 'writer' });
    let batch = [];
    let size = 0;
    for (const file of files) {
      const bytes = readFileSync(path.join(unpacked, file));
      batch.push(file.endsWith('.md') ? { path: file, text: bytes.toString('utf8') } : { path: file, data: bytes.toString('base64') });
      size += bytes.length;
      if (size >= 1 << 20) {
        await bridge.ok('download_zip_add', { handle, entries: batch });
        batch = [];
        size = 0;
      }
    }
    if (batch.length) await bridge.ok('download_zip_add', { handle, entries: batch });
    await bridge.ok('download_zip_close', { handle });
    return { ms: Number(process.hrtime.bigint() - t0) / 1e6 };
  };

  const first = await exportOnce();
  console.log(`export from the NAS: ${first.ms.toFixed(0)} ms; longest wait of the window ${first.worst.toFixed(0)} ms; load average ${loadAverage()}`);
  execFileSync('python3', ['-c', 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])', first.zip, unpacked]);
  files = execFileSync('find', ['.', '-type', 'f', '-printf', '%P\\n'], { cwd: unpacked, encoding: 'utf8' }).trim().split('\n');
  // Every note into the offline copy, eight at a time, as opening each would put it there.
  const t0 = Date.now();
  await s.run(`const { state } = await import('./state.js');
    const { fetchNote } = await import('./offline.js');
    const notes = state.notes.filter((n) => !n.recycle);
    window.__filled = false;
    (async () => {
      for (let i = 0; i < notes.length; i += 8) await Promise.all(notes.slice(i, i + 8).map((n) => fetchNote(n)));
      window.__filled = true;
    })();
    return true`);
  await s.waitFor('return window.__filled', 3600000);
  console.log(`offline copy filled in ${((Date.now() - t0) / 1000).toFixed(0)} s`);
  const exports = [];
  const writers = [];
  const references = [];
  for (let r = 0; r < runs; r++) {
    references.push(zipOnce());
    writers.push(await writerOnce());
    exports.push(await exportOnce());
  }
  references.push(zipOnce());
  const ours = median(exports.map((e) => e.ms));
  const writer = median(writers.map((e) => e.ms));
  const reference = median(references.map((e) => e.ms));
  const ms = (list) => list.map((e) => e.ms.toFixed(0)).join(', ');
  console.log(`notes: ${count}, exported: ${first.summary}`);
  console.log(`files in the zip: ${files.length}, zip: ${(statSync(first.zip).size / 1048576).toFixed(1)} MiB`);
  console.log(`export from the NAS (start to summary): ${first.ms.toFixed(0)} ms (${(count / first.ms * 1000).toFixed(0)} notes/s); longest turn the window waited: ${first.worst.toFixed(0)} ms`);
  console.log(`export of stored notes (start to summary): ${ms(exports)} ms; median ${ours.toFixed(0)} ms (${(count / ours * 1000).toFixed(0)} notes/s); longest turn the window waited: ${exports.map((e) => e.worst.toFixed(0)).join(', ')} ms`);
  console.log(`zip writer alone (download_zip_* through qh-bridge): ${ms(writers)} ms; median ${writer.toFixed(0)} ms`);
  console.log(`zip -0 -r of the same files: ${ms(references)} ms; median ${reference.toFixed(0)} ms`);
  console.log(`ratio stored export / zip -0 -r: ${(ours / reference).toFixed(1)}x (goal 10x); from the NAS: ${(first.ms / reference).toFixed(1)}x; writer alone / zip -0 -r: ${(writer / reference).toFixed(2)}x; load average ${loadAverage()}`);
} finally {
  await program.stop();
  program.home.remove();
  await bridge.close();
  await nas.close();
  rmSync(scratch, { recursive: true, force: true });
}
