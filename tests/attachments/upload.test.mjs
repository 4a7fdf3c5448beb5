// attach: one multipart Note set per upload, seen from the test NAS's request log.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { ALICE, ROOT, bridgeFor, logOf, sessionsOf, signedIn, withNas } from '../connection/harness.mjs';

const NOTE = 'SYNO.NoteStation.Note';
const fixture = (name) => readFileSync(path.join(ROOT, 'tests/nas/fixtures', name));
const JPEG = fixture('harbour.jpg');
const PDF = fixture('route-map.pdf');
const b64 = (bytes) => Buffer.from(bytes).toString('base64');
const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');

const noteOf = (nas, id) => nas.control.note({ object_id: id }).note;
const uploads = (nas) => logOf(nas, { path: '/webapi/entry.cgi' }).filter((e) => e.parts);

test('an upload sends every part in order with its exact value, and answers the new version and attachments', async (t) => {
  const { nas, bridge } = await signedIn(t);
  const [session] = sessionsOf(nas);
  const before = noteOf(nas, 'note-first');
  const ref = b64('1700000000000Hafen am Kai ☀.jpg');
  const result = await bridge.ok('attach', {
    objectId: 'note-first',
    ver: before.ver,
    token: null,
    files: [
      { name: 'Hafen am Kai ☀.jpg', data: b64(JPEG), ref },
      { data: b64(PDF) }, // no name
      { name: 'empty.txt', data: '' },
    ],
  });

  const [entry] = uploads(nas);
  assert.equal(entry.method, 'POST');
  assert.deepEqual(entry.query, [['_sid', session.sid]]);
  assert.equal(entry.headers['x-syno-token'], session.synotoken);
  assert.equal(entry.headers.origin, undefined);
  const descriptors = '[{"action":"create","format":"raw","name":"Hafen am Kai ☀.jpg","ref":"' + ref + '","rotate":true},'
    + '{"action":"create","format":"raw","name":"file","rotate":true},'
    + '{"action":"create","format":"raw","name":"empty.txt","rotate":true}]';
  assert.deepEqual(entry.parts.map((p) => [p.name, p.value ?? p.filename, p.contentType]), [
    ['api', NOTE, null],
    ['version', '3', null],
    ['method', 'set', null],
    ['object_id', '"note-first"', null],
    ['ver', JSON.stringify(before.ver), null],
    ['check_conflict', 'true', null],
    ['commit_msg', '{"device":"desktop"}', null],
    ['file0', 'Hafen am Kai ☀.jpg', null],
    ['file1', 'file', null],
    ['file2', 'empty.txt', null],
    ['attachment', descriptors, null],
  ]);
  assert.deepEqual(entry.files.map((f) => [f.size, f.sha256]), [[JPEG.length, sha(JPEG)], [PDF.length, sha(PDF)], [0, sha('')]]);
  assert.equal(entry.reply.success, true);

  const after = noteOf(nas, 'note-first');
  assert.equal(result.ver, after.ver);
  assert.notEqual(result.ver, before.ver);
  assert.deepEqual(Object.values(result.attachment).map((a) => [a.name, a.ref]),
    [['Hafen am Kai ☀.jpg', ref], ['file', undefined], ['empty.txt', undefined]]);
  assert.deepEqual(after.files.map((f) => f.sha256), [sha(JPEG), sha(PDF), sha('')]);
});

test('quotes, backslashes and control characters in a file name become "_", so the part and its descriptor name the same file', async (t) => {
  const { nas, bridge } = await signedIn(t);
  const { ver } = noteOf(nas, 'note-first');
  const names = ['C:\\scans\\', 'nul\u0000byte.txt', 'say "hi"\r\n.txt', 'Grüße ☀.txt'];
  const uploaded = ['C:_scans_', 'nul_byte.txt', 'say _hi___.txt', 'Grüße ☀.txt'];
  const result = await bridge.ok('attach', { objectId: 'note-first', ver, files: names.map((name) => ({ name, data: b64('x') })) });
  const [entry] = uploads(nas);
  assert.deepEqual(entry.parts.filter((p) => p.filename !== undefined).map((p) => p.filename), uploaded);
  assert.deepEqual(JSON.parse(entry.parts.at(-1).value).map((d) => d.name), uploaded);
  assert.deepEqual(Object.values(result.attachment).map((a) => a.name), uploaded);
});

test('the reply data is taken as the list itself or as an object holding the list', async (t) => {
  for (const shape of ['list', 'object']) {
    const { nas, bridge } = await signedIn(t, { config: { uploadReplyShape: shape } });
    const { ver } = noteOf(nas, 'note-first');
    const result = await bridge.ok('attach', { objectId: 'note-first', ver, files: [{ name: 'a.pdf', data: b64(PDF) }] });
    assert.equal(result.ver, noteOf(nas, 'note-first').ver, shape);
    assert.equal(result.object_id, 'note-first', shape);
  }
});

test('a reply of any other shape fails with a sentence', async (t) => {
  const { nas, bridge } = await signedIn(t);
  for (const data of [[], {}, { data: [] }, 'done', null]) {
    nas.control.fault({ match: { api: NOTE, method: 'set' }, action: 'json', value: { success: true, data } });
    const { ver } = noteOf(nas, 'note-first');
    assert.equal(await bridge.err('attach', { objectId: 'note-first', ver, files: [] }), 'Unexpected reply to the upload',
      JSON.stringify(data));
  }
});

test('an encrypted note carries its token right after commit_msg; a wrong token is the NAS refusal', async (t) => {
  const { nas, bridge } = await signedIn(t, { seed: 'demo' });
  const { token } = await bridge.ok('api', {
    api: 'SYNO.NoteStation.Note.Encrypt', version: 1, method: 'create',
    params: { object_id: 'note-secret', password: 'opensesame', duration: 600 }, post: true,
  });
  nas.control.clearLog();
  const { ver } = noteOf(nas, 'note-secret');
  await bridge.ok('attach', { objectId: 'note-secret', ver, token, files: [{ name: 'scan.pdf', data: b64(PDF) }] });
  const [entry] = uploads(nas);
  assert.deepEqual(entry.parts.map((p) => p.name),
    ['api', 'version', 'method', 'object_id', 'ver', 'check_conflict', 'commit_msg', 'token', 'file0', 'attachment']);
  assert.equal(entry.parts[7].value, JSON.stringify(token));

  const now = noteOf(nas, 'note-secret').ver;
  assert.equal(await bridge.err('attach', { objectId: 'note-secret', ver: now, token: 'forged', files: [] }), 'DSM error 1021');
});

test('a stale ver is refused with 1064 and the attachments stay as they were', async (t) => {
  const { nas, bridge } = await signedIn(t, { seed: 'demo' });
  const before = noteOf(nas, 'note-photos');
  await bridge.ok('api', {
    api: NOTE, version: 3, method: 'set', post: true,
    params: { object_id: 'note-photos', title: 'Moved on', ver: before.ver, check_conflict: true, commit_msg: { device: 'desktop' } },
  });
  const err = await bridge.err('attach', { objectId: 'note-photos', ver: before.ver, files: [{ name: 'late.jpg', data: b64(JPEG) }] });
  assert.equal(err, 'DSM error 1064');
  const after = noteOf(nas, 'note-photos');
  assert.deepEqual(after.attachment, before.attachment);
  assert.deepEqual(after.files, before.files);
});

test('a file without usable data fails before anything is sent', async (t) => {
  const { nas, bridge } = await signedIn(t);
  const good = { name: 'ok.pdf', data: b64(PDF) };
  const cases = [
    [[good, { name: 'x' }], 'Missing file data'],
    [[good, { name: 'x', data: 42 }], 'Missing file data'],
    [[good, 'not an object'], 'Missing file data'],
    [[good, { name: 'x', data: 'abc!' }], 'Invalid base64 symbol 33, offset 3.'],
    [[good, { name: 'x', data: 'abcde' }], 'Invalid base64 length 5.'],
    [[good, { name: 'x', data: 'ab=c' }], 'Invalid base64 padding, offset 2.'],
    [[good, { name: 'x', data: 'aGk=\n' }], 'Invalid base64 symbol 10, offset 4.'],
  ];
  const { ver } = noteOf(nas, 'note-first');
  for (const [files, expected] of cases) {
    assert.equal(await bridge.err('attach', { objectId: 'note-first', ver, token: null, files }), expected);
  }
  assert.deepEqual(nas.log, [], 'nothing reached the NAS');
  assert.equal(noteOf(nas, 'note-first').ver, ver);
});

test('attach without a sign-in, and a transport failure that never shows the session id', async (t) => {
  const nas = await withNas(t);
  const bridge = bridgeFor(t, { nas });
  assert.equal(await bridge.err('attach', { objectId: 'note-first', ver: 'v', files: [] }), 'Not signed in');
  assert.ok('ok' in await bridge.signIn(ALICE, { url: nas.url }));
  const [session] = sessionsOf(nas);
  // Always: curl sends a request again once when a reused connection closes.
  nas.control.fault({ match: { api: NOTE, method: 'set' }, action: 'cut', times: null });
  const err = await bridge.err('attach', { objectId: 'note-first', ver: 'v', files: [{ name: 'a', data: 'YQ==' }] });
  nas.control.clearFaults();
  assert.match(err, /^error sending request for url \(https:\/\/[^)]*\/webapi\/entry\.cgi\)/);
  assert.ok(!err.includes(session.sid));
});
