// The zip the Markdown export writes into Downloads, through qh-bridge: entries
// and their dates read back by unzip and Python's zipfile, paths that could
// leave the archive's folders refused, a name never taken over, nothing left
// in Downloads by an export that is dropped or whose disk is full.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { BRIDGE, Bridge } from '../connection/harness.mjs';
import { serveUi, launchBrowser, waitInPage } from '../ui/harness.mjs';
import { openNative } from '../ui/native-harness.mjs';

function newHome(t) {
  const home = mkdtempSync(path.join(tmpdir(), 'qh-markdown-zip-'));
  t.after(() => rmSync(home, { recursive: true, force: true }));
  return home;
}

const readZip = (file) => JSON.parse(execFileSync('python3', ['-c', `
import base64, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    print(json.dumps([[i.filename, base64.b64encode(z.read(i)).decode(), list(i.date_time), i.flag_bits] for i in z.infolist()]))
`, file]));

test('entries written, read back with their dates; bad and repeated paths refused; names never taken over; a dropped export leaves nothing', async (t) => {
  const home = newHome(t);
  const bridge = new Bridge({ env: { HOME: home } });
  t.after(() => bridge.close());
  const downloads = path.join(home, 'Downloads');
  const name = 'alice @ nas.local:5001 Markdown 2026-12-14';

  const handle = await bridge.ok('download_zip_open', { name });
  const photo = Buffer.from([0xff, 0xd8, 0xff, 0x00, 0x01, 0x02]);
  await bridge.ok('download_zip_add', { handle, entries: [
    { path: 'Work/Plan é.md', text: '---\ntitle: "Plan é"\n---\n\n# Plan\n', mtime: 1700000000 },
    { path: 'Work/attachments/Plan é/photo.jpg', data: photo.toString('base64') },
  ] });
  for (const [bad, why] of [
    ['../escape.md', 'leaves the folder'], ['Work/../../escape.md', 'leaves it further in'], ['/etc/x.md', 'absolute'],
    ['Work//x.md', 'an empty part'], ['Work/./x.md', 'a "." part'], ['Work\\x.md', 'a backslash'], ['Work/x\n.md', 'a control character'],
    ['', 'empty'], ['Work/Plan é.md', 'already in the archive'],
  ]) {
    const answer = await bridge.call('download_zip_add', { handle, entries: [{ path: bad, text: 'x' }] });
    assert.ok(typeof answer.err === 'string' && answer.err, `${JSON.stringify(bad)} (${why}) is refused`);
  }
  assert.deepEqual((await bridge.call('download_zip_add', { handle, entries: [{ path: 'Work/y.md' }] })).err, 'An entry needs its text or data.');
  // Until it is finished, Downloads shows nothing a person would open.
  assert.ok(readdirSync(downloads).every((n) => n.startsWith('.')), `${readdirSync(downloads)}`);
  await bridge.ok('download_zip_add', { handle, entries: [{ path: 'Work/Later.md', text: 'still open after the refusals' }] });
  const first = await bridge.ok('download_zip_close', { handle });
  assert.equal(first, path.join(downloads, 'alice @ nas.local_5001 Markdown 2026-12-14.zip'));
  assert.equal((await bridge.call('download_zip_add', { handle, entries: [{ path: 'a.md', text: 'x' }] })).err, 'This export is no longer open.');

  execFileSync('unzip', ['-tq', first]);
  const entries = readZip(first);
  assert.deepEqual(entries.map(([n]) => n), ['Work/Plan é.md', 'Work/attachments/Plan é/photo.jpg', 'Work/Later.md']);
  assert.equal(Buffer.from(entries[0][1], 'base64').toString('utf8'), '---\ntitle: "Plan é"\n---\n\n# Plan\n');
  assert.deepEqual(Buffer.from(entries[1][1], 'base64'), photo);
  assert.deepEqual(entries[0][2], [2023, 11, 14, 22, 13, 20], 'the note\'s date, in UTC');
  assert.ok(entries.every(([, , , flags]) => flags & 0x800), 'names marked as UTF-8');

  // The same name again: a second file beside the first, never over it.
  const again = await bridge.ok('download_zip_open', { name });
  await bridge.ok('download_zip_add', { handle: again, entries: [{ path: 'a.md', text: 'second' }] });
  assert.equal(await bridge.ok('download_zip_close', { handle: again }), path.join(downloads, 'alice @ nas.local_5001 Markdown 2026-12-14 (2).zip'));
  assert.equal(readZip(first).length, 3, 'the first is as it was');

  // Dropped half-way: nothing of it stays.
  const dropped = await bridge.ok('download_zip_open', { name: 'dropped' });
  await bridge.ok('download_zip_add', { handle: dropped, entries: [{ path: 'a.md', text: 'x'.repeat(100000) }] });
  await bridge.ok('download_zip_discard', { handle: dropped });
  assert.deepEqual(readdirSync(downloads).sort(), ['alice @ nas.local_5001 Markdown 2026-12-14 (2).zip', 'alice @ nas.local_5001 Markdown 2026-12-14.zip']);
});

test('an export that never finished (a quit or a crash) leaves a hidden archive: the next export removes it', async (t) => {
  const home = newHome(t);
  const downloads = path.join(home, 'Downloads');
  mkdirSync(downloads, { recursive: true });
  const stale = '.alice @ nas Markdown 2026-12-01.zip.0123456789abcdef.tmp';
  const recent = '.alice @ nas Markdown 2026-12-14.zip.fedcba9876543210.tmp';
  const theirs = ['.hidden-notes.tmp', 'Holiday.zip', '.x.zip.0123.tmp'];
  for (const name of [stale, recent, ...theirs]) writeFileSync(path.join(downloads, name), 'x'.repeat(1000));
  const dayAgo = Date.now() / 1000 - 86400;
  for (const name of [stale, ...theirs]) utimesSync(path.join(downloads, name), dayAgo, dayAgo);
  const bridge = new Bridge({ env: { HOME: home } });
  t.after(() => bridge.close());
  const handle = await bridge.ok('download_zip_open', { name: 'next' });
  const open = readdirSync(downloads).filter((n) => n.startsWith('.next.zip.'));
  assert.deepEqual(readdirSync(downloads).sort(), [...open, recent, ...theirs].sort(), 'only the old archive of an export goes; one still being written (recent) and other files stay');
  await bridge.ok('download_zip_discard', { handle });
});

test('more entries than a plain zip can count: the archive is a zip64 one that unzip and Python read whole', async (t) => {
  const home = newHome(t);
  const bridge = new Bridge({ env: { HOME: home } });
  t.after(() => bridge.close());
  const handle = await bridge.ok('download_zip_open', { name: 'many' });
  const total = 65540;
  for (let start = 0; start < total; start += 5000) {
    const entries = [];
    for (let i = start; i < Math.min(total, start + 5000); i++) entries.push({ path: `Notes/n${i}.md`, text: `note ${i}` });
    await bridge.ok('download_zip_add', { handle, entries });
  }
  const zip = await bridge.ok('download_zip_close', { handle });
  execFileSync('unzip', ['-tq', zip], { maxBuffer: 64 << 20 });
  const read = JSON.parse(execFileSync('python3', ['-c', `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    names = z.namelist()
    print(json.dumps([len(names), names[-1], z.read(names[-1]).decode()]))
`, zip]));
  assert.deepEqual(read, [total, `Notes/n${total - 1}.md`, `note ${total - 1}`]);
});

let server, browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

test('a disk that fills during the export: the export stops with the system\'s reason, once, and leaves nothing in Downloads', async (t) => {
  const home = newHome(t);
  // A file-size limit on the bridge alone fails a write as a full disk does (SIGXFSZ ignored: EFBIG).
  const LIMIT = 3 * 1024 * 1024;
  const limited = path.join(home, 'limited-bridge');
  spawnSync('sh', ['-c', `printf '#!/bin/sh\\ntrap "" XFSZ\\nexec prlimit --fsize=${LIMIT} -- "${BRIDGE}" "$@"\\n' > "$1"; chmod +x "$1"`, 'sh', limited]);
  const bridge = new Bridge({ env: { HOME: home }, bridgePath: limited });
  t.after(() => bridge.close());
  const { page } = await openNative(t, browser, server.url, { bridge });
  await page.waitForSelector('#login', { state: 'visible', timeout: 60000 });
  await page.click('#local-start');
  await waitInPage(page, async () => (await import('./state.js')).state.localOn, null, { timeout: 60000 });
  // Two notes whose photos, each under the limit, make the archive larger than it.
  await page.evaluate(async (size) => {
    const { ns, rpc } = await import('./rpc.js');
    const data = btoa('x'.repeat(size));
    for (const title of ['First', 'Second']) {
      const made = await ns('Note', 3, 'create', { title, encrypt: false, commit_msg: { device: 'desktop', listable: false } }, true);
      await rpc('attach', { objectId: made.object_id, ver: made.ver, token: null, files: [{ name: `${title}.jpg`, data }] });
    }
  }, 2 * 1024 * 1024);
  await page.evaluate(() => { import('./markdown-export.js').then((m) => m.exportAccountMarkdown()); });
  await page.waitForFunction(() => /^(Exported|Could not)/.test(document.getElementById('status').textContent), null, { timeout: 60000 });
  assert.equal(await page.textContent('#status'), 'Could not export: File too large');
  assert.deepEqual(readdirSync(path.join(home, 'Downloads')), [], 'no zip and no temporary file');
  assert.deepEqual(page.errors, []);
});
