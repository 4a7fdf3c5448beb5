// Our own "Quillhaven backup.zip", written by the native export (qh-bridge),
// read back by the zip reader entry for entry against the store on disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { randomBytes } from 'node:crypto';
import { Bridge } from '../connection/harness.mjs';
import { unzip } from '../../ui/zip.js';
import { openSource } from './source.mjs';

function filesUnder(dir, prefix = '') {
  const found = new Map();
  for (const name of readdirSync(dir).sort()) {
    if (name.startsWith('.')) continue;
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) for (const [k, v] of filesUnder(full, `${prefix}${name}/`)) found.set(k, v);
    else found.set(`${prefix}${name}`, readFileSync(full));
  }
  return found;
}

test('the backup archive the export writes reads back byte for byte', async (t) => {
  const home = mkdtempSync(path.join(tmpdir(), 'qh-backup-'));
  const bridge = new Bridge({ env: { HOME: home }, caFile: null });
  t.after(async () => {
    await bridge.close();
    rmSync(home, { recursive: true, force: true });
  });
  const photo = randomBytes(200000);
  await bridge.ok('local_put_meta', { json: JSON.stringify({ version: 1, notebooks: [{ object_id: 'local-default', title: '', preset: true }], favorites: [], todos: [], subs: [] }) });
  await bridge.ok('local_put_note', { id: 'n1', json: JSON.stringify({ object_id: 'n1', parent_id: 'local-default', title: 'Köln 🚆', content: '<p>Hallo</p>', attachment: { f1: { name: 'Strand.jpg', type: 'image' } } }) });
  await bridge.ok('local_put_note', { id: 'n2', json: JSON.stringify({ object_id: 'n2', parent_id: 'local-default', title: 'Empty', content: '' }) });
  await bridge.ok('local_file_put', { noteId: 'n1', fileId: 'f1', data: photo.toString('base64') });
  const folder = await bridge.ok('local_export', { label: '2026-12-14' });

  const archive = path.join(folder, 'Quillhaven backup.zip');
  const source = await openSource(archive);
  const entries = await unzip(source);
  // The store sits in the program's folder under the bridge's data folder.
  const data = path.join(bridge.home, 'data');
  const [appFolder] = readdirSync(data);
  const store = filesUnder(path.join(data, appFolder, 'local'));
  assert.deepEqual(entries.map((e) => e.name), [...store.keys()]);
  assert.ok(store.has('files/n1/f1') && store.has('notes/n1.json') && store.has('meta.json'));
  for (const entry of entries) {
    assert.ok(Buffer.from(await entry.bytes()).equals(store.get(entry.name)), entry.name);
  }
});
