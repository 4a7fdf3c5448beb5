// Signing in to a NAS by address: candidates, the Auth call and its refusals,
// two-step codes and device tokens, the saved sign-in, certificates.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, X509Certificate } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import {
  ALICE, BOB, CAROL, CERT_DIR, assertQuietStderr, bridgeFor, field, logOf, sessionsOf, startNas, withNas,
} from './harness.mjs';

const NOTE_LIST = { api: 'SYNO.NoteStation.Note', version: 3, method: 'list', params: {}, post: false };

function authRequests(nas) {
  return logOf(nas, { api: 'SYNO.API.Auth' });
}

test('a sign-in asks SYNO.API.Info, then posts the Auth parameters in order as plain text', async (t) => {
  const nas = await withNas(t);
  const bridge = bridgeFor(t, { nas });
  const answer = await bridge.signIn(ALICE, { url: `  ${nas.url}/some/page/ ` });
  assert.deepEqual(answer.ok, null, answer.err);

  const [info, auth, ...rest] = nas.log;
  assert.equal(rest.length, 0);
  assert.equal(info.method, 'GET');
  assert.equal(info.path, '/webapi/query.cgi');
  assert.deepEqual(info.query, [['api', 'SYNO.API.Info'], ['version', '1'], ['method', 'query'], ['query', 'all']]);
  assert.equal(auth.method, 'POST');
  assert.equal(auth.path, '/webapi/entry.cgi');
  assert.deepEqual(auth.query, []);
  assert.deepEqual(auth.form, [
    ['api', 'SYNO.API.Auth'], ['version', '7'], ['method', 'login'],
    ['account', 'alice'], ['passwd', 'Harbour-7'], ['session', 'NoteStation'], ['format', 'sid'],
    ['enable_syno_token', 'yes'], ['device_name', 'Quillhaven'],
  ]);
  for (const entry of [info, auth]) assert.equal(entry.headers['x-syno-token'], '');

  // The installed connection works.
  assert.ok(Array.isArray((await bridge.ok('api', NOTE_LIST)).notes));
  assert.match(bridge.stderr, /^login: typed_pass=true code=false saved_pass=false saved_device=false$/m);
  assert.match(bridge.stderr, /^login: Auth v7 -> ok$/m);
  assert.match(bridge.stderr, /^login: keychain save -> ok$/m);
  assertQuietStderr(bridge, [ALICE.pass, sessionsOf(nas)[0].sid, sessionsOf(nas)[0].synotoken]);
});

test('base candidates are tried in order and the last failure is reported', async (t) => {
  const nas = await withNas(t);
  const plain = await withNas(t, { plain: true });
  // A port nothing listens on, to be refused.
  const closed = await startNas();
  const closedPort = closed.port;
  await closed.close();

  // "nas.test" tries port 5001 (refused here) and then 443 (the NAS).
  let bridge = bridgeFor(t, { connectTo: [`nas.test:5001:127.0.0.1:${closedPort}`, `nas.test:443:127.0.0.1:${nas.port}`] });
  assert.deepEqual(await bridge.signIn(ALICE, { url: 'nas.test' }), { id: 2, ok: null });
  assert.equal(logOf(nas, { path: '/webapi/query.cgi' })[0].host, 'nas.test');

  // The http scheme means port 5000 first.
  bridge = bridgeFor(t, { connectTo: [`nas.local:5000:127.0.0.1:${plain.port}`] });
  assert.deepEqual(await bridge.signIn(ALICE, { url: 'http://nas.local' }), { id: 2, ok: null });
  assert.equal(logOf(plain, { api: 'SYNO.API.Auth' }).length, 1);

  // Both candidates refused: the last one's text after "Could not reach the NAS: ".
  bridge = bridgeFor(t, { connectTo: [`nas.test:5001:127.0.0.1:${closedPort}`, `nas.test:443:127.0.0.1:${closedPort}`] });
  const failed = await bridge.signIn(ALICE, { url: 'nas.test' });
  assert.match(failed.err, /^Could not reach the NAS: error sending request for url \(https:\/\/nas\.test\/webapi\/query\.cgi\): connection failed/);

  // A NAS whose Info answers with a DSM error, or not with JSON, counts as unreachable.
  nas.control.fault({ match: { path: '/webapi/query.cgi' }, action: 'error', code: 102 });
  bridge = bridgeFor(t, { nas });
  assert.equal((await bridge.signIn(ALICE, { url: nas.url })).err, 'Could not reach the NAS: DSM error 102');
  nas.control.fault({ match: { path: '/webapi/query.cgi' }, action: 'body', body: 'It works!' });
  assert.match((await bridge.signIn(ALICE, { url: nas.url })).err, /^Could not reach the NAS: error decoding response body/);
});

test('a NAS without Note Station, or with an API table of the wrong shape, is refused', async (t) => {
  const nas = await withNas(t, { config: { noteStation: false } });
  const bridge = bridgeFor(t, { nas });
  assert.equal((await bridge.signIn(ALICE, { url: nas.url })).err, 'Note Station is not installed on this NAS');
  for (const data of [['SYNO.NoteStation.Note'], 'SYNO.NoteStation.Note', null]) {
    nas.control.fault({ match: { path: '/webapi/query.cgi' }, action: 'json', value: { success: true, data } });
    assert.equal((await bridge.signIn(ALICE, { url: nas.url })).err, 'Note Station is not installed on this NAS');
  }
  assert.equal(authRequests(nas).length, 0);
});

test('the Auth version is the table\'s maxVersion capped at 7, else 6', async (t) => {
  const nas = await withNas(t);
  const bridge = bridgeFor(t, { nas });
  for (const [override, sent] of [[{ maxVersion: 3 }, '3'], [{ maxVersion: 9 }, '7'], [{ maxVersion: '7' }, '6'], [{ maxVersion: null }, '6']]) {
    nas.control.config({ apiTableOverride: { 'SYNO.API.Auth': override } });
    nas.control.clearLog();
    const answer = await bridge.signIn(ALICE, { url: nas.url });
    assert.equal(field(authRequests(nas)[0].form, 'version'), sent, JSON.stringify(override));
    assert.match(bridge.stderr, new RegExp(`^login: Auth v${sent} -> ${answer.err ? 'DSM error 104' : 'ok'}$`, 'm'));
  }
});

test('DSM refusals of the sign-in read as the sign-in\'s own texts', async (t) => {
  const nas = await withNas(t);
  const bridge = bridgeFor(t, { nas });
  const texts = {
    400: 'Wrong username or password',
    401: 'This account is disabled on the NAS',
    402: 'This account is not allowed to sign in from here',
    403: 'OTP_REQUIRED',
    404: 'OTP_WRONG',
    405: 'DSM error 405',
    406: 'This NAS requires two-step verification. Set it up in DSM first, then sign in here',
    407: 'The NAS has blocked this address after too many failed sign-ins',
    408: 'The password has expired. Change it in DSM, then sign in here',
    409: 'The password has expired. Change it in DSM, then sign in here',
    410: 'The password has expired. Change it in DSM, then sign in here',
    119: 'DSM error 119',
  };
  for (const [code, text] of Object.entries(texts)) {
    nas.control.refuseLogin({ code: Number(code) });
    assert.equal((await bridge.signIn(ALICE, { url: nas.url })).err, text);
    assert.match(bridge.stderr, new RegExp(`^login: Auth v7 -> DSM error ${code}$`, 'm'));
  }
  assert.equal((await bridge.signIn({ user: 'alice', pass: 'wrong' }, { url: nas.url })).err, 'Wrong username or password');
  // A refused sign-in installs nothing.
  assert.equal(await bridge.err('api', NOTE_LIST), 'Not signed in');
  assertQuietStderr(bridge, [ALICE.pass, 'wrong']);
});

test('two-step codes are sent trimmed, and the device token DSM issues is sent instead next time', async (t) => {
  const nas = await withNas(t);
  const bridge = bridgeFor(t, { nas });
  assert.equal((await bridge.signIn(CAROL, { url: nas.url })).err, 'OTP_REQUIRED');
  assert.equal((await bridge.signIn(CAROL, { url: nas.url, otp: ' 111111 ' })).err, 'OTP_WRONG');
  nas.control.clearLog();

  assert.equal((await bridge.signIn(CAROL, { url: nas.url, otp: ` ${CAROL.otp}\t` })).ok, null);
  const withCode = authRequests(nas)[0].form;
  assert.equal(field(withCode, 'otp_code'), CAROL.otp);
  assert.equal(field(withCode, 'enable_device_token'), 'yes');
  assert.equal(field(withCode, 'device_id'), undefined);
  assert.deepEqual(withCode.slice(-2).map(([k]) => k), ['otp_code', 'enable_device_token']);
  const [device] = nas.control.devices({ user: 'carol' }).devices;
  assert.ok(device);

  nas.control.clearLog();
  assert.match(bridge.stderr, /^login: typed_pass=true code=true saved_pass=false saved_device=false$/m);
  assert.equal((await bridge.signIn(CAROL, { url: nas.url })).ok, null);
  const withDevice = authRequests(nas)[0].form;
  assert.equal(field(withDevice, 'device_id'), device);
  assert.equal(field(withDevice, 'otp_code'), undefined);
  assert.equal(field(withDevice, 'enable_device_token'), undefined);
  assert.equal(withDevice.at(-1)[0], 'device_id');
  assert.match(bridge.stderr, /^login: typed_pass=true code=false saved_pass=true saved_device=true$/m);

  // A code given again goes without the device token; a NAS that names the token "did" is understood.
  nas.control.config({ deviceTokenField: 'did', ignoreDeviceTokens: true });
  nas.control.clearLog();
  assert.equal((await bridge.signIn(CAROL, { url: nas.url, otp: CAROL.otp })).ok, null);
  assert.equal(field(authRequests(nas)[0].form, 'device_id'), undefined);
  const newer = nas.control.devices({ user: 'carol' }).devices.find((d) => d !== device);
  nas.control.config({ ignoreDeviceTokens: false });
  nas.control.clearLog();
  assert.equal((await bridge.signIn(CAROL, { url: nas.url })).ok, null);
  assert.equal(field(authRequests(nas)[0].form, 'device_id'), newer);
  assertQuietStderr(bridge, [CAROL.pass, CAROL.otp, device, newer]);
});

test('an empty password uses the saved one only for an account on the saved list', async (t) => {
  const nas = await withNas(t);
  const bridge = bridgeFor(t, { nas });
  assert.equal((await bridge.signIn(ALICE, { url: nas.url })).ok, null);  // saves the login
  nas.control.clearLog();

  const noPass = { user: 'alice', pass: '' };
  assert.equal((await bridge.signIn(noPass, { url: nas.url })).err, 'Enter your password');
  assert.equal(nas.log.length, 0, 'nothing is sent without a password');

  // Listed under the same account key: white space, case of the address and a final slash do not matter.
  await bridge.ok('accounts_save', { list: [{ url: 'x', user: 'alice' }, 42, { url: ` ${nas.url.toUpperCase()}/ `, user: 'alice', insecure: false }] });
  assert.equal((await bridge.signIn(noPass, { url: nas.url })).ok, null);
  assert.equal(field(authRequests(nas)[0].form, 'passwd'), ALICE.pass);
  assert.match(bridge.stderr, /^login: typed_pass=false code=false saved_pass=true saved_device=false$/m);

  // Bob has a saved login too, but is not on the list.
  assert.equal((await bridge.signIn(BOB, { url: nas.url })).ok, null);
  assert.equal((await bridge.signIn({ user: 'bob', pass: '' }, { url: nas.url })).err, 'Enter your password');
  assert.match(bridge.stderr, /^login: typed_pass=false code=false saved_pass=true saved_device=false$/m);
  // A typed password wins over the saved one.
  nas.control.clearLog();
  assert.equal((await bridge.signIn({ user: 'alice', pass: 'typed-wrong' }, { url: nas.url })).err, 'Wrong username or password');
  assert.equal(field(authRequests(nas)[0].form, 'passwd'), 'typed-wrong');
  assertQuietStderr(bridge, [ALICE.pass, 'typed-wrong']);
});

test('a keychain that refuses the write still signs in, with the warning', async (t) => {
  const nas = await withNas(t);
  const bridge = bridgeFor(t, { nas, env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/qh-bus' } });
  const answer = await bridge.signIn(ALICE, { url: nas.url });
  assert.match(answer.ok ?? '', /^Signed in, but the login could not be saved to the keychain \(.+\)\. You will need to sign in again next time\.$/);
  assert.match(bridge.stderr, /^login: keychain save -> .+$/m);
  assert.ok(Array.isArray((await bridge.ok('api', NOTE_LIST)).notes), 'the connection is installed');
  assert.ok(!answer.ok.includes(ALICE.pass));
});

test('insecure accepts a self-signed certificate of a direct address only', async (t) => {
  const nas = await withNas(t, { certificate: 'selfsigned' });
  const bridge = bridgeFor(t, { nas });
  const refused = (await bridge.signIn(ALICE, { url: nas.url })).err;
  assert.match(refused, /^Could not reach the NAS: error sending request for url \(https:\/\/127\.0\.0\.1:\d+\/webapi\/query\.cgi\): invalid peer certificate: self-signed certificate/);
  assert.equal((await bridge.signIn(ALICE, { url: nas.url, insecure: true })).ok, null);
  assert.ok(Array.isArray((await bridge.ok('api', NOTE_LIST)).notes));

  // Without the test authority, the NAS's own certificate has an unknown issuer.
  const trusted = await withNas(t);
  const strict = bridgeFor(t, { nas: trusted, caFile: null });
  assert.match((await strict.signIn(ALICE, { url: trusted.url })).err, /certificate.*unknown issuer/);
});

test('tickets: an older sign-in gives way to a newer one', async (t) => {
  const nas = await withNas(t);
  const bridge = bridgeFor(t, { nas });
  await bridge.ok('use_account', { url: nas.url, user: 'alice', ticket: 9 });
  const late = await bridge.call('login', { url: nas.url, user: 'alice', insecure: false, pass: ALICE.pass, otp: '', ticket: 8 });
  assert.equal(late.err, 'Superseded by a newer sign-in');
  assert.equal(nas.log.length, 0, 'a superseded sign-in sends nothing');
});

// Two sign-ins, tickets 5 (bob) and 6 (alice), run at once; 5 loses whichever ends first.
for (const order of ['newer ends first', 'older ends first']) {
  test(`two concurrent sign-ins install only the newest: ${order}`, async (t) => {
    const nas = await withNas(t);
    const bridge = bridgeFor(t, { nas });
    const waitFor = async (predicate) => {
      for (let i = 0; i < 200 && !predicate(); i++) await new Promise((r) => setTimeout(r, 10));
      assert.ok(predicate());
    };
    const login = (account, ticket) => bridge.call('login', { url: nas.url, user: account.user, insecure: false, pass: account.pass, otp: '', ticket });
    let five;
    let six;
    if (order === 'newer ends first') {
      nas.control.fault({ match: { api: 'SYNO.API.Auth' }, action: 'delay', ms: 1500 });
      five = login(BOB, 5);
      await waitFor(() => authRequests(nas).length === 1);
      six = login(ALICE, 6);
      assert.equal((await six).ok, null);
    } else {
      nas.control.fault({ match: { path: '/webapi/query.cgi' }, action: 'delay', ms: 1000 });
      five = login(BOB, 5);
      await waitFor(() => nas.log.length === 1);
      nas.control.fault({ match: { api: 'SYNO.API.Auth' }, action: 'delay', ms: 2500 });
      six = login(ALICE, 6);
      assert.equal((await five).err, 'Superseded by a newer sign-in');
      assert.equal(authRequests(nas).length, 2, 'the older sign-in got as far as the Auth call');
    }
    assert.equal((await five).err, 'Superseded by a newer sign-in');
    assert.equal((await six).ok, null);

    nas.control.clearLog();
    await bridge.ok('api', NOTE_LIST);
    const sid = field(logOf(nas, { path: '/webapi/entry.cgi' })[0].query, '_sid');
    assert.equal(sessionsOf(nas).find((s) => s.sid === sid).user, 'alice');
  });
}

test('plain http:// signs in only on the own network', async (t) => {
  const plain = await withNas(t, { plain: true });
  const bridge = bridgeFor(t, { nas: plain });
  for (const url of ['http://nas.test', 'HTTP://203.0.113.5', 'http://8.8.8.8:5000', 'http://[2001:db8::1]:5000', 'http://Example.COM/notes']) {
    const text = await bridge.err('login', { url, user: 'alice', insecure: false, pass: ALICE.pass, otp: '', ticket: bridge.nextId });
    assert.match(text, /^Quillhaven signs in over plain http:\/\/ only on your own network .*Use https:\/\/ for \S+\.$/, url);
  }
  assert.equal(plain.log.length, 0, 'nothing was sent');
  // Loopback, private and link-local addresses, localhost and .local names are the own network.
  for (const url of [`http://127.0.0.1:${plain.port}`, `http://localhost:${plain.port}`]) {
    assert.equal((await bridge.signIn(ALICE, { url })).ok, null, url);
  }
});

test('an address is read as curl reads it: a user name, password, query or fragment in it is refused before anything is sent', async (t) => {
  const plain = await withNas(t, { plain: true });
  const bridge = bridgeFor(t, { nas: plain });
  // Each of these reads as a private address to a naive eye, while curl connects to nas.test.
  for (const url of ['http://nas.test?@192.168.1.20', 'http://nas.test#@192.168.1.20', 'http://nas.test/?@10.0.0.1',
    `http://nas.test:${plain.port}?@127.0.0.1`, 'nas.test#@127.0.0.1']) {
    const text = await bridge.err('login', { url, user: 'alice', insecure: false, pass: ALICE.pass, otp: '', ticket: bridge.nextId });
    assert.equal(text, 'Type the NAS address without “?” or “#” and what follows them, for example https://nas.example.com:5001.', url);
  }
  for (const url of [`http://alice:${ALICE.pass}@127.0.0.1:${plain.port}`, `https://alice@127.0.0.1:${plain.port}`, `bob:x@nas.test`]) {
    const text = await bridge.err('login', { url, user: 'alice', insecure: false, pass: ALICE.pass, otp: '', ticket: bridge.nextId });
    assert.equal(text, 'Type the NAS address without a user name or password in it: the user name goes in its own field, and the password is never part of the address.', url);
  }
  for (const url of ['http://nas test', 'https://[::1']) {
    const text = await bridge.err('login', { url, user: 'alice', insecure: false, pass: ALICE.pass, otp: '', ticket: bridge.nextId });
    assert.match(text, /^“.*” is not a NAS address\. Type it as nas\.example\.com, 192\.168\.1\.20:5001 or https:\/\/nas\.example\.com:5001\.$/, url);
  }
  assert.equal(plain.log.length, 0, 'nothing was sent');
  assert.ok(!bridge.stderr.includes(ALICE.pass));
  assert.deepEqual(await bridge.ok('accounts_load'), []);
});

test('a host name is a QuickConnect address only when it ends in the relay domain', async (t) => {
  const nas = await withNas(t);
  const bridge = bridgeFor(t, { nas });
  for (const url of ['mynas.quickconnect.to.example', 'https://mynas.quickconnect.tools.example', 'nas.test/mynas.quickconnect.to']) {
    nas.control.clearLog();
    const text = (await bridge.signIn(ALICE, { url })).err ?? '';
    assert.doesNotMatch(text, /QuickConnect/, url);
    assert.equal(logOf(nas, { path: '/Serv.php' }).length, 0, `${url} asked QuickConnect`);
  }
});

/** The pin of a certificate's public key, as curl writes it. */
function keyPin(file) {
  const pem = readFileSync(path.join(CERT_DIR, file));
  const der = new X509Certificate(pem).publicKey.export({ type: 'spki', format: 'der' });
  return `sha256//${createHash('sha256').update(der).digest('base64')}`;
}

test('trusting the NAS\'s own certificate pins its key; another certificate at that address never gets the password', async (t) => {
  let nas = await startNas({ seed: 'minimal', certificate: 'selfsigned' });
  t.after(() => nas.close());
  const bridge = bridgeFor(t, { nas });
  const saved = { user: 'alice' };  // no typed password: the saved one
  const accounts = path.join(bridge.home, 'data', 'net.corvale.quillhaven', 'accounts.json');

  // The refusal shows the fingerprint to compare before trusting.
  const refused = (await bridge.signIn(ALICE, { url: nas.url })).err;
  const fingerprint = /self-signed certificate \(key fingerprint SHA-256 ((?:[0-9A-F]{2}:){31}[0-9A-F]{2})\)/.exec(refused)?.[1];
  assert.ok(fingerprint, refused);
  assert.equal(fingerprint.replaceAll(':', ''), Buffer.from(keyPin('selfsigned.pem').slice(8), 'base64').toString('hex').toUpperCase());

  // Signing in with the tick saves the presented key with the account.
  assert.equal((await bridge.signIn(ALICE, { url: nas.url, insecure: true })).ok, null);
  assert.deepEqual(await bridge.ok('accounts_load'), [{ insecure: true, pin: keyPin('selfsigned.pem'), url: nas.url, user: 'alice' }]);
  // The interface's own saves neither drop nor change it.
  await bridge.ok('accounts_save', { list: [{ url: nas.url, user: 'alice', insecure: true, pin: 'sha256//AAAA' }] });
  assert.equal((await bridge.ok('accounts_load'))[0].pin, keyPin('selfsigned.pem'));
  // The saved password goes to the pinned NAS.
  assert.equal((await bridge.signIn(saved, { url: nas.url, insecure: true })).ok, null);

  // Another machine answers at the same address with a certificate of its own.
  const port = nas.port;
  await nas.close();
  nas = await startNas({ seed: 'minimal', certificate: 'impostor', port });
  const changed = (await bridge.signIn(saved, { url: `https://127.0.0.1:${port}`, insecure: true })).err;
  assert.match(changed, /^The NAS's certificate changed since you trusted it \(its key fingerprint is now SHA-256 ([0-9A-F]{2}:){31}[0-9A-F]{2}\), so Quillhaven did not send your password\. If you replaced the certificate yourself, sign in with your password and .Trust this NAS's own certificate. ticked to trust the new one\./);
  assert.equal(nas.log.length, 0, 'not one request reached the other machine');
  assert.equal((await bridge.err('api', NOTE_LIST)), 'Not signed in');

  // An account saved before pins existed: the saved password waits for a sign-in by hand.
  writeFileSync(accounts, JSON.stringify([{ insecure: true, url: nas.url, user: 'alice' }]));
  assert.match((await bridge.signIn(saved, { url: nas.url, insecure: true })).err, /^Sign in with your password once to trust this NAS's own certificate again/);
  assert.equal(nas.log.length, 0);

  // Signing in by hand with the tick is consent to the certificate presented now.
  assert.equal((await bridge.signIn(ALICE, { url: nas.url, insecure: true })).ok, null);
  assert.equal((await bridge.ok('accounts_load'))[0].pin, keyPin('impostor.pem'));
  assertQuietStderr(bridge, [ALICE.pass]);
});

/** The fingerprint of a certificate's key as the refusals show it. */
function fingerprintOf(file) {
  return Buffer.from(keyPin(file).slice(8), 'base64').toString('hex').toUpperCase().match(/../g).join(':');
}

test('a typed sign-in to a trusted NAS goes only to the trusted key, or to the one the person was shown and named', async (t) => {
  let nas = await startNas({ seed: 'minimal', certificate: 'selfsigned' });
  t.after(() => nas.close());
  const bridge = bridgeFor(t, { nas });
  const url = nas.url;
  assert.equal((await bridge.signIn(ALICE, { url, insecure: true })).ok, null);

  // Another machine at the same address: the password typed again, the tick still set.
  const port = nas.port;
  await nas.close();
  nas = await startNas({ seed: 'minimal', certificate: 'impostor', port });
  const login = (trustKey) => bridge.call('login', { url, user: 'alice', insecure: true, pass: ALICE.pass, otp: '', ticket: bridge.nextId, trustKey });
  for (const named of [undefined, null, fingerprintOf('selfsigned.pem')]) {
    const changed = (await login(named)).err;
    assert.match(changed ?? '', new RegExp(`^The NAS's certificate changed since you trusted it \\(its key fingerprint is now SHA-256 ${fingerprintOf('impostor.pem')}\\)`), String(named));
  }
  assert.equal((await login('AB:CD')).err, 'The certificate\'s fingerprint to trust is not one Quillhaven showed.');
  assert.equal(nas.log.length, 0, 'neither the password nor the device token went to the other key');
  assert.equal((await bridge.ok('accounts_load'))[0].pin, keyPin('selfsigned.pem'), 'the pin stays');

  // Named, as the form showed it: that key, and only that one, is trusted from now on.
  assert.equal((await login(fingerprintOf('impostor.pem'))).ok, null);
  assert.equal((await bridge.ok('accounts_load'))[0].pin, keyPin('impostor.pem'));
  assertQuietStderr(bridge, [ALICE.pass]);
});

test('a certificate an authority vouches for is not pinned, and a pin kept before is dropped', async (t) => {
  const nas = await withNas(t);  // signed by the test authority, which the bridge trusts
  const bridge = bridgeFor(t, { nas });
  await bridge.ok('accounts_save', { list: [{ url: nas.url, user: 'alice', insecure: true }] });
  assert.equal((await bridge.signIn(ALICE, { url: nas.url, insecure: true })).ok, null);
  assert.deepEqual(await bridge.ok('accounts_load'), [{ insecure: true, url: nas.url, user: 'alice' }]);
  // The saved password goes to it as long as the authority vouches for it.
  assert.equal((await bridge.signIn({ user: 'alice' }, { url: nas.url, insecure: true })).ok, null);

  // A pin from before: the renewed certificate's new key is shown, named, and then needs no pin.
  const accounts = path.join(bridge.home, 'data', 'net.corvale.quillhaven', 'accounts.json');
  writeFileSync(accounts, JSON.stringify([{ insecure: true, pin: keyPin('selfsigned.pem'), url: nas.url, user: 'alice' }]));
  assert.match((await bridge.signIn(ALICE, { url: nas.url, insecure: true })).err, /changed since you trusted it/);
  const named = await bridge.call('login', { url: nas.url, user: 'alice', insecure: true, pass: ALICE.pass, otp: '', ticket: bridge.nextId, trustKey: fingerprintOf('server.pem') });
  assert.equal(named.ok, null, named.err);
  assert.deepEqual(await bridge.ok('accounts_load'), [{ insecure: true, url: nas.url, user: 'alice' }]);

  // Without the authority the same certificate is the NAS's own, and pinned.
  const strict = bridgeFor(t, { nas, caFile: null });
  assert.equal((await strict.signIn(ALICE, { url: nas.url, insecure: true })).ok, null);
  assert.equal((await strict.ok('accounts_load'))[0].pin, keyPin('server.pem'));
});

test('the pin is the key of the server that answered, not of one tried before it', async (t) => {
  const nas = await startNas({ seed: 'minimal', certificate: 'impostor' });
  t.after(() => nas.close());
  // Port 5001 of the NAS's name is another TLS server, which answers no DSM.
  const other = https.createServer({ key: readFileSync(path.join(CERT_DIR, 'selfsigned.key')), cert: readFileSync(path.join(CERT_DIR, 'selfsigned.pem')) },
    (req, res) => res.end('<html>not a NAS</html>'));
  await new Promise((r) => other.listen(0, '127.0.0.1', r));
  t.after(() => new Promise((r) => other.close(r)));
  const bridge = bridgeFor(t, { nas, connectTo: [`nas.test:5001:127.0.0.1:${other.address().port}`] });
  assert.equal((await bridge.signIn(ALICE, { url: 'nas.test', insecure: true })).ok, null);
  assert.equal((await bridge.ok('accounts_load'))[0].pin, keyPin('impostor.pem'));
  assert.equal(authRequests(nas).length, 1);
});

test('a certificate an authority signed for another host name is refused', async (t) => {
  const nas = await withNas(t);
  const bridge = bridgeFor(t, { nas });
  // The test authority's certificate names localhost, nas.test and loopback addresses only.
  const refused = (await bridge.signIn(ALICE, { url: 'https://other-nas.test' })).err;
  assert.match(refused, /^Could not reach the NAS: error sending request for url \(https:\/\/other-nas\.test\/webapi\/query\.cgi\): .*certificate/);
  assert.equal(nas.log.length, 0);
  assert.equal((await bridge.signIn(ALICE, { url: 'https://nas.test' })).ok, null);
});

test('over plain http a typed password is kept only when the person agreed to it', async (t) => {
  const plain = await withNas(t, { plain: true });
  const bridge = bridgeFor(t, { nas: plain });
  const url = `http://127.0.0.1:${plain.port}`;
  await bridge.ok('accounts_save', { list: [{ url, user: 'alice', insecure: false }] });
  const typed = (savePassword) => bridge.call('login', { url, user: 'alice', insecure: false, pass: ALICE.pass, otp: '', ticket: bridge.nextId, savePassword });
  assert.equal((await typed(false)).ok, null);
  assert.equal((await bridge.signIn({ user: 'alice' }, { url })).err, 'Enter your password', 'the password was kept');
  assert.equal(authRequests(plain).length, 1, 'no password went out without one typed');
  assert.equal((await typed(true)).ok, null);
  assert.equal((await bridge.signIn({ user: 'alice' }, { url })).ok, null);
  assertQuietStderr(bridge, [ALICE.pass]);
});
