// attachment: previews (through the encrypted offline cache) and saves into
// Downloads, seen from the test NAS's request log and the files written.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { ALICE, ROOT, bridgeFor, field, logOf, signedIn } from '../connection/harness.mjs';

const NOTE = 'SYNO.NoteStation.Note';
const fixture = (name) => readFileSync(path.join(ROOT, 'tests/nas/fixtures', name));
const dataUrl = (type, bytes) => `data:${type};base64,${Buffer.from(bytes).toString('base64')}`;
const NOT_PREVIEWABLE = 'Too large or not an image: use Save instead';

// A signed-in bridge whose Downloads folder is a folder of its own.
function signedInWithDownloads(t, nasOptions = {}) {
  return signedIn(t, { seed: 'demo', ...nasOptions }, (bridge) => {
    const downloads = path.join(bridge.home, 'Downloads here');
    mkdirSync(path.join(bridge.home, 'config'), { recursive: true });
    writeFileSync(path.join(bridge.home, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
    return { downloads };
  });
}

const args = (over) => ({ objectId: 'note-photos', fileId: 'file-harbour', name: 'harbour.jpg', save: false, token: null, thumb: true, folder: null, ...over });
const downloads = (nas) => logOf(nas, { path: '/webapi/entry.cgi' }).filter((e) => e.apiMethod === 'download');

test('a photo preview is fetched once, then answered from the cache without a request', async (t) => {
  const { nas, bridge } = await signedInWithDownloads(t);
  const expected = dataUrl('image/jpeg', fixture('harbour-thumb.jpg'));
  assert.equal(await bridge.ok('attachment', args()), expected);
  const [entry] = downloads(nas);
  assert.equal(entry.method, 'GET');
  assert.deepEqual(entry.query.slice(0, 7), [
    ['api', NOTE], ['version', '3'], ['method', 'download'],
    ['object_id', '"note-photos"'], ['file_id', '"file-harbour"'], ['format', '"raw"'], ['thumb', 'true'],
  ]);
  assert.equal(entry.query[7][0], '_sid');

  nas.control.clearLog();
  assert.equal(await bridge.ok('attachment', args()), expected);
  assert.deepEqual(nas.log, [], 'the cached preview sent no request');

  // The cache stays behind a sign-in: without one there is no preview at all.
  await bridge.ok('use_account', { url: nas.url, user: ALICE.user, ticket: 1000 });
  assert.equal(await bridge.err('attachment', args()), 'Not signed in');
});

test('full-size previews and previews with a token never touch the cache', async (t) => {
  const { nas, bridge } = await signedInWithDownloads(t);
  const png = dataUrl('image/png', fixture('diagram.png'));
  for (let i = 0; i < 2; i++) assert.equal(await bridge.ok('attachment', args({ fileId: 'file-diagram', thumb: false })), png);
  assert.equal(downloads(nas).length, 2);
  assert.ok(downloads(nas).every((e) => field(e.query, 'thumb') === undefined));

  // A photo in an encrypted note: its preview goes to the NAS every time, with the token.
  const { token } = await bridge.ok('api', {
    api: 'SYNO.NoteStation.Note.Encrypt', version: 1, method: 'create',
    params: { object_id: 'note-secret', password: 'opensesame', duration: 600 }, post: true,
  });
  const { ver } = nas.control.note({ object_id: 'note-secret' }).note;
  const { attachment } = await bridge.ok('attach', {
    objectId: 'note-secret', ver, token, files: [{ name: 'card.jpg', data: fixture('garden.jpg').toString('base64') }],
  });
  const [fileId] = Object.keys(attachment);
  nas.control.clearLog();
  const thumb = dataUrl('image/png', fixture('upload-thumb.png'));
  for (let i = 0; i < 2; i++) assert.equal(await bridge.ok('attachment', args({ objectId: 'note-secret', fileId, token })), thumb);
  assert.deepEqual(downloads(nas).map((e) => [field(e.query, 'token'), field(e.query, 'thumb')]),
    [[JSON.stringify(token), 'true'], [JSON.stringify(token), 'true']]);
  // Nor was a preview cached under its name for a later call without the token.
  nas.control.clearLog();
  assert.equal(await bridge.err('attachment', args({ objectId: 'note-secret', fileId })), 'DSM error 1021');
});

test('a cache entry without a zero byte counts as absent', async (t) => {
  const { nas, bridge } = await signedInWithDownloads(t);
  await bridge.ok('cache_put', { name: 'att:note-photos:file-garden:thumb', text: 'image/jpeg but no separator' });
  const expected = dataUrl('image/jpeg', fixture('garden-thumb.jpg'));
  assert.equal(await bridge.ok('attachment', args({ fileId: 'file-garden', name: 'garden.jpg' })), expected);
  assert.equal(downloads(nas).length, 1);
  nas.control.clearLog();
  assert.equal(await bridge.ok('attachment', args({ fileId: 'file-garden', name: 'garden.jpg' })), expected);
  assert.equal(downloads(nas).length, 0, 'the fetched preview replaced the broken entry');
});

test('saves never send thumb, take any type, and number a second copy', async (t) => {
  const { nas, bridge, downloads: folder } = await signedInWithDownloads(t);
  const first = await bridge.ok('attachment', args({ save: true, thumb: true }));
  const second = await bridge.ok('attachment', args({ save: true, thumb: false }));
  assert.equal(first, path.join(folder, 'harbour.jpg'));
  assert.equal(second, path.join(folder, 'harbour (2).jpg'));
  for (const saved of [first, second]) assert.ok(readFileSync(saved).equals(fixture('harbour.jpg')));

  const pdf = await bridge.ok('attachment', args({ fileId: 'file-map', name: 'route map.pdf', save: true, folder: 'Harbour walk' }));
  assert.equal(pdf, path.join(folder, 'Harbour walk', 'route map.pdf'));
  assert.ok(readFileSync(pdf).equals(fixture('route-map.pdf')));

  // A name from the note cannot lead the file out of Downloads.
  const escaped = await bridge.ok('attachment', args({ fileId: 'file-map', name: '../../outside.pdf', save: true }));
  assert.equal(escaped, path.join(folder, 'outside.pdf'));

  assert.equal(downloads(nas).length, 4);
  assert.ok(downloads(nas).every((e) => field(e.query, 'thumb') === undefined), 'no save asked for the reduced image');
});

test('only images up to 40 MiB are previewed', async (t) => {
  const { nas, bridge } = await signedInWithDownloads(t);
  assert.equal(await bridge.err('attachment', args({ fileId: 'file-map', thumb: false })), NOT_PREVIEWABLE);

  const cases = [
    [{ contentType: 'image/png', bytes: 40 * 1024 * 1024 }, true],
    [{ contentType: 'image/png', bytes: 40 * 1024 * 1024 + 1 }, false],
    [{ contentType: 'IMAGE/PNG', bytes: 10 }, false],
    [{ contentType: 'image/', bytes: 10 }, true],
    [{ contentType: 'application/octet-stream', bytes: 10 }, false],
  ];
  for (const [fault, shown] of cases) {
    nas.control.fault({ match: { api: NOTE, method: 'download' }, action: 'large', ...fault });
    const answer = await bridge.call('attachment', args({ fileId: 'file-diagram', thumb: false }));
    if (shown) assert.ok(answer.ok?.startsWith(`data:${fault.contentType};base64,YWFh`), JSON.stringify(fault));
    else assert.equal(answer.err, NOT_PREVIEWABLE, JSON.stringify(fault));
  }
});

test('a preview stops downloading once it is larger than any shown', async (t) => {
  const { nas, bridge } = await signedInWithDownloads(t);
  const MiB = 1024 * 1024;
  // A gigabyte image, written only as fast as the client takes it, with and without a length.
  for (const withLength of [true, false]) {
    nas.control.clearLog();
    nas.control.fault({ match: { api: NOTE, method: 'download' }, action: 'large', contentType: 'image/png', bytes: 1024 * MiB, streamed: true, withLength });
    assert.equal(await bridge.err('attachment', args({ fileId: 'file-diagram', thumb: false })), NOT_PREVIEWABLE);
    const [entry] = downloads(nas);
    for (let i = 0; entry.reply.cutShort === undefined; i++) {
      assert.ok(i < 300, 'the connection of the large preview was never closed');
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(entry.reply.cutShort, true, `with length ${withLength}: the whole image went out`);
    // The 40 MiB a preview may hold and what the socket buffers take on loopback, never the gigabyte.
    assert.ok(entry.reply.handed < 128 * MiB, `with length ${withLength}: ${entry.reply.handed} bytes written before the client hung up`);
  }
});

test('a Note Station reply in place of the file is told apart from a file typed as JSON or text', async (t) => {
  const { nas, bridge, downloads: folder } = await signedInWithDownloads(t);
  // The NAS's own refusal.
  assert.equal(await bridge.err('attachment', args({ fileId: 'file-gone' })), 'DSM error 1001');

  const fault = (f) => nas.control.fault({ match: { api: NOTE, method: 'download' }, ...f });
  fault({ action: 'json', value: { success: true, data: { file: 'elsewhere' } } });
  assert.equal(await bridge.err('attachment', args({ save: true })), 'Unexpected reply while downloading');
  fault({ action: 'body', contentType: 'text/plain', body: '{"success":false,"error":{"code":1002}}' });
  assert.equal(await bridge.err('attachment', args({ save: true })), 'DSM error 1002');

  // Files: JSON-typed bytes that are not JSON, and JSON without `success`.
  const files = [
    ['application/json', '{"success": tru'],
    ['application/json; charset=utf-8', '[1,2,3]'],
    ['text/plain', '{"notes": "kept"}'],
    ['image/svg+xml', '{"success":false,"error":{"code":1}}'],
  ];
  for (const [contentType, body] of files) {
    fault({ action: 'body', contentType, body });
    const saved = await bridge.ok('attachment', args({ name: 'reply.json', save: true }));
    assert.equal(readFileSync(saved, 'utf8'), body, contentType);
  }
  fault({ action: 'body', contentType: 'application/json', body: 'not json {' });
  assert.equal(await bridge.err('attachment', args({ thumb: false })), NOT_PREVIEWABLE);
  fault({ action: 'body', contentType: 'image/svg+xml', body: '{"success":false}' });
  assert.equal(await bridge.ok('attachment', args({ thumb: false })), dataUrl('image/svg+xml', '{"success":false}'));
  assert.ok(readFileSync(path.join(folder, 'reply (4).json')));
});

test('attachment without a sign-in, and transport failures', async (t) => {
  const { nas, bridge, downloads: folder } = await signedInWithDownloads(t);
  nas.control.fault({ match: { api: NOTE, method: 'download' }, action: 'cutMidway' });
  assert.match(await bridge.err('attachment', args({ save: true })), /^error sending request for url \([^)?]*\): connection closed/);
  // Half a file would pass for the whole one: nothing is left in Downloads.
  assert.deepEqual(existsSync(folder) ? readdirSync(folder) : [], []);
  nas.control.fault({ match: { api: NOTE, method: 'download' }, action: 'cut', times: null });
  const err = await bridge.err('attachment', args({ token: 'secret-token' }));
  assert.ok(!err.includes('secret-token') && !err.includes('_sid'), err);

  const fresh = bridgeFor(t, { nas });
  assert.equal(await fresh.err('attachment', args()), 'Not signed in');
});
