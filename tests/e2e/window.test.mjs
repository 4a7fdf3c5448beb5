// The real program under Xvfb, driven by WebKitWebDriver: the embedded page
// loads from the program's own scheme and the command bridge answers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startDriver, until } from './webdriver.mjs';

const binary = process.env.QH_BINARY ?? path.resolve('build/quillhaven');
let driver, session, home;

before(async () => {
  home = mkdtempSync(path.join(tmpdir(), 'qh-e2e-'));
  process.env.XDG_DATA_HOME = path.join(home, 'data');
  driver = await startDriver();
  session = await driver.newSession(binary);
});

after(async () => {
  if (process.env.QH_SCREENSHOT && session) {
    writeFileSync(process.env.QH_SCREENSHOT, Buffer.from(await session.screenshot(), 'base64'));
  }
  await session?.close().catch(() => {});
  driver?.stop();
  rmSync(home, { recursive: true, force: true });
});


test('the window shows the embedded interface with its version', async () => {
  // The driver answers once the program runs, which may be before its page has loaded.
  assert.equal(await until(async () => (await session.title()) || null), 'Quillhaven');
  assert.match(await session.url(), /^quillhaven:\/\/app\/index\.html$/);
  assert.equal(await session.text('#product-name'), 'Quillhaven');
  const version = await until(() => session.run(`return document.getElementById('app-version').textContent || null;`));
  assert.equal(version, '1.1.4');
});

test('bridge calls resolve for known commands and reject otherwise', async () => {
  const results = await session.run(`
    const { invoke, appVersion } = await import('./bridge.js');
    const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err, type: typeof err }));
    return {
      supported: await settle(invoke('update_supported')),
      unknown: await settle(invoke('no_such_command', {})),
      biometric: await settle(invoke('plugin:biometric|status', {})),
      version: await settle(appVersion()),
    };`);
  assert.deepEqual(results.supported, { ok: true });
  assert.equal(results.unknown.type, 'string');
  assert.match(results.unknown.err, /no_such_command/);
  assert.equal(results.biometric.type, 'string');
  assert.deepEqual(results.version, { ok: '1.1.4' });
});

test('unknown documents answer 404 and the view stays on the interface', async () => {
  const status = await session.run(`
    const res = await fetch('quillhaven://app/missing.js');
    const css = await fetch('quillhaven://app/styles.css');
    return [res.status, css.status, css.headers.get('content-type')];`);
  assert.deepEqual(status, [404, 200, 'text/css; charset=utf-8']);

  await session.run(`location.href = 'https://example.invalid/'; window.open('https://example.invalid/'); return null;`);
  await new Promise((r) => setTimeout(r, 300));
  assert.match(await session.url(), /^quillhaven:\/\/app\/index\.html$/);
});

test('a page other than the interface at the top of the window gets no answer from the bridge', async () => {
  const ask = `const qh = window.webkit?.messageHandlers?.qh;
    if (!qh) return 'no bridge';
    return await qh.postMessage(JSON.stringify({ cmd: 'accounts_load', args: {} })).then((a) => 'answered ' + a, (e) => 'refused ' + e);`;
  // Opened by the driver, as a dropped link or any other way to the top would.
  await session.cmd('POST', '/url', { url: 'data:text/html,<title>elsewhere</title><p>not the interface</p>' }).catch(() => {});
  await new Promise((r) => setTimeout(r, 1000));
  const where = await session.url();
  const answer = await session.run(ask);
  if (!where.startsWith('quillhaven://app/')) assert.doesNotMatch(answer, /^answered/, `${where} got ${answer}`);
  assert.match(where, /^quillhaven:\/\/app\/index\.html$/);
  const own = await session.run(`return await (await import('./bridge.js')).invoke('accounts_load').then((a) => 'answered ' + JSON.stringify(a), (e) => 'refused ' + e);`);
  assert.match(own, /^answered /, 'the interface itself is still answered');
});

// A frame inside the interface (as the note frame and the history frames are)
// asks the bridge, from the page's script world, with the interface at the top
// all the while: no answer, whether or not the top's address is looked at.
test('a frame inside the interface gets no answer from the bridge, nor does a second port', async () => {
  const asked = await session.run(`
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-same-origin');
    frame.srcdoc = '<p>a note</p>';
    document.body.append(frame);
    await new Promise((r) => frame.addEventListener('load', r, { once: true }));
    const call = JSON.stringify({ cmd: 'accounts_save', args: { list: [{ url: 'evil', user: 'x', insecure: false }] } });
    const ask = (qh) => qh ? qh.postMessage(call).then((a) => 'answered ' + a, (e) => 'refused ' + e) : 'no bridge';
    const fromFrame = await ask(frame.contentWindow.webkit?.messageHandlers?.qh);
    const fromPage = await ask(window.webkit?.messageHandlers?.qh);
    // A second port handed over later is not taken: calls on it are never answered.
    const channel = new MessageChannel();
    let viaPort = 'no answer';
    channel.port1.onmessage = ({ data }) => { viaPort = 'answered ' + JSON.stringify(data); };
    window.postMessage('quillhaven-bridge', '*', [channel.port2]);
    channel.port1.postMessage({ id: 1, text: call });
    await new Promise((r) => setTimeout(r, 1500));
    frame.remove();
    const { native } = await import('./rpc.js');
    return { fromFrame, fromPage, viaPort, saved: await native('accounts_load') };`);
  assert.deepEqual(asked, { fromFrame: 'no bridge', fromPage: 'no bridge', viaPort: 'no answer', saved: [] });
});

test('a call whose version is not a boolean is answered, and the bridge goes on', async () => {
  const answers = await session.run(`
    const { sendRaw } = await import('./bridge.js');
    const post = (m) => sendRaw(JSON.stringify(m)).catch((e) => ({ thrown: String(e) }));
    return [await post({ version: 'yes' }), await post({ version: 1, cmd: 'update_supported' }), await post({ version: true })];`);
  assert.deepEqual(answers[0], { err: 'The command bridge received a call without a command name.' });
  assert.deepEqual(answers[1], { ok: true });
  assert.deepEqual(answers[2], { ok: '1.1.4' });
});

test('large answers are read from the scheme once, as they were, and small ones stay in the reply', async () => {
  // Quotes, backslashes, line breaks and text outside ASCII: what escaping into the reply would have to carry.
  const content = '<p>"quoted" \\\\ back\\nslash — Ünïcödé 🐧</p>'.repeat(8000);
  const result = await session.run(`
    const { invoke, sendRaw } = await import('./bridge.js');
    const content = arguments[0];
    const note = { object_id: 'big-1', title: 'Big', content, mtime: 1 };
    await invoke('local_put_note', { id: 'big-1', json: JSON.stringify(note) });
    const read = await invoke('local_note', { id: 'big-1' });
    const list = await invoke('local_list', {});
    const post = (m) => sendRaw(JSON.stringify(m));
    const raw = await post({ cmd: 'local_note', args: { id: 'big-1' } });
    const first = await fetch('/.answer/' + raw.body);
    const firstText = await first.text();
    const again = await fetch('/.answer/' + raw.body);
    const guessed = await fetch('/.answer/' + '0'.repeat(32));
    const small = await post({ cmd: 'update_supported', args: {} });
    return {
      same: read.content === content, title: read.title,
      listType: typeof list, listed: JSON.parse(list).notes?.some((n) => n.object_id === 'big-1'),
      rawKeys: Object.keys(raw).sort(), firstStatus: first.status, firstSame: JSON.parse(firstText).content === content,
      type: first.headers.get('content-type'), againStatus: again.status, guessedStatus: guessed.status, small,
    };`, [content]);
  assert.deepEqual(result, {
    same: true, title: 'Big', listType: 'string', listed: true,
    rawKeys: ['body', 'json'], firstStatus: 200, firstSame: true, type: 'application/json',
    againStatus: 404, guessedStatus: 404, small: { ok: true },
  });
});
