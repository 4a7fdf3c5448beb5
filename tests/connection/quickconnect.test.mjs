// Signing in by QuickConnect ID. The directory, control and relay host names
// are all sent to the test NAS on loopback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ALICE, assertQuietStderr, bridgeFor, field, logOf, sessionsOf, withNas } from './harness.mjs';

const NOTE_LIST = { api: 'SYNO.NoteStation.Note', version: 3, method: 'list', params: {}, post: false };
const RELAY = 'https://quillnas.relay.quickconnect.to';

function servRequests(nas) {
  return logOf(nas, { path: '/Serv.php' }).map((e) => ({ host: e.host, body: JSON.parse(e.bodyText) }));
}

test('a QuickConnect ID signs in through the directory, the control host and the relay', async (t) => {
  const nas = await withNas(t);
  const bridge = bridgeFor(t, { nas });
  assert.equal((await bridge.signIn(ALICE, { url: 'quillnas' })).ok, null);

  const [info, tunnel] = servRequests(nas);
  assert.equal(info.host, 'global.quickconnect.to');
  assert.deepEqual(info.body, [{
    version: 1, command: 'get_server_info', id: 'mainapp_https', serverID: 'quillnas',
    stop_when_error: false, stop_when_success: false, is_gofile: false, path: '',
  }]);
  assert.equal(tunnel.host, 'ctl1.quickconnect.to');
  assert.equal(tunnel.body[0].command, 'request_tunnel');
  assert.equal(tunnel.body[0].stop_when_success, true);

  const relayed = nas.log.filter((e) => e.host === 'quillnas.relay.quickconnect.to');
  assert.deepEqual(relayed.map((e) => e.path), ['/webman/pingpong.cgi', '/webapi/query.cgi', '/webapi/entry.cgi']);
  for (const entry of relayed) {
    assert.equal(entry.headers.origin, RELAY);
    assert.equal(entry.headers.referer, RELAY);
  }
  assert.equal(relayed[0].method, 'GET');
  assert.deepEqual(relayed[0].query, [['action', 'cors'], ['quickconnect', 'true']]);

  // Every later call goes through the relay with the relay's origin.
  nas.control.clearLog();
  assert.ok(Array.isArray((await bridge.ok('api', NOTE_LIST)).notes));
  const [call] = nas.log;
  assert.equal(call.host, 'quillnas.relay.quickconnect.to');
  assert.equal(call.headers.origin, RELAY);
  assert.equal(field(call.query, '_sid'), sessionsOf(nas)[0].sid);
  assertQuietStderr(bridge, [ALICE.pass, sessionsOf(nas)[0].sid]);
});

test('the ID written under the relay domain, or with a region label, is the same ID', async (t) => {
  const nas = await withNas(t);
  const bridge = bridgeFor(t, { nas });
  for (const url of ['quickconnect.to/quillnas', 'https://quickconnect.to/quillnas/', 'quillnas.de1.quickconnect.to', ' QuillNAS ']) {
    nas.control.clearLog();
    assert.equal((await bridge.signIn(ALICE, { url })).ok, null, url);
    assert.equal(servRequests(nas)[0].body[0].serverID, url.trim().startsWith('QuillNAS') ? 'QuillNAS' : 'quillnas');
  }
});

test('QuickConnect failures read as QuickConnect texts', async (t) => {
  const nas = await withNas(t);
  const bridge = bridgeFor(t, { nas });
  assert.equal((await bridge.signIn(ALICE, { url: 'nosuchnas' })).err, 'QuickConnect ID "nosuchnas" was not found (4)');

  const cases = [
    [{ infoErrno: -2 }, 'QuickConnect ID "quillnas" was not found (-2)'],
    [{ tunnelErrno: 12 }, 'QuickConnect ID "quillnas" was not found (12)'],
    [{ noControlHost: true }, 'QuickConnect gave no control host'],
    [{ noRelay: true }, 'QuickConnect gave no relay'],
    // Names from the service must not be able to turn the address elsewhere.
    [{ pingpongPath: '@evil.example/ping' }, 'QuickConnect gave no relay'],
    [{ region: 'relay/x' }, 'QuickConnect gave no relay'],
    [{ controlHost: 'ctl1.quickconnect.to/x?' }, 'QuickConnect gave no control host'],
  ];
  for (const [settings, text] of cases) {
    nas.control.reset({ seed: 'minimal' });
    nas.control.quickconnect({ id: 'quillnas', ...settings });
    assert.equal((await bridge.signIn(ALICE, { url: 'quillnas' })).err, text, JSON.stringify(settings));
  }

  // Replies of the wrong shape.
  for (const value of [{ errno: 0 }, [], [0], [{ errno: 0.5 }], [{ errno: '0' }]]) {
    nas.control.reset({ seed: 'minimal' });
    nas.control.fault({ match: { path: '/Serv.php' }, action: 'json', value });
    assert.match((await bridge.signIn(ALICE, { url: 'quillnas' })).err, /^QuickConnect ID "quillnas" was not found \(.*\)$/);
  }
  nas.control.reset({ seed: 'minimal' });
  nas.control.fault({ match: { path: '/Serv.php' }, action: 'json', value: [{ errno: 0, env: 'ctl1.quickconnect.to' }] });
  assert.equal((await bridge.signIn(ALICE, { url: 'quillnas' })).err, 'QuickConnect gave no control host');
  nas.control.fault({ match: { path: '/Serv.php' }, action: 'body', body: '<html>maintenance</html>' });
  assert.match((await bridge.signIn(ALICE, { url: 'quillnas' })).err, /^error decoding response body for url \(https:\/\/global\.quickconnect\.to\/Serv\.php\)/);

  // A relay that cannot be reached fails with the transport text, without a prefix.
  nas.control.fault({ match: { path: '/webman/pingpong.cgi' }, action: 'cut', times: null });
  assert.match((await bridge.signIn(ALICE, { url: 'quillnas' })).err, /^error sending request for url \(https:\/\/quillnas\.relay\.quickconnect\.to\/webman\/pingpong\.cgi\): connection/);
  nas.control.clearFaults();
  // Any answer to the ping will do (this relay does not insist on it).
  nas.control.config({ quickconnect: { requirePing: false } });
  nas.control.fault({ match: { path: '/webman/pingpong.cgi' }, action: 'body', status: 503, body: 'x'.repeat(100000) });
  assert.equal((await bridge.signIn(ALICE, { url: 'quillnas' })).ok, null);
});

test('insecure never waives certificate checks for a QuickConnect ID', async (t) => {
  const nas = await withNas(t, { certificate: 'selfsigned' });
  const bridge = bridgeFor(t, { nas });
  const text = (await bridge.signIn(ALICE, { url: 'quillnas', insecure: true })).err;
  assert.match(text, /^error sending request for url \(https:\/\/global\.quickconnect\.to\/Serv\.php\): invalid peer certificate/);
  assert.equal(nas.log.length, 0);
});
