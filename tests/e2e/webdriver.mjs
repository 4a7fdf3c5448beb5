// A small WebDriver client for WebKitWebDriver: plain HTTP calls, nothing else.
import { spawn } from 'node:child_process';
import net from 'node:net';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

async function waitForPort(port, ms) {
  const until = Date.now() + ms;
  for (;;) {
    try {
      const res = await fetch(`http://127.0.0.1:${port}/status`);
      if (res.ok) return;
    } catch {}
    if (Date.now() > until) throw new Error(`WebKitWebDriver did not listen on ${port}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export async function startDriver() {
  const port = await freePort();
  // Its own process group, so that stopping it also ends the program it started.
  const proc = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    stdio: ['ignore', 'ignore', 'inherit'],
    detached: true,
  });
  await waitForPort(port, 10000);
  const base = `http://127.0.0.1:${port}`;
  return {
    async newSession(binary, args = []) {
      const res = await call(base, 'POST', '/session', {
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
      });
      return new Session(base, res.sessionId);
    },
    stop() {
      try { process.kill(-proc.pid, 'SIGTERM'); } catch {}
    },
  };
}

async function call(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    signal: AbortSignal.timeout(60000),
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
}

class Session {
  constructor(base, id) { this.base = base; this.id = id; }
  cmd(method, path, body) { return call(this.base, method, `/session/${this.id}${path}`, body); }
  title() { return this.cmd('GET', '/title'); }
  url() { return this.cmd('GET', '/url'); }
  async text(css) {
    const el = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return this.cmd('GET', `/element/${Object.values(el)[0]}/text`);
  }
  // Runs `body` as an async function in the page; its return value comes back.
  run(body, args = []) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then(done, (e) => done({ thrown: String(e) }));`;
    return this.cmd('POST', '/execute/async', { script, args });
  }
  screenshot() { return this.cmd('GET', '/screenshot'); }
  close() { return this.cmd('DELETE', ''); }
}
