'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { request, multipart, login, ns, upload, download, withNas } = require('./helpers');
const media = require('../lib/media');

const JPEG = media.jpeg(64, 48, media.harbour(64, 48));
const PDF = media.pdf('attached');

test('attachments', async (t) => {
  const nas = await withNas(t);
  const s = await login(nas);
  const api = (a, v, m, p, o) => ns(nas, s, a, v, m, p, o);
  const note = (id) => api('Note', 3, 'get', { object_id: id });

  await t.test('upload then download, with a reduced image for photos', async () => {
    const before = await note('note-07');
    const ref = Buffer.from('1700000000000beach.jpg').toString('base64');
    const r = await upload(nas, s, {
      objectId: 'note-07', ver: before.ver,
      files: [{ name: 'beach.jpg', data: JPEG, ref }, { name: 'ticket.pdf', data: PDF }],
    });
    assert.equal(r.json.success, true);
    assert.ok(Array.isArray(r.json.data), 'the upload reply data is the list itself');
    const { ver, attachment } = r.json.data[0];
    assert.notEqual(ver, before.ver);
    const entries = Object.entries(attachment);
    assert.deepEqual(entries.map(([, a]) => [a.name, a.type, a.size, a.ref]), [
      ['beach.jpg', 'image', JPEG.length, ref], ['ticket.pdf', 'binary', PDF.length, undefined],
    ]);
    assert.equal((await note('note-07')).ver, ver);

    const [photoId, pdfId] = entries.map(([id]) => id);
    const full = await download(nas, s, { objectId: 'note-07', fileId: photoId });
    assert.equal(full.headers['content-type'], 'image/jpeg');
    assert.ok(full.body.equals(JPEG));
    const thumb = await download(nas, s, { objectId: 'note-07', fileId: photoId, thumb: true });
    assert.match(thumb.headers['content-type'], /^image\//);
    assert.ok(thumb.body.length > 0 && !thumb.body.equals(JPEG));
    const pdf = await download(nas, s, { objectId: 'note-07', fileId: pdfId });
    assert.equal(pdf.headers['content-type'], 'application/pdf');
    assert.ok(pdf.body.equals(PDF));
  });

  await t.test('seeded photos have smaller stored variants', async () => {
    const full = await download(nas, s, { objectId: 'note-photos', fileId: 'file-harbour' });
    const thumb = await download(nas, s, { objectId: 'note-photos', fileId: 'file-harbour', thumb: true });
    assert.equal(thumb.headers['content-type'], 'image/jpeg');
    assert.ok(thumb.body.length < full.body.length);
    assert.deepEqual([...thumb.body.subarray(0, 3)], [0xff, 0xd8, 0xff]);
    const png = await download(nas, s, { objectId: 'note-photos', fileId: 'file-diagram', thumb: true });
    assert.equal(png.headers['content-type'], 'image/png');
  });

  await t.test('a stale ver is refused with 1064 and nothing is attached', async () => {
    const n = await note('note-08');
    await api('Note', 3, 'set', { object_id: 'note-08', content: '<p>moved on</p>', ver: n.ver, check_conflict: true, commit_msg: { device: 'desktop' } }, { post: true });
    const r = await upload(nas, s, { objectId: 'note-08', ver: n.ver, files: [{ name: 'a.jpg', data: JPEG }] });
    assert.equal(r.json.error.code, 1064);
    assert.equal((await note('note-08')).attachment, null);
  });

  await t.test('malformed uploads are refused with 120 and change nothing', async () => {
    const n = await note('note-09');
    const text = (name, value) => ({ name, value });
    const base = () => [
      text('api', 'SYNO.NoteStation.Note'), text('version', '3'), text('method', 'set'),
      text('object_id', '"note-09"'), text('ver', JSON.stringify(n.ver)), text('check_conflict', 'true'),
      text('commit_msg', '{"device":"desktop"}'),
      { name: 'file0', filename: 'a.jpg', value: JPEG },
      text('attachment', '[{"action":"create","format":"raw","name":"a.jpg","rotate":true}]'),
    ];
    const edit = (fn) => { const p = base(); fn(p); return p; };
    const cases = [
      ['token on a plain note', edit((p) => p.splice(7, 0, text('token', '"x"')))],
      ['file part misnamed', edit((p) => { p[7].name = 'file1'; })],
      ['file name differs from its descriptor', edit((p) => { p[7].filename = 'b.jpg'; })],
      ['two descriptors for one file', edit((p) => { p[8].value = '[{"action":"create","format":"raw","name":"a.jpg","rotate":true},{"action":"create","format":"raw","name":"b.jpg","rotate":true}]'; })],
      ['descriptor without format', edit((p) => { p[8].value = '[{"action":"create","name":"a.jpg","rotate":true}]'; })],
      ['descriptor without rotate', edit((p) => { p[8].value = '[{"action":"create","format":"raw","name":"a.jpg"}]'; })],
      ['descriptor with a null ref', edit((p) => { p[8].value = '[{"action":"create","format":"raw","name":"a.jpg","ref":null,"rotate":true}]'; })],
      ['no conflict check', edit((p) => p.splice(5, 1))],
      ['object_id as bare text', edit((p) => { p[3].value = 'note-09'; })],
    ];
    for (const [label, parts] of cases) {
      const mp = multipart(parts);
      const r = await request(nas, {
        method: 'POST', path: `/webapi/entry.cgi?_sid=${s.sid}`,
        headers: { 'content-type': mp.contentType, 'x-syno-token': s.synotoken }, body: mp.body,
      });
      assert.deepEqual([label, r.json.error?.code], [label, 120]);
    }
    const broken = await request(nas, {
      method: 'POST', path: `/webapi/entry.cgi?_sid=${s.sid}`,
      headers: { 'content-type': 'multipart/form-data; boundary=zzz', 'x-syno-token': s.synotoken }, body: 'not multipart',
    });
    assert.equal(broken.json.error.code, 120);
    const after = await note('note-09');
    assert.deepEqual([after.ver, after.attachment], [n.ver, null]);
  });

  await t.test('encrypted notes: upload and download need a token', async () => {
    const n = await note('note-secret');
    const denied = await upload(nas, s, { objectId: 'note-secret', ver: n.ver, files: [{ name: 'scan.png', data: media.FIXED_THUMB }] });
    assert.equal(denied.json.error.code, 1021);
    const { token } = await api('Note.Encrypt', 1, 'create', { object_id: 'note-secret', password: 'opensesame', duration: 120 }, { post: true });
    const ok = await upload(nas, s, { objectId: 'note-secret', ver: n.ver, token, files: [{ name: 'scan.png', data: media.FIXED_THUMB }] });
    const fileId = Object.keys(ok.json.data[0].attachment)[0];
    const refused = await download(nas, s, { objectId: 'note-secret', fileId });
    assert.equal(refused.headers['content-type'], 'application/json; charset=utf-8');
    assert.deepEqual(refused.json, { success: false, error: { code: 1021, errors: { reason: 'encrypted note needs a token' } } });
    const got = await download(nas, s, { objectId: 'note-secret', fileId, token });
    assert.equal(got.headers['content-type'], 'image/png');
  });

  await t.test('download of a missing file answers a JSON envelope', async () => {
    const r = await download(nas, s, { objectId: 'note-photos', fileId: 'nope' });
    assert.match(r.headers['content-type'], /^application\/json/);
    assert.equal(r.json.error.code, 1001);
  });

  await t.test('a Note set can delete attachments and answers the remaining map', async () => {
    const n = await note('note-photos');
    const r = await api('Note', 3, 'set', {
      object_id: 'note-photos', ver: n.ver, check_conflict: true, commit_msg: { device: 'desktop' },
      attachment: [{ action: 'delete', file_id: 'file-map' }],
    }, { post: true });
    assert.deepEqual(Object.keys(r.data[0].attachment).sort(), ['file-diagram', 'file-garden', 'file-harbour']);
    const gone = await download(nas, s, { objectId: 'note-photos', fileId: 'file-map' });
    assert.equal(gone.json.error.code, 1001);
  });
});
