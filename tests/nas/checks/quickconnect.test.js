'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { request, login, ns, withNas } = require('./helpers');

function qcBody(command, id, overrides = {}) {
  return JSON.stringify([{
    version: 1, command, id: 'mainapp_https', serverID: id, stop_when_error: false,
    stop_when_success: command === 'request_tunnel', is_gofile: false, path: '', ...overrides,
  }]);
}

function serv(nas, host, body) {
  return request(nas, { method: 'POST', path: '/Serv.php', host, headers: { 'content-type': 'application/json' }, body });
}

test('QuickConnect', async (t) => {
  const nas = await withNas(t, { seed: 'minimal' });

  await t.test('the whole chain: directory, control host, relay ping, DSM through the relay', async () => {
    const info = await serv(nas, 'global.quickconnect.to', qcBody('get_server_info', 'quillnas'));
    assert.equal(info.json[0].errno, 0);
    const controlHost = info.json[0].env.control_host;
    assert.equal(typeof controlHost, 'string');

    const tunnel = await serv(nas, controlHost, qcBody('request_tunnel', 'quillnas'));
    assert.equal(tunnel.json[0].errno, 0);
    const { relay_region: region } = tunnel.json[0].env;
    const ping = tunnel.json[0].server.pingpong_path;
    const relayHost = `quillnas.${region}.quickconnect.to`;
    const base = `https://${relayHost}`;
    const relayHeaders = { origin: base, referer: base };

    const before = await request(nas, { host: relayHost, path: '/webapi/query.cgi?api=SYNO.API.Info&version=1&method=query&query=all', headers: relayHeaders });
    assert.equal(before.status, 502, 'no DSM before the ping');

    const pong = await request(nas, { host: relayHost, path: ping, headers: relayHeaders });
    assert.equal(pong.status, 200);

    const noOrigin = await request(nas, { host: relayHost, path: '/webapi/query.cgi?api=SYNO.API.Info&version=1&method=query&query=all' });
    assert.equal(noOrigin.status, 403);
    assert.equal(noOrigin.json, undefined, 'refusal is not JSON');

    const table = await request(nas, { host: relayHost, path: '/webapi/query.cgi?api=SYNO.API.Info&version=1&method=query&query=all', headers: relayHeaders });
    assert.equal(table.json.data['SYNO.NoteStation.Note'].path, 'entry.cgi');
    const s = await login(nas, 'alice', 'Harbour-7', [], { host: relayHost, headers: relayHeaders });
    assert.equal(s.json.success, true);
    const books = await ns(nas, s, 'Notebook', 2, 'list', {}, { host: relayHost, headers: relayHeaders });
    assert.equal(books.notebooks[0].object_id, 'nb-default');
    const link = await ns(nas, s, 'Shard.Link', 1, 'get', { object_id: 'note-first', mode: 'public' }, { host: relayHost, headers: relayHeaders });
    assert.ok(link.url.startsWith(`${base}/ns/sharing/`));
  });

  await t.test('IDs are matched without letter case', async () => {
    const info = await serv(nas, 'global.quickconnect.to', qcBody('get_server_info', 'QuillNAS'));
    assert.equal(info.json[0].errno, 0);
  });

  await t.test('refusals carry a non-zero errno', async () => {
    const cases = [
      ['unknown ID', 'global.quickconnect.to', qcBody('get_server_info', 'nosuchnas')],
      ['tunnel asked of the directory', 'global.quickconnect.to', qcBody('request_tunnel', 'quillnas')],
      ['info asked of the control host', 'ctl1.quickconnect.to', qcBody('get_server_info', 'quillnas')],
      ['stop_when_success wrong', 'ctl1.quickconnect.to', qcBody('request_tunnel', 'quillnas', { stop_when_success: false })],
      ['id wrong', 'global.quickconnect.to', qcBody('get_server_info', 'quillnas', { id: 'dsm' })],
      ['extra member', 'global.quickconnect.to', qcBody('get_server_info', 'quillnas', { extra: 1 })],
      ['object instead of list', 'global.quickconnect.to', JSON.stringify(JSON.parse(qcBody('get_server_info', 'quillnas'))[0])],
      ['not JSON', 'global.quickconnect.to', 'hello'],
    ];
    for (const [label, host, body] of cases) {
      const r = await serv(nas, host, body);
      assert.ok(Array.isArray(r.json), label);
      assert.notEqual(r.json[0].errno, 0, label);
    }
  });

  await t.test('settings for missing control host, missing relay and errno', async () => {
    nas.control.quickconnect({ id: 'halfnas', noControlHost: true });
    const a = await serv(nas, 'global.quickconnect.to', qcBody('get_server_info', 'halfnas'));
    assert.deepEqual([a.json[0].errno, a.json[0].env.control_host], [0, undefined]);

    nas.control.quickconnect({ id: 'halfnas', noControlHost: false, noRelay: true });
    const b = await serv(nas, 'ctl1.quickconnect.to', qcBody('request_tunnel', 'halfnas'));
    assert.deepEqual([b.json[0].errno, b.json[0].env.relay_region, b.json[0].server.pingpong_path], [0, undefined, undefined]);

    nas.control.quickconnect({ id: 'halfnas', infoErrno: 30 });
    const c = await serv(nas, 'global.quickconnect.to', qcBody('get_server_info', 'halfnas'));
    assert.equal(c.json[0].errno, 30);
  });

  await t.test('unknown relay hosts are not served', async () => {
    const r = await request(nas, { host: 'nosuchnas.relay.quickconnect.to', path: '/webapi/query.cgi', headers: { origin: 'https://nosuchnas.relay.quickconnect.to' } });
    assert.equal(r.status, 404);
  });
});
