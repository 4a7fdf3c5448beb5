// The interface in the real window: the sign-in screen, a sign-in to the test
// NAS on loopback that the next start repeats by itself, the dark theme, and the
// content-security policy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { startProgram, startNas, throwawayHome } from './webdriver.mjs';

const APP_ID = 'net.corvale.quillhaven';
let nas;
before(async () => {
  // Served with its own certificate: only "Trust this NAS's own certificate" lets it in.
  nas = await startNas({ seed: 'minimal', certificate: 'selfsigned' });
});
after(async () => {
  await nas?.close();
});

// Errors thrown or logged in the page from now on are kept in window.__errors.
const WATCH_ERRORS = `
  window.__errors = [];
  addEventListener('error', (e) => window.__errors.push(String(e.message)));
  addEventListener('unhandledrejection', (e) => window.__errors.push('unhandled: ' + String(e.reason)));
  const error = console.error.bind(console);
  console.error = (...a) => { window.__errors.push(a.map(String).join(' ')); error(...a); };
  return true;`;

const shown = (id) => `const el = document.getElementById(${JSON.stringify(id)}); return !!el && el.getClientRects().length > 0;`;

test('first start: the sign-in screen; a sign-in with the NAS\'s own certificate is saved and repeated at the next start', async () => {
  const home = throwawayHome();
  try {
    const first = await startProgram({ home });
    try {
      const s = first.session;
      await s.waitFor(shown('login'));
      await s.run(WATCH_ERRORS);
      assert.equal(await s.text('#product-name'), 'Quillhaven');
      assert.equal(await s.run(shown('app')), false);

      await s.click('#add-head');
      await s.type('#login-url', nas.url);
      await s.type('#login-user', 'alice');
      await s.type('#login-pass', 'Harbour-7');
      await s.click('#login-go');
      // Without the tick the NAS's certificate is refused, with the program's explanation.
      await s.waitFor(`return document.getElementById('login-error').textContent.includes('isn\\'t from a trusted authority')`, 60000);
      await s.click('#login-insecure');
      await s.click('#login-go');
      await s.waitFor(shown('app'), 60000);
      assert.equal(await s.run(`return document.getElementById('account-name').textContent`), 'alice');
      assert.deepEqual(await s.run('return window.__errors'), []);
    } finally {
      await first.stop();
    }
    const saved = JSON.parse(readFileSync(path.join(home.env.XDG_DATA_HOME, APP_ID, 'accounts.json'), 'utf8'));
    assert.deepEqual(saved.map((a) => [a.url, a.user, a.insecure]), [[nas.url, 'alice', true]]);

    nas.control.clearLog();
    const second = await startProgram({ home });
    try {
      const s = second.session;
      await s.waitFor(`return !document.getElementById('app').hidden && document.getElementById('account-name').textContent === 'alice'`, 60000);
      await s.waitFor(`return (await import('./state.js')).state.online`, 60000);
      const logins = nas.log.filter((e) => e.api === 'SYNO.API.Auth' && e.apiMethod === 'login');
      assert.equal(logins.length, 1, 'signed in by itself with the saved password');
    } finally {
      await second.stop();
    }
  } finally {
    home.remove();
  }
});

test('Settings switches to the dark theme and the colours change; the policy blocks inline and framed scripts', async () => {
  const program = await startProgram();
  try {
    const s = program.session;
    await s.waitFor(shown('login'));
    await s.run(WATCH_ERRORS);
    const colours = `return [getComputedStyle(document.body).backgroundColor, getComputedStyle(document.body).color]`;
    const light = await s.run(colours);
    assert.deepEqual(light, ['rgb(251, 250, 248)', 'rgb(31, 29, 26)']);

    await s.run(`(await import('./settings.js')).openSettings(); return true;`);
    await s.click('#set-theme + .select-btn');
    await s.click('.select-menu .select-item[data-value=dark]');
    assert.deepEqual(await s.run(colours), ['rgb(29, 28, 26)', 'rgb(236, 232, 225)']);
    assert.equal(await s.run(`return localStorage.getItem('theme')`), 'dark');

    const probe = await s.run(`
      // A script that would save an account list, were it allowed to run.
      const evil = "window.webkit && window.webkit.messageHandlers.qh.postMessage(JSON.stringify({cmd:'accounts_save',args:{list:[{url:'evil',user:'x',insecure:false}]}}));";
      window.__ran = [];
      const inline = document.createElement('script');
      inline.textContent = "window.__ran.push('inline');" + evil;
      document.body.append(inline);
      let evalRan = false;
      try { eval('evalRan = true'); } catch {}
      const srcdoc = document.createElement('iframe');
      srcdoc.setAttribute('sandbox', 'allow-scripts allow-same-origin');
      srcdoc.srcdoc = '<script>parent.__ran.push("srcdoc");' + evil.replace(/window\\./g, 'parent.') + '</' + 'script>';
      document.body.append(srcdoc);
      const data = document.createElement('iframe');
      data.src = 'data:text/html,' + encodeURIComponent('<script>' + evil + '</' + 'script>');
      document.body.append(data);
      await new Promise((r) => setTimeout(r, 1500));
      const { native } = await import('./rpc.js');
      return { ran: window.__ran, evalRan, saved: await native('accounts_load') };`);
    assert.deepEqual(probe, { ran: [], evalRan: false, saved: [] });
    // The policy's own refusals are not errors of the interface.
    assert.deepEqual((await s.run('return window.__errors')).filter((e) => !/Content Security Policy|Refused/i.test(e)), []);
  } finally {
    await program.stop();
    program.home.remove();
  }
});

test('the demo opens from the sign-in screen', { skip: !existsSync(new URL('../../ui/demo.js', import.meta.url)) }, async () => {
  const program = await startProgram();
  try {
    const s = program.session;
    await s.waitFor(shown('login'));
    await s.run(WATCH_ERRORS);
    await s.click('#demo-start');
    await s.waitFor(`return document.getElementById('status').textContent === 'Demo: sample notes, nothing is saved'`, 30000);
    assert.equal(await s.run(`return document.getElementById('account-name').textContent`), 'Demo');
    assert.equal(await s.run(`return document.getElementById('account-btn').dataset.state`), 'demo');
    assert.deepEqual(await s.run('return window.__errors'), []);
  } finally {
    await program.stop();
    program.home.remove();
  }
});
