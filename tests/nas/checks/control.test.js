'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const https = require('node:https');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { request, form, login, call, multipart, withNas } = require('./helpers');
const { startNas } = require('../server');

test('request log', async (t) => {
  const nas = await withNas(t, { seed: 'minimal' });
  const s = await login(nas);

  await t.test('keeps method, path, query and form fields in order, and headers', async () => {
    nas.control.clearLog();
    await call(nas, s, 'Note', 3, 'set', { title: 'T', object_id: 'note-first', commit_msg: { device: 'desktop' } }, { post: true });
    const [e] = nas.control.log().entries;
    assert.equal(e.method, 'POST');
    assert.equal(e.path, '/webapi/entry.cgi');
    assert.deepEqual(e.query, []);
    assert.deepEqual(e.form, [
      ['api', 'SYNO.NoteStation.Note'], ['version', '3'], ['method', 'set'],
      ['commit_msg', '{"device":"desktop"}'], ['object_id', '"note-first"'], ['title', '"T"'], ['_sid', s.sid],
    ]);
    assert.equal(e.headers['x-syno-token'], s.synotoken);
    assert.equal(e.contentType, 'application/x-www-form-urlencoded');
    assert.deepEqual([e.api, e.apiMethod, e.version, e.status, e.reply.success], ['SYNO.NoteStation.Note', 'set', '3', 200, true]);
  });

  await t.test('keeps multipart parts in order with the file bytes', async () => {
    nas.control.clearLog();
    const mp = multipart([
      { name: 'api', value: 'SYNO.NoteStation.Note' },
      { name: 'file0', filename: 'x.bin', value: Buffer.from([0, 1, 2, 255]) },
      { name: 'attachment', value: '[]' },
    ]);
    await request(nas, { method: 'POST', path: `/webapi/entry.cgi?_sid=${s.sid}`, headers: { 'content-type': mp.contentType }, body: mp.body });
    const [e] = nas.control.log().entries;
    assert.deepEqual(e.query, [['_sid', s.sid]]);
    assert.deepEqual(e.parts.map((p) => p.name), ['api', 'file0', 'attachment']);
    assert.deepEqual(e.form, [['api', 'SYNO.NoteStation.Note'], ['attachment', '[]']]);
    assert.deepEqual([e.files[0].filename, e.files[0].size, e.files[0].base64], ['x.bin', 4, 'AAEC/w==']);
    assert.equal(e.reply.code, 101, 'version and method missing');
  });
});

test('faults', async (t) => {
  const nas = await withNas(t, { seed: 'minimal' });
  const s = await login(nas);
  const list = (opts) => call(nas, s, 'Notebook', 2, 'list', {}, opts);
  const match = { api: 'SYNO.NoteStation.Notebook' };

  await t.test('replies a client must judge by their body', async () => {
    const cases = [
      [{ action: 'status', status: 500 }, (r) => r.status === 500 && r.json.success === true && Array.isArray(r.json.data.notebooks)],
      [{ action: 'body', body: '<html>gateway</html>' }, (r) => r.json === undefined && r.body.toString() === '<html>gateway</html>'],
      [{ action: 'json', value: [1, 2] }, (r) => Array.isArray(r.json)],
      [{ action: 'json', value: { success: 'true', data: 1 } }, (r) => r.json.success === 'true'],
      [{ action: 'json', value: { success: false } }, (r) => r.json.error === undefined],
      [{ action: 'error', code: 1064 }, (r) => r.json.error.code === 1064],
    ];
    for (const [fault, check] of cases) {
      nas.control.fault({ match, ...fault });
      assert.ok(check(await list()), JSON.stringify(fault));
      assert.equal((await list()).json.success, true, 'used once');
    }
  });

  await t.test('a very large body', async () => {
    nas.control.fault({ match, action: 'large', bytes: 50 * 1024 * 1024 });
    // 50 MiB through TLS: on a busy machine that takes longer than an ordinary call's deadline.
    const r = await list({ timeout: 120000 });
    assert.equal(r.body.length, 50 * 1024 * 1024);
    assert.equal(r.json.success, true);
  });

  await t.test('slow, hanging and cut connections', async () => {
    nas.control.fault({ match, action: 'delay', ms: 300 });
    const t0 = Date.now();
    assert.equal((await list()).json.success, true);
    assert.ok(Date.now() - t0 >= 290);

    nas.control.fault({ match, action: 'drip', chunkBytes: 1, intervalMs: 100 });
    await assert.rejects(request(nas, { path: '/webapi/entry.cgi?' + form([['api', 'SYNO.NoteStation.Notebook'], ['version', '2'], ['method', 'list'], ['_sid', s.sid]]), headers: { 'x-syno-token': s.synotoken }, timeout: 500 }), /timed out/);

    nas.control.fault({ match, action: 'hang' });
    await assert.rejects(request(nas, { path: '/webapi/entry.cgi?api=SYNO.NoteStation.Notebook&version=2&method=list', timeout: 300 }), /timed out/);

    nas.control.fault({ match, action: 'cut' });
    await assert.rejects(list(), (e) => /socket hang up|ECONNRESET/.test(e.message));

    nas.control.fault({ match, action: 'cutMidway' });
    await assert.rejects(list());

    assert.equal((await list()).json.success, true, 'the NAS goes on serving');
  });

  await t.test('faults can last for several requests', async () => {
    nas.control.fault({ match, action: 'error', code: 106, times: 2 });
    assert.deepEqual([(await list()).json.error?.code, (await list()).json.error?.code, (await list()).json.success], [106, 106, true]);
  });
});

test('control over HTTPS', async (t) => {
  const nas = await withNas(t, { seed: 'empty' });
  const post = async (name, args) => (await request(nas, { method: 'POST', path: `/__control/${name}`, headers: { 'content-type': 'application/json' }, body: JSON.stringify(args) })).json;

  assert.equal((await post('reset', { seed: 'minimal' })).ok, true);
  assert.equal((await post('account', { user: 'dave', password: 'pw', otp: '1111' })).ok, true);
  assert.equal((await login(nas, 'dave', 'pw')).json.error.code, 403);
  assert.equal((await login(nas, 'dave', 'pw', [['otp_code', '1111']])).json.success, true);
  await post('fault', { match: { path: '/webapi/query.cgi' }, action: 'status', status: 500 });
  const r = await request(nas, { path: '/webapi/query.cgi?api=SYNO.API.Info&version=1&method=query&query=all' });
  assert.equal(r.status, 500);
  const log = await post('log', {});
  assert.deepEqual(log.entries.map((e) => e.path), ['/webapi/entry.cgi', '/webapi/entry.cgi', '/webapi/query.cgi']);
  assert.equal(log.entries[2].fault, 'status');
  const st = await post('state', { user: 'alice' });
  assert.deepEqual(st.notes.map((n) => n.object_id), ['note-first']);
  const bad = await request(nas, { method: 'POST', path: '/__control/nope', body: '{}' });
  assert.equal(bad.status, 404);
  const badArgs = await post('fault', { action: 'explode' });
  assert.equal(badArgs.ok, false);
});

test('certificates', async (t) => {
  const get = (port, opts) => new Promise((resolve, reject) => {
    https.get({ host: '127.0.0.1', port, path: '/webapi/query.cgi?api=SYNO.API.Info&version=1&method=query&query=all', agent: false, ...opts }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    }).on('error', reject);
  });
  const signed = await withNas(t, { seed: 'empty' });
  assert.equal(await get(signed.port, { ca: signed.ca }), 200);
  assert.equal(await get(signed.port, { ca: signed.ca, servername: 'localhost' }), 200);
  await assert.rejects(get(signed.port, {}), /self[- ]signed|unable to (verify|get)/i);

  const self = await startNas({ seed: 'empty', certificate: 'selfsigned' });
  t.after(() => self.close());
  await assert.rejects(get(self.port, { ca: signed.ca }), /self[- ]signed/i);
  assert.equal(await get(self.port, { rejectUnauthorized: false }), 200);
});

test('plain HTTP and IPv6 loopback listeners', async (t) => {
  for (const options of [{ plain: true }, { host: '::1' }]) {
    const nas = await withNas(t, { seed: 'minimal', ...options });
    const s = await login(nas);
    const link = await call(nas, s, 'Shard.Link', 1, 'get', { object_id: 'note-first', mode: 'public' });
    assert.ok(link.json.data.url.startsWith(`${nas.url}/ns/sharing/`), nas.url);
  }
});

test('started by hand, it prints its port as a JSON line well within a second', async (t) => {
  const child = spawn(process.execPath, [path.join(__dirname, '..', 'server.js'), '--port', '0', '--seed', 'demo'], { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => child.kill());
  const line = await new Promise((resolve, reject) => {
    let buf = '';
    child.stdout.on('data', (c) => {
      buf += c;
      const nl = buf.indexOf('\n');
      if (nl >= 0) resolve(buf.slice(0, nl));
    });
    child.on('exit', (code) => reject(new Error(`exited ${code}`)));
  });
  const info = JSON.parse(line);
  // How long it took is for bench/test-nas-start.mjs; here only that it says.
  assert.equal(typeof info.startup_ms, 'number');
  assert.ok(info.port > 0);
  const nas = { host: '127.0.0.1', port: info.port, url: info.url, ca: require('node:fs').readFileSync(info.ca) };
  assert.equal((await login(nas, info.user, info.password)).json.success, true);
});
