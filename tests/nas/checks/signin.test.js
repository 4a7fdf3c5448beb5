'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { request, login, call, ns, withNas } = require('./helpers');

test('sign-in', async (t) => {
  const nas = await withNas(t);

  await t.test('API table names Auth and Note Station at their paths', async () => {
    const r = await request(nas, { path: '/webapi/query.cgi?api=SYNO.API.Info&version=1&method=query&query=all' });
    const table = r.json.data;
    assert.equal(table['SYNO.API.Info'].path, 'query.cgi');
    assert.equal(table['SYNO.API.Auth'].maxVersion, 7);
    assert.equal(table['SYNO.NoteStation.Note'].path, 'entry.cgi');
    assert.equal(table['SYNO.NoteStation.Shard.Link'].path, 'entry.cgi');
  });

  await t.test('password sign-in gives sid, synotoken and a cookie', async () => {
    const s = await login(nas);
    assert.equal(s.json.success, true);
    assert.ok(s.sid && s.synotoken);
    assert.match(s.headers['set-cookie'][0], new RegExp(`^id=${s.sid};`));
    assert.equal(s.json.data.device_id, undefined);
  });

  await t.test('refusals', async () => {
    const cases = [
      ['wrong password', 'alice', 'nope', 400],
      ['unknown user', 'zed', 'x', 400],
      ['user name sent as JSON text', '"alice"', 'Harbour-7', 400],
      ['two-step account without code', 'carol', 'Lantern-3', 403],
    ];
    for (const [label, user, pass, code] of cases) {
      const r = await login(nas, user, pass);
      assert.deepEqual([label, r.json.success, r.json.error.code], [label, false, code]);
    }
    const wrongCode = await login(nas, 'carol', 'Lantern-3', [['otp_code', '000000'], ['enable_device_token', 'yes']]);
    assert.equal(wrongCode.json.error.code, 404);
  });

  await t.test('refusals set by control, for the next attempt or for an account', async () => {
    for (const code of [401, 402, 406, 407, 408, 409, 410]) {
      nas.control.refuseLogin({ code });
      assert.equal((await login(nas)).json.error.code, code);
      assert.equal((await login(nas)).json.success, true, 'a one-time refusal is used up');
    }
    nas.control.account({ user: 'alice', disabled: true });
    assert.equal((await login(nas)).json.error.code, 401);
    nas.control.account({ user: 'alice', disabled: false });
  });

  await t.test('code issues a device token; the device then signs in without a code', async () => {
    const first = await login(nas, 'carol', 'Lantern-3', [['otp_code', '246810'], ['enable_device_token', 'yes']]);
    assert.equal(first.json.success, true);
    const did = first.json.data.device_id;
    assert.match(did, /^[0-9a-f]{32}$/);

    const again = await login(nas, 'carol', 'Lantern-3', [['device_id', did]]);
    assert.equal(again.json.success, true);
    assert.equal(again.json.data.device_id, undefined, 'no new token without a code');

    assert.equal((await login(nas, 'carol', 'Lantern-3', [['device_id', 'made-up']])).json.error.code, 403);
    nas.control.devices({ user: 'carol', revoke: true });
    assert.equal((await login(nas, 'carol', 'Lantern-3', [['device_id', did]])).json.error.code, 403);
  });

  await t.test('code without enable_device_token signs in but issues no token', async () => {
    const r = await login(nas, 'carol', 'Lantern-3', [['otp_code', '246810']]);
    assert.equal(r.json.success, true);
    assert.equal(r.json.data.device_id, undefined);
  });

  await t.test('device token field can be named did', async () => {
    nas.control.config({ deviceTokenField: 'did' });
    const r = await login(nas, 'carol', 'Lantern-3', [['otp_code', '246810'], ['enable_device_token', 'yes']]);
    assert.equal(r.json.data.device_id, undefined);
    assert.match(r.json.data.did, /^[0-9a-f]{32}$/);
    nas.control.config({ deviceTokenField: 'device_id' });
  });

  await t.test('login must be a POST and within the Auth versions', async () => {
    const get = await request(nas, { path: '/webapi/entry.cgi?api=SYNO.API.Auth&version=7&method=login&account=alice&passwd=Harbour-7' });
    assert.equal(get.json.error.code, 120);
    nas.control.config({ apiTableOverride: { 'SYNO.API.Auth': { maxVersion: 3 } } });
    assert.equal((await login(nas, 'alice', 'Harbour-7', [], { version: 4 })).json.error.code, 104);
    assert.equal((await login(nas, 'alice', 'Harbour-7', [], { version: 3 })).json.success, true);
    nas.control.config({ apiTableOverride: {} });
  });

  await t.test('DSM refuses what it does not know', async () => {
    const s = await login(nas);
    const cases = [
      ['unknown API', 'SYNO.NoteStation.Nope', 1, 'list', {}, 102],
      ['unknown method', 'Note', 3, 'frobnicate', {}, 103],
      ['version above range', 'Note', 4, 'list', {}, 104],
      ['method not in this version', 'Todo', 2, 'delete', { object_id: ['todo-tax'] }, 104],
      ['missing parameter', 'Note', 3, 'get', {}, 120],
      ['unknown parameter', 'Note', 3, 'get', { object_id: 'note-01', objectId: 'note-01' }, 120],
      ['wrong JSON type', 'Note', 3, 'get', { object_id: 17 }, 120],
    ];
    for (const [label, api, v, m, params, code] of cases) {
      const r = await call(nas, s, api, v, m, params);
      assert.deepEqual([label, r.json.error?.code], [label, code]);
    }
    const notJson = await request(nas, { path: `/webapi/entry.cgi?api=SYNO.NoteStation.Note&version=3&method=get&object_id=note-01&_sid=${s.sid}`, headers: { 'x-syno-token': s.synotoken } });
    assert.equal(notJson.json.error.code, 120, 'a bare text is not the JSON text of a string');
    const wrongPath = await call(nas, s, 'Note', 3, 'list', {}, { path: '/webapi/query.cgi' });
    assert.equal(wrongPath.json.error.code, 102);
    const writeAsGet = await call(nas, s, 'Shortcut', 1, 'set', { object_id: 'note-01' });
    assert.equal(writeAsGet.json.error.code, 120);
    const noParams = await request(nas, { path: '/webapi/entry.cgi?api=SYNO.NoteStation.Note' });
    assert.equal(noParams.json.error.code, 101);
  });

  await t.test('a NAS without Note Station', async () => {
    nas.control.config({ noteStation: false });
    const r = await request(nas, { path: '/webapi/query.cgi?api=SYNO.API.Info&version=1&method=query&query=all' });
    assert.equal(r.json.data['SYNO.NoteStation.Note'], undefined);
    const s = await login(nas);
    await assert.rejects(ns(nas, s, 'Note', 3, 'list', {}), { code: 102 });
    nas.control.config({ noteStation: true });
  });
});

test('sessions', async (t) => {
  const nas = await withNas(t, { seed: 'minimal' });
  const list = (s, opts) => call(nas, s, 'Notebook', 2, 'list', {}, opts);

  await t.test('every call needs _sid and the matching X-SYNO-TOKEN', async () => {
    const s = await login(nas);
    assert.equal((await list(s)).json.success, true);
    assert.equal((await list({ synotoken: s.synotoken })).json.error.code, 119);
    assert.equal((await list({ sid: 'forged', synotoken: s.synotoken })).json.error.code, 119);
    assert.equal((await list({ sid: s.sid, synotoken: '' })).json.error.code, 119);
    assert.equal((await list({ sid: s.sid, synotoken: 'other' })).json.error.code, 119);
  });

  await t.test('sessions ended by control answer the chosen code', async () => {
    for (const code of [105, 106, 107, 119]) {
      const s = await login(nas);
      nas.control.expireSessions({ code });
      assert.equal((await list(s)).json.error.code, code);
      const fresh = await login(nas);
      assert.equal((await list(fresh)).json.success, true, 'a new sign-in works again');
    }
  });

  await t.test('idle sessions time out with 106', async () => {
    nas.control.config({ sessionTtl: 600 });
    const s = await login(nas);
    nas.control.clock({ advance: 300 });
    assert.equal((await list(s)).json.success, true);
    nas.control.clock({ advance: 601 });
    assert.equal((await list(s)).json.error.code, 106);
    nas.control.config({ sessionTtl: 0 });
  });

  await t.test('logout ends the session', async () => {
    const s = await login(nas);
    const r = await call(nas, s, 'SYNO.API.Auth', 7, 'logout', {});
    assert.equal(r.json.success, true);
    assert.equal((await list(s)).json.error.code, 119);
  });
});
