'use strict';
// The update commands end to end: qh-bridge against an HTTPS update server on
// 127.0.0.1 with a throwaway certificate authority, releases signed by the
// minisign tool, and installs into throwaway copies of an executable.

const test = require('node:test');
const assert = require('node:assert/strict');
const https = require('node:https');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');

const BRIDGE = process.env.QH_BRIDGE || path.join(__dirname, '..', '..', 'build', 'qh-bridge');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qh-update-'));
const at = (...names) => path.join(work, ...names);
const quiet = { stdio: ['ignore', 'ignore', 'pipe'] };

// A certificate authority and a server certificate for 127.0.0.1, made now.
function makeCertificates() {
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-days', '2', '-subj', '/CN=Quillhaven update test CA', '-keyout', at('ca.key'), '-out', at('ca.pem'),
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign'], quiet);
  execFileSync('openssl', ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-subj', '/CN=127.0.0.1', '-keyout', at('server.key'), '-out', at('server.csr')], quiet);
  fs.writeFileSync(at('server.ext'), 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' +
    'subjectAltName=IP:127.0.0.1,DNS:localhost\n');
  execFileSync('openssl', ['x509', '-req', '-in', at('server.csr'), '-CA', at('ca.pem'), '-CAkey', at('ca.key'),
    '-CAcreateserial', '-days', '2', '-extfile', at('server.ext'), '-out', at('server.pem')], quiet);
}

function makeKey(name) {
  execFileSync('minisign', ['-G', '-W', '-p', at(`${name}.pub`), '-s', at(`${name}.key`)], quiet);
  return Buffer.from(fs.readFileSync(at(`${name}.pub`))).toString('base64');
}

// The trusted comment names the release's version and platform, as
// packaging/sign-release.sh writes it.
function sign(bytes, key, { legacy = false, comment } = {}) {
  fs.writeFileSync(at('release.bin'), bytes);
  execFileSync('minisign', ['-S', ...(legacy ? ['-l'] : []), '-s', at(`${key}.key`), '-m', at('release.bin'),
    '-x', at('release.bin.minisig'), '-t', comment], quiet);
  return fs.readFileSync(at('release.bin.minisig'), 'utf8');
}

// The update server: each path answers what the test put there, and every
// request is counted.
const routes = new Map();
const requests = [];
let server;
let base;

function publish({ version, bytes, signedBytes = bytes, key = 'release', legacy = false,
  downloadStatus = 200, url, comment = `quillhaven ${version} linux-x86_64` }) {
  routes.clear();
  requests.length = 0;
  const signature = sign(signedBytes, key, { legacy, comment });
  routes.set('/download/quillhaven', { status: downloadStatus, body: downloadStatus === 200 ? bytes : 'gone' });
  routes.set('/updates/latest.json', {
    status: 200,
    body: JSON.stringify({
      version,
      notes: 'Test release',
      pub_date: '2026-01-01T00:00:00Z',
      platforms: {
        'linux-x86_64': { url: url ?? `${base}/download/quillhaven`, signature },
        'windows-x86_64': { url: `${base}/download/other`, signature: 'unused' },
      },
    }),
  });
}

let releaseKey;
let otherKey;

test.before(async () => {
  makeCertificates();
  releaseKey = makeKey('release');
  otherKey = makeKey('other');
  server = https.createServer({ key: fs.readFileSync(at('server.key')), cert: fs.readFileSync(at('server.pem')) },
    (req, res) => {
      requests.push(req.url);
      const route = routes.get(req.url) ?? { status: 404, body: 'not found' };
      res.writeHead(route.status, { 'content-type': 'application/octet-stream' });
      res.end(route.body);
    });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `https://127.0.0.1:${server.address().port}`;
});

test.after(() => {
  server?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// Runs qh-bridge with the given calls and options; answers its output lines.
function bridge(calls, options) {
  return new Promise((resolve, reject) => {
    const child = spawn(BRIDGE, options, { stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    child.on('error', reject);
    child.on('close', (code) => {
      if (code !== 0) return reject(new Error(`qh-bridge exited with ${code}: ${err}`));
      resolve(out.split('\n').filter(Boolean).map((line) => JSON.parse(line)));
    });
    child.stdin.end(calls.map((cmd, id) => JSON.stringify({ id, cmd, args: {} })).join('\n') + '\n');
  });
}

// A throwaway copy of an executable that an update may replace.
let copies = 0;
function throwawayExecutable() {
  const folder = at(`install-${++copies}`);
  fs.mkdirSync(folder);
  const target = path.join(folder, 'quillhaven');
  fs.copyFileSync('/bin/true', target);
  fs.chmodSync(target, 0o755);
  return { folder, target, original: fs.readFileSync(target) };
}

function options(target, { key = releaseKey, ca = true, extra = [] } = {}) {
  return [...(ca ? ['--ca-file', at('ca.pem')] : []), '--update-endpoint', `${base}/updates/latest.json`,
    '--update-pubkey', key, ...(target ? ['--update-target', target] : []), ...extra];
}

function assertUntouched(install) {
  assert.deepEqual(fs.readFileSync(install.target), install.original);
  assert.deepEqual(fs.readdirSync(install.folder), ['quillhaven'], 'no temporary file is left behind');
}

const newBuild = Buffer.concat([Buffer.from('#!/bin/sh\necho new build\n'), Buffer.alloc(3000, 7)]);

test('a newer release installs into the target and is made executable', async () => {
  for (const legacy of [false, true]) {
    publish({ version: '1.2.0', bytes: newBuild, legacy });
    const install = throwawayExecutable();
    fs.chmodSync(install.target, 0o700);
    const answers = await bridge(['update_check', 'update_install'], options(install.target));
    const byId = Object.fromEntries(answers.map((a) => [a.id, a]));
    assert.deepEqual(byId[0], { id: 0, ok: '1.2.0' }, `legacy ${legacy}`);
    assert.deepEqual(byId[1], { id: 1, ok: null }, `legacy ${legacy}`);
    assert.deepEqual(fs.readFileSync(install.target), newBuild);
    assert.equal(fs.statSync(install.target).mode & 0o777, 0o755);
    assert.deepEqual(fs.readdirSync(install.folder), ['quillhaven']);
    assert.equal(requests.filter((r) => r === '/download/quillhaven').length, 1);
  }
});

test('the same or an older version answers null and downloads nothing', async () => {
  for (const version of ['1.1.4', '1.1.3', '1.0.99', '0.9.0', '1.1.4-rc.2', '1.1.4+build.9']) {
    publish({ version, bytes: newBuild });
    const install = throwawayExecutable();
    const answers = await bridge(['update_check', 'update_install'], options(install.target));
    assert.deepEqual(answers.map((a) => a.ok).sort(), [null, null], version);
    assert.ok(!requests.includes('/download/quillhaven'), `${version}: nothing downloaded`);
    assertUntouched(install);
  }
});

test('a release that does not verify replaces nothing', async () => {
  const cases = [
    { label: 'signed by another key', release: { key: 'other' }, error: 'The update was signed with another key.' },
    { label: 'file changed after signing', release: { signedBytes: Buffer.from('the signed build') },
      error: "The update's signature is not valid." },
    { label: 'error status on the download', release: { downloadStatus: 404 },
      error: 'The download answered with status 404.' },
    { label: 'server error on the download', release: { downloadStatus: 500 },
      error: 'The download answered with status 500.' },
    { label: 'download address without TLS', release: { url: 'http://127.0.0.1:1/quillhaven' },
      error: "The update's download address must begin with https://." },
    // An older signed release offered under a newer version: no rollback.
    { label: 'signed as another version', release: { comment: 'quillhaven 1.0.0 linux-x86_64' },
      error: 'The update is signed as quillhaven 1.0.0 linux-x86_64, not as version 2.0.0 for linux-x86_64.' },
    { label: 'signed for another system', release: { comment: 'quillhaven 2.0.0 windows-x86_64' },
      error: 'The update is signed as quillhaven 2.0.0 windows-x86_64, not as version 2.0.0 for linux-x86_64.' },
    { label: 'signed without naming a version', release: { comment: 'quillhaven test release' },
      error: 'The update is signed as quillhaven test release, not as version 2.0.0 for linux-x86_64.' },
  ];
  for (const c of cases) {
    publish({ version: '2.0.0', bytes: newBuild, ...c.release });
    const install = throwawayExecutable();
    const [answer] = await bridge(['update_install'], options(install.target));
    assert.equal(answer.err, c.error, c.label);
    assertUntouched(install);
  }
});

test('the server must present a certificate the program trusts', async () => {
  publish({ version: '2.0.0', bytes: newBuild });
  const install = throwawayExecutable();
  const answers = await bridge(['update_check', 'update_install'], options(install.target, { ca: false }));
  for (const answer of answers) assert.match(answer.err, /^Could not reach the update server: /);
  assertUntouched(install);
});

test('the manifest endpoint answering an error status fails both commands', async () => {
  publish({ version: '2.0.0', bytes: newBuild });
  routes.set('/updates/latest.json', { status: 503, body: 'down' });
  const answers = await bridge(['update_check', 'update_install'], options(throwawayExecutable().target));
  for (const answer of answers) assert.equal(answer.err, 'The update server answered with status 503.');
});

test('a folder the program may not write into points to the package manager', async () => {
  publish({ version: '2.0.0', bytes: newBuild });
  // No process may create files in /proc/self, not even root's.
  const answers = await bridge(['update_supported', 'update_check', 'update_install'], options('/proc/self/quillhaven'));
  const [supported, check, answer] = [0, 1, 2].map((id) => answers.find((a) => a.id === id));
  assert.deepEqual([supported.ok, check.ok], [false, '2.0.0'], 'installing is not offered, the newer version is still told');
  assert.match(answer.err, /^Quillhaven cannot replace its own file in \/proc\/self\. .*package manager/);
  assert.ok(!requests.includes('/download/quillhaven'));
});

test('after installing, the new file is started with the same arguments', async () => {
  const install = throwawayExecutable();
  const marker = path.join(install.folder, 'started-with');
  const script = Buffer.from(`#!/bin/sh\nprintf '%s\\n' "$@" > '${marker}'\n`);
  publish({ version: '1.1.5', bytes: script });
  const opts = options(install.target, { extra: ['--update-restart'] });
  const answers = await bridge(['update_install'], opts);
  assert.deepEqual(answers, [], 'the process was replaced before it answered');
  assert.deepEqual(fs.readFileSync(marker, 'utf8').trim().split('\n'), opts);
});
