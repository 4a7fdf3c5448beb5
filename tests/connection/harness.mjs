// Drives qh-bridge against the test NAS: one bridge process per test, each
// with data folders of its own, calls sent as JSON lines and answers matched
// by id. Every host name is redirected to the NAS on loopback.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';

const require = createRequire(import.meta.url);
const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '../..');
const { startNas, CERT_DIR } = require('../nas/server.js');
export { startNas, CERT_DIR };

export const CA_FILE = path.join(CERT_DIR, 'ca.pem');
export const BRIDGE = path.join(process.env.QH_BUILD_DIR || path.join(ROOT, 'build'), 'qh-bridge');
export const ALICE = { user: 'alice', pass: 'Harbour-7' };
export const BOB = { user: 'bob', pass: 'Garden-9' };
export const CAROL = { user: 'carol', pass: 'Lantern-3', otp: '246810' };

// A NAS for one test, closed afterwards.
export async function withNas(t, options = {}) {
  const nas = await startNas({ seed: 'minimal', ...options });
  t.after(() => nas.close());
  return nas;
}

export class Bridge {
  // connectTo: extra curl redirections, tried before the catch-all to `nas`.
  // bridgePath: another executable to start in qh-bridge's place (a wrapper around it).
  // home: the data folders of an earlier bridge to start on (a restart); left in place on close.
  constructor({ nas, connectTo = [], env = {}, caFile = CA_FILE, extraArgs = [], bridgePath = BRIDGE, home } = {}) {
    this.ownHome = !home;
    this.home = home ?? mkdtempSync(path.join(tmpdir(), 'qh-connection-'));
    const args = [];
    if (caFile) args.push('--ca-file', caFile);
    for (const rule of connectTo) args.push('--connect-to', rule);
    // Anything not redirected above still only ever reaches loopback: the NAS,
    // or without one a port where nothing listens. No name is ever looked up.
    args.push('--connect-to', nas ? `::${nas.host}:${nas.port}` : '::127.0.0.1:1');
    args.push(...extraArgs);
    this.child = spawn(bridgePath, args, {
      env: {
        ...process.env,
        XDG_DATA_HOME: path.join(this.home, 'data'),
        XDG_CONFIG_HOME: path.join(this.home, 'config'),
        XDG_CACHE_HOME: path.join(this.home, 'cache'),
        ...env,
      },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.stderr = '';
    this.pending = new Map();
    this.nextId = 1;
    let buffer = '';
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (chunk) => {
      buffer += chunk;
      let nl;
      while ((nl = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, nl);
        buffer = buffer.slice(nl + 1);
        const answer = JSON.parse(line);
        const waiter = this.pending.get(answer.id);
        if (waiter) {
          this.pending.delete(answer.id);
          waiter(answer);
        }
      }
    });
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (chunk) => {
      this.stderr += chunk;
    });
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
  }

  // The whole answer line: { id, ok } or { id, err }.
  call(cmd, args) {
    const id = this.nextId++;
    const line = JSON.stringify(args === undefined ? { id, cmd } : { id, cmd, args });
    // A page closing beside the bridge can still ask something once the bridge's input is ended.
    if (this.child.stdin.writableEnded) return Promise.resolve({ id, err: 'The bridge is closed.' });
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.child.stdin.write(line + '\n');
    });
  }

  async ok(cmd, args) {
    const answer = await this.call(cmd, args);
    assert.ok('ok' in answer, `${cmd} failed: ${answer.err}`);
    return answer.ok;
  }

  async err(cmd, args) {
    const answer = await this.call(cmd, args);
    assert.ok('err' in answer, `${cmd} answered ${JSON.stringify(answer.ok)?.slice(0, 200)} instead of failing`);
    return answer.err;
  }

  // use_account and login with one ticket, as the interface does.
  async signIn(account, { url, insecure = false, otp = '', ticket = this.nextId } = {}) {
    await this.ok('use_account', { url, user: account.user, ticket });
    return this.call('login', { url, user: account.user, insecure, pass: account.pass ?? '', otp, ticket });
  }

  async close() {
    this.child.stdin.end();
    const result = await this.exited;
    if (this.ownHome) rmSync(this.home, { recursive: true, force: true });
    return result;
  }
}

// A bridge closed after the test; its exit must be clean (no crash).
export function bridgeFor(t, options) {
  const bridge = new Bridge(options);
  t.after(async () => {
    const { code, signal } = await bridge.close();
    assert.equal(signal, null, `qh-bridge died of ${signal}\n${bridge.stderr}`);
    assert.equal(code, 0, `qh-bridge exited with ${code}\n${bridge.stderr}`);
  });
  return bridge;
}

// A bridge signed in as alice to a fresh test NAS, with the sign-in cleared from the log.
// `prepare(bridge)` runs before signing in; what it returns is added to the result.
export async function signedIn(t, nasOptions = {}, prepare = () => ({})) {
  const nas = await withNas(t, nasOptions);
  const bridge = bridgeFor(t, { nas });
  const extra = prepare(bridge);
  const answer = await bridge.signIn(ALICE, { url: nas.url });
  assert.ok('ok' in answer, answer.err);
  nas.control.clearLog();
  return { nas, bridge, ...extra };
}

export function logOf(nas, filter = {}) {
  return nas.log.filter((e) => Object.entries(filter).every(([k, v]) => e[k] === v));
}

export function field(pairs, name) {
  const found = pairs.find(([k]) => k === name);
  return found ? found[1] : undefined;
}

// Standard error carries only "login: " lines, and never any of `secrets`.
export function assertQuietStderr(bridge, secrets = []) {
  for (const line of bridge.stderr.split('\n').filter(Boolean)) {
    assert.match(line, /^login: /, `unexpected line on standard error: ${line}`);
  }
  for (const secret of secrets.filter(Boolean)) {
    assert.ok(!bridge.stderr.includes(secret), `standard error shows a secret: ${bridge.stderr}`);
  }
}

export function sessionsOf(nas) {
  return nas.control.sessions().sessions;
}
