// Start, routing, the guarded NAS path, sign-in and accounts, with the bridge
// stand-in and the offline-copy module replaced by a recording stand-in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launchBrowser, openUi, callsOf, pauseClock } from './harness.mjs';

let server, browser;
before(async () => {
  server = await serveUi({ stubs: ['offline.js', 'local.js'] });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const A = { url: 'https://a.example', user: 'alice', insecure: false };
const B = { url: 'https://b.example', user: 'bob', insecure: true };

const base = {
  accounts_load: () => [],
  accounts_save: () => null,
  forget: () => null,
  lock_enabled: () => false,
  update_supported: () => false,
  use_account: () => null,
  cache_get: () => null,
  cache_move: () => true,
};

async function open(handlers = {}, options = {}) {
  const page = await openUi(browser, server.url, { handlers: { ...base, ...handlers }, ...options });
  await page.waitForFunction(() => !document.getElementById('login').hidden || !document.getElementById('app').hidden);
  return page;
}

const visible = (page, id) => page.evaluate((i) => {
  const el = document.getElementById(i);
  return !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
}, id);

test('with no saved account the start shows the sign-in screen, NAS form closed, this device first', async () => {
  const page = await open();
  assert.equal(await visible(page, 'login'), true);
  assert.equal(await visible(page, 'app'), false);
  const shape = await page.evaluate(() => {
    const buttons = [...document.querySelectorAll('#login button')].filter((b) => b.getClientRects().length);
    return {
      addOpen: document.getElementById('add').open,
      first: buttons[0].id,
      saved: document.getElementById('saved').hidden,
      error: document.getElementById('login-error').hidden,
    };
  });
  assert.deepEqual(shape, { addOpen: false, first: 'local-start', saved: true, error: true });
  assert.deepEqual(await callsOf(page, 'login'), []);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the start signs in by itself to the account used last, with its ticket on use_account and login', async () => {
  const page = await open(
    { accounts_load: () => [{ url: 'https://a.example', user: 'alice', insecure: false }, { url: 'https://b.example', user: 'bob', insecure: true }], login: () => null },
    { storage: { lastAccount: 'bob @ https://b.example' } },
  );
  await page.waitForFunction(() => !document.getElementById('app').hidden);
  const [use] = await callsOf(page, 'use_account');
  const [login] = await callsOf(page, 'login');
  assert.deepEqual(use.args, { url: B.url, user: B.user, ticket: use.args.ticket });
  assert.deepEqual(login.args, { ...B, pass: '', otp: '', ticket: use.args.ticket });
  assert.equal(await page.textContent('#account-name'), 'bob');
  await page.waitForFunction(() => window.__stubCalls?.some(([f, n]) => f === 'offline.js' && n === 'load'));
  // Already saved: the list is not written again.
  assert.deepEqual(await callsOf(page, 'accounts_save'), []);
  await page.close();
});

test('invoke routes to the demo, to this device, or to the native side; native always goes native', async () => {
  const page = await open({ cache_size: () => 'native' });
  const routed = await page.evaluate(async () => {
    const { invoke, native, handlers } = await import('./rpc.js');
    const { state } = await import('./state.js');
    handlers.demo = async (cmd) => `demo:${cmd}`;
    handlers.local = async (cmd) => `local:${cmd}`;
    const out = [];
    state.demoOn = true;
    out.push(await invoke('cache_size'), await native('cache_size'));
    state.demoOn = false;
    state.localOn = true;
    out.push(await invoke('cache_size'), await native('cache_size'));
    state.localOn = false;
    out.push(await invoke('cache_size'));
    return out;
  });
  assert.deepEqual(routed, ['demo:cache_size', 'native', 'local:cache_size', 'native', 'native']);
  await page.close();
});

// The page's NAS: `api` fails with window.__apiError while window.__failing says so.
const flakyNas = {
  login: () => { window.__logins = (window.__logins ?? 0) + 1; if (window.__loginError) throw window.__loginError; window.__failing = window.__failAfterLogin ?? false; return null; },
  api: (a) => {
    window.__sent = [...(window.__sent ?? []), a.method];
    if (window.__failing) throw window.__apiError;
    return { ok: a.method };
  },
};

async function nsRun(page, setup, calls) {
  return page.evaluate(async ({ setup, calls }) => {
    const { ns } = await import('./rpc.js');
    const { state } = await import('./state.js');
    state.account = { url: 'https://a.example', user: 'alice', insecure: false };
    state.ready = Promise.resolve();
    Object.assign(window, { __logins: 0, __sent: [], __failing: true, __loginError: undefined, __failAfterLogin: false }, setup);
    const writes = state.writes;
    const results = await Promise.all(calls.map(([m, post]) => ns('Note', 3, m, {}, post).then((ok) => ({ ok }), (err) => ({ err }))));
    return { results, logins: window.__logins, sent: window.__sent, writes: state.writes - writes, relogin: state.relogin };
  }, { setup, calls });
}

test('rpc: one shared silent re-sign-in for calls that find the session gone, one retry each, never a second', async () => {
  const page = await open(flakyNas);
  const cases = [
    {
      name: 'two calls fail with 119 at once: one login, each sent twice',
      setup: { __apiError: 'DSM error 119' },
      calls: [['list', false], ['set', true]],
      want: { results: [{ ok: { ok: 'list' } }, { ok: { ok: 'set' } }], logins: 1, sent: 4, writes: 2 },
    },
    {
      name: 'the call fails again after the re-sign-in: its error, no third attempt',
      setup: { __apiError: 'DSM error 106', __failAfterLogin: true },
      calls: [['get', false]],
      want: { results: [{ err: 'DSM error 106' }], logins: 1, sent: 2, writes: 0 },
    },
    {
      name: 'the re-sign-in fails: the call fails with the sign-in error',
      setup: { __apiError: 'Not signed in', __loginError: 'Could not reach the NAS: timed out' },
      calls: [['get', false], ['list', false]],
      want: { results: [{ err: 'Could not reach the NAS: timed out' }, { err: 'Could not reach the NAS: timed out' }], logins: 1, sent: 2, writes: 0 },
    },
    {
      name: 'any other error is passed on without signing in',
      setup: { __apiError: 'DSM error 1064' },
      calls: [['set', true]],
      want: { results: [{ err: 'DSM error 1064' }], logins: 0, sent: 1, writes: 2 },
    },
    {
      name: 'a code that merely starts with 119 is not a lost session',
      setup: { __apiError: 'DSM error 1190' },
      calls: [['get', false]],
      want: { results: [{ err: 'DSM error 1190' }], logins: 0, sent: 1, writes: 0 },
    },
  ];
  for (const c of cases) {
    const got = await nsRun(page, c.setup, c.calls);
    assert.deepEqual({ results: got.results, logins: got.logins, sent: got.sent.length, writes: got.writes }, c.want, c.name);
    assert.equal(got.relogin, null, `${c.name}: the re-sign-in is cleared`);
  }
  const logins = await callsOf(page, 'login');
  assert.deepEqual(logins.at(-1).args.pass, '');
  assert.deepEqual(logins.at(-1).args.otp, '');
  await page.close();
});

test('an overtaken sign-in does nothing, and a call waiting for it fails with "Switched accounts before this finished"', async () => {
  const page = await open({
    login: (a) => a.user === 'alice' ? new Promise((resolve) => { window.__releaseA = () => resolve(null); }) : null,
    api: () => ({ ran: true }),
  });
  const out = await page.evaluate(async () => {
    const { signIn } = await import('./signin.js');
    const { ns } = await import('./rpc.js');
    const { state } = await import('./state.js');
    const first = signIn({ url: 'https://a.example', user: 'alice', insecure: false });
    while (!window.__releaseA) await new Promise((r) => setTimeout(r, 5));
    const waiting = ns('Note', 3, 'list').then((ok) => ({ ok }), (err) => ({ err }));
    const second = await signIn({ url: 'https://b.example', user: 'bob', insecure: false });
    window.__releaseA();
    return { first: await first, second, waiting: await waiting, account: state.account?.user, last: localStorage.getItem('lastAccount') };
  });
  assert.deepEqual(out, { first: false, second: true, waiting: { err: 'Switched accounts before this finished' }, account: 'bob', last: 'bob @ https://b.example' });
  const saved = await callsOf(page, 'accounts_save');
  assert.deepEqual(saved.map((c) => c.args.list.map((a) => a.user)), [['bob']], 'only the sign-in that won is saved');
  await page.close();
});

test('tickets grow with every attempt; a silent re-sign-in overtaken by a switch sends its waiting call nowhere', async () => {
  const page = await open({
    login: (a) => {
      if (a.user === 'alice' && window.__holdRelogin) return new Promise((resolve) => { window.__releaseRelogin = () => resolve(null); });
      return null;
    },
    api: (a) => {
      window.__sent = [...(window.__sent ?? []), a.method];
      if (a.method === 'get' && !window.__got) { window.__got = true; throw 'DSM error 119'; }
      return { ok: a.method };
    },
  });
  const out = await page.evaluate(async () => {
    const { signIn } = await import('./signin.js');
    const { ns } = await import('./rpc.js');
    const { state } = await import('./state.js');
    await signIn({ url: 'https://a.example', user: 'alice', insecure: false });
    window.__holdRelogin = true;
    // The session is gone: the call waits for the silent re-sign-in, which is slow.
    const waiting = ns('Note', 3, 'get').then((ok) => ({ ok }), (err) => ({ err }));
    while (!window.__releaseRelogin) await new Promise((r) => setTimeout(r, 5));
    window.__holdRelogin = false;
    const switched = await signIn({ url: 'https://b.example', user: 'bob', insecure: false });
    window.__releaseRelogin();
    return { switched, waiting: await waiting, sent: window.__sent, account: state.account?.user };
  });
  assert.deepEqual(out, {
    switched: true, waiting: { err: 'Switched accounts before this finished' }, sent: ['get'], account: 'bob',
  }, 'the call meant for alice is not sent again once bob is signed in');
  const logins = (await callsOf(page, 'login')).map((c) => [c.args.user, c.args.ticket]);
  const uses = (await callsOf(page, 'use_account')).map((c) => [c.args.user, c.args.ticket]);
  assert.deepEqual(logins.map(([user]) => user), ['alice', 'alice', 'bob'], 'sign-in, silent re-sign-in, switch');
  for (let i = 1; i < logins.length; i++) assert.ok(logins[i][1] > logins[i - 1][1], `ticket of attempt ${i + 1} is larger: ${JSON.stringify(logins)}`);
  assert.deepEqual(uses, [['alice', logins[0][1]], ['bob', logins[2][1]]], 'each switch names its sign-in\'s ticket');
  await page.close();
});

async function fillForm(page, { url, user, pass = '', otp }) {
  if (!(await page.evaluate(() => document.getElementById('add').open))) await page.click('#add-head');
  await page.fill('#login-url', url);
  await page.fill('#login-user', user);
  await page.fill('#login-pass', pass);
  if (otp) await page.fill('#login-otp', otp);
}

test('two-step sign-in from the form: asks for the code, sends it without spaces, saves the account', async () => {
  const page = await open({
    login: (a) => {
      if (!a.otp) throw 'OTP_REQUIRED';
      if (a.otp !== '123456') throw 'OTP_WRONG';
      return null;
    },
  });
  assert.equal(await visible(page, 'otp-row'), false);
  await fillForm(page, { url: ' https://c.example ', user: 'carol ', pass: 'Lantern-3' });
  await page.click('#login-go');
  await page.waitForSelector('#otp-row', { state: 'visible' });
  assert.equal(await page.textContent('#login-error'), 'This account uses two-step verification. Enter the code from your authenticator app.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'login-otp');

  await fillForm(page, { url: 'https://c.example', user: 'carol', pass: 'Lantern-3', otp: '999 999' });
  await page.click('#login-go');
  await page.waitForFunction(() => document.getElementById('login-error').textContent.startsWith('The NAS rejected'));
  assert.equal(await page.textContent('#login-error'), 'The NAS rejected that code: it was wrong or has expired. Enter a fresh one.');

  await fillForm(page, { url: 'https://c.example', user: 'carol', pass: 'Lantern-3', otp: '123 456' });
  // A second press while the first sign-in runs is ignored.
  await page.evaluate(() => { const f = document.getElementById('login'); f.requestSubmit(); f.requestSubmit(); });
  await page.waitForFunction(() => !document.getElementById('app').hidden);
  const logins = await callsOf(page, 'login');
  assert.equal(logins.length, 3);
  assert.deepEqual(logins.map((c) => c.args.otp), ['', '999999', '123456']);
  assert.deepEqual(logins[2].args, { url: 'https://c.example', user: 'carol', insecure: false, pass: 'Lantern-3', otp: '123456', ticket: logins[2].args.ticket });
  const saved = await callsOf(page, 'accounts_save');
  assert.deepEqual(saved.at(-1).args.list, [{ url: 'https://c.example', user: 'carol', insecure: false }]);
  assert.equal(await page.textContent('#login-go'), 'Sign in');
  assert.equal(await page.evaluate(() => document.getElementById('login-go').disabled), false);
  // Signed in: the password does not stay behind in the hidden form.
  assert.equal(await page.inputValue('#login-pass'), '');
  await page.close();
});

test('refusals in the form: a code asked again, a certificate, and any other text shown as it came', async () => {
  const page = await open({ login: () => { throw window.__refusal; } });
  const cases = [
    ['OTP_REQUIRED', '', 'This account uses two-step verification. Enter the code from your authenticator app.'],
    ['OTP_REQUIRED', '111111', 'The NAS asked for the code again without accepting the last one. Enter a fresh one.'],
    ['Could not reach the NAS: SSL peer certificate or SSH remote key was not OK', '', 'The NAS\'s certificate isn\'t from a trusted authority. If this is your own NAS, tick “Trust this NAS\'s own certificate” and try again.'],
    ['self-signed certificate in chain', '', 'The NAS\'s certificate isn\'t from a trusted authority. If this is your own NAS, tick “Trust this NAS\'s own certificate” and try again.'],
    ['Wrong username or password.', '', 'Wrong username or password.'],
  ];
  for (const [refusal, otp, shown] of cases) {
    await page.evaluate((r) => { window.__refusal = r; }, refusal);
    await fillForm(page, { url: 'nas.example', user: 'dora', pass: 'x', otp });
    await page.click('#login-go');
    await page.waitForFunction((t) => document.getElementById('login-error').textContent === t, shown);
    assert.equal(await page.inputValue('#login-url'), 'nas.example', refusal);
    assert.equal(await page.evaluate(() => document.getElementById('add').open), true);
  }
  assert.deepEqual(await callsOf(page, 'accounts_save'), []);
  await page.close();
});

test('a trusted certificate: its fingerprint in the refusal and the Accounts window, the tick saved on "Sign in again", a changed one explained', async () => {
  const PRINT = '6F:EE:CC:8C:16:C5:55:1D:9F:EB:3E:B5:F7:7E:2D:A7:73:BF:68:BD:9E:F9:C5:29:27:CE:B2:C8:6E:56:89:2B';
  const page = await open({
    accounts_load: () => (window.__pinned
      ? [{ url: 'https://nas.example', user: 'alice', insecure: true, pin: 'sha256//b+7MjBbFVR2f6z61934tp3O/aL2e+cUpJ86yyG5WiSs=' }]
      : [{ url: 'https://nas.example', user: 'alice', insecure: false }]),
    login: (a) => {
      if (window.__refusal) throw window.__refusal;
      if (a.insecure) window.__pinned = true;
      return null;
    },
  });
  await page.waitForFunction(() => !document.getElementById('app').hidden);
  // "Sign in again" with the box ticked: the account is saved with the tick.
  await page.click('#account-btn');
  await page.click('#sign-in-again');
  await page.waitForSelector('#login', { state: 'visible' });
  await page.check('#login-insecure');
  await page.fill('#login-pass', 'x');
  await page.click('#login-go');
  await page.waitForFunction(() => !document.getElementById('app').hidden);
  assert.deepEqual((await callsOf(page, 'accounts_save')).at(-1).args.list.map(({ url, user, insecure }) => ({ url, user, insecure })),
    [{ url: 'https://nas.example', user: 'alice', insecure: true }]);
  await page.click('#account-btn');
  assert.equal(await page.textContent('#account-list .account-pin'), `Trusted certificate key SHA-256 ${PRINT}`);

  // The refusal of an untrusted certificate shows its fingerprint to compare.
  await page.evaluate((p) => {
    window.__refusal = `Could not reach the NAS: error sending request for url (https://nas.example:5001/webapi/query.cgi): invalid peer certificate: self-signed certificate (key fingerprint SHA-256 ${p})`;
  }, PRINT);
  await page.click('#account-add');
  await fillForm(page, { url: 'other.example', user: 'dora', pass: 'x', otp: '' });
  await page.click('#login-go');
  await page.waitForFunction((p) => document.getElementById('login-error').textContent.endsWith(`Its key fingerprint is SHA-256 ${p}: Quillhaven will trust only this one.`), PRINT);
  // A changed certificate is explained in the native side's own words.
  const changed = 'The NAS\'s certificate changed since you trusted it (its key fingerprint is now SHA-256 AA), so Quillhaven did not send your password.';
  await page.evaluate((c) => { window.__refusal = c; }, changed);
  await page.click('#login-go');
  await page.waitForFunction((c) => document.getElementById('login-error').textContent.startsWith(c), changed);
  await page.close();
});

test('a saved account without a network stays on its copy; one the NAS refuses goes back to the form', async () => {
  const cases = [
    {
      refusal: 'Could not reach the NAS: Timeout was reached',
      app: true,
      status: 'Not syncing: you can still write. Changes are kept on this device and sent when your NAS can be reached.',
      line: "Can't reach your NAS",
    },
    { refusal: 'Wrong username or password.', app: false, error: 'Wrong username or password.' },
  ];
  for (const c of cases) {
    const page = await open({
      accounts_load: () => [{ url: 'https://a.example', user: 'alice', insecure: false }],
      cache_get: (a) => a.name === 'index' ? '{"notes":[]}' : null,
      login: () => new Promise((_, reject) => { window.__refuse = () => reject(window.__refusal); }),
    }, { init: `window.__stubs = { 'offline.js': { showCached: () => true } }; window.__refusal = ${JSON.stringify(c.refusal)};` });
    // The copy is on screen before the NAS answers.
    await page.waitForFunction(() => !document.getElementById('app').hidden && window.__refuse);
    assert.equal(await page.textContent('#status'), 'Connecting…');
    await page.evaluate(() => window.__refuse());
    if (c.app) {
      await page.waitForFunction((t) => document.getElementById('status').textContent === t, c.status);
      assert.equal(await visible(page, 'app'), true);
      assert.equal(await page.textContent('#sync-line'), c.line);
      assert.equal(await page.getAttribute('#account-btn', 'data-state'), 'offline');
      assert.equal(await page.textContent('#account-server'), 'Not syncing');
    } else {
      await page.waitForFunction(() => !document.getElementById('login').hidden);
      assert.equal(await page.textContent('#login-error'), c.error);
      assert.equal(await page.inputValue('#login-user'), 'alice');
      assert.equal(await visible(page, 'app'), false);
    }
    await page.close();
  }
});

test('Remove takes two presses; the first disarms after 4 seconds; the local account has none', async () => {
  const page = await open({
    accounts_load: () => [{ url: 'local', user: 'This device', insecure: false, local: true }, { url: 'https://a.example', user: 'alice', insecure: false }],
    login: () => new Promise(() => {}),
  }, { clock: true, storage: { lastAccount: 'alice @ https://a.example' } });
  await page.waitForSelector('#saved-list .account-row');
  await pauseClock(page);
  const rows = await page.$$eval('#saved-list .account-row', (rs) => rs.map((r) => ({
    name: r.querySelector('b').textContent, remove: !!r.querySelector('.account-remove'), server: r.querySelector('.account-server').textContent,
  })));
  assert.deepEqual(rows, [
    { name: 'This device', remove: false, server: 'Only on this device' },
    { name: 'alice', remove: true, server: 'https://a.example' },
  ]);
  const rm = '#saved-list .account-remove';
  assert.equal(await page.getAttribute(rm, 'title'), 'Remove alice @ https://a.example from this device (the notes on your NAS stay)');
  await page.click(rm);
  assert.equal(await page.textContent(rm), 'Remove?');
  assert.match(await page.getAttribute(rm, 'class'), /armed/);
  await page.clock.runFor(3900);
  assert.equal(await page.textContent(rm), 'Remove?');
  await page.clock.runFor(200);
  assert.equal(await page.textContent(rm), 'Remove');
  assert.deepEqual(await callsOf(page, 'forget'), []);

  await page.click(rm);
  await page.click(rm);
  await page.waitForFunction(() => document.querySelectorAll('#saved-list .account-row').length === 1);
  assert.deepEqual((await callsOf(page, 'forget')).map((c) => c.args), [{ url: 'https://a.example', user: 'alice' }]);
  assert.deepEqual((await callsOf(page, 'accounts_save')).at(-1).args.list, [{ url: 'local', user: 'This device', insecure: false, local: true }]);
  await page.close();
});

test('"Keep notes on this device" saves the local account once, however often it is chosen', async () => {
  const page = await open({}, { init: `window.__stubs = { 'local.js': { openLocal: () => [] } };` });
  for (let i = 0; i < 3; i++) {
    await page.click('#local-start');
    await page.waitForFunction(() => !document.getElementById('app').hidden);
    assert.equal(await page.textContent('#account-server'), 'Only on this device');
    assert.equal(await visible(page, 'refresh'), false);
    assert.equal(await visible(page, 'sync-line'), false);
    await page.evaluate(async () => (await import('./signin.js')).showLogin());
  }
  const saved = await callsOf(page, 'accounts_save');
  assert.equal(saved.length, 1);
  assert.deepEqual(saved[0].args.list, [{ url: 'local', user: 'This device', insecure: false, local: true }]);
  assert.equal(await page.evaluate(() => localStorage.getItem('lastAccount')), 'This device @ local');
  assert.deepEqual(await callsOf(page, 'login'), [], 'no sign-in for this device');
  assert.deepEqual(await callsOf(page, 'use_account'), []);
  await page.close();
});

test('"Sign in again" with a new address moves the local copy, and moves it back when the sign-in fails', async () => {
  const page = await open({
    accounts_load: () => [{ url: 'https://old.example', user: 'alice', insecure: false }, { url: 'https://b.example', user: 'bob', insecure: false }],
    login: (a) => { if (a.url === 'https://bad.example') throw 'Wrong username or password.'; return null; },
  });
  await page.waitForFunction(() => !document.getElementById('app').hidden);
  await page.click('#account-btn');
  await page.click('#sign-in-again');
  await page.waitForSelector('#login', { state: 'visible' });
  assert.equal(await page.textContent('#login-error'), 'If your NAS has a new address, change it here. The notes on this device come with it.');
  assert.equal(await page.inputValue('#login-url'), 'https://old.example');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'login-pass');
  assert.equal(await visible(page, 'login-cancel'), true);
  assert.equal(await visible(page, 'local-start'), false);

  await page.fill('#login-url', 'https://bad.example');
  await page.click('#login-go');
  await page.waitForFunction(() => document.getElementById('login-error').textContent === 'Wrong username or password.');
  await page.waitForFunction(() => window.__qhStandIn.calls.filter((c) => c.cmd === 'cache_move').length === 2);

  await page.fill('#login-url', 'https://new.example');
  await page.click('#login-go');
  await page.waitForFunction(() => !document.getElementById('app').hidden);
  const moves = (await callsOf(page, 'cache_move')).map((c) => c.args);
  assert.deepEqual(moves, [
    { fromUrl: 'https://old.example', fromUser: 'alice', toUrl: 'https://bad.example', toUser: 'alice' },
    { fromUrl: 'https://bad.example', fromUser: 'alice', toUrl: 'https://old.example', toUser: 'alice' },
    { fromUrl: 'https://old.example', fromUser: 'alice', toUrl: 'https://new.example', toUser: 'alice' },
  ]);
  assert.deepEqual((await callsOf(page, 'accounts_save')).at(-1).args.list.map((a) => a.url), ['https://new.example', 'https://b.example']);
  assert.deepEqual((await callsOf(page, 'forget')).map((c) => c.args), [{ url: 'https://old.example', user: 'alice' }]);
  assert.equal(await page.evaluate(async () => (await import('./state.js')).state.reconnecting), null);
  await page.close();
});

test('the Accounts window: active row, the sync box, "Leave the demo" only in the demo', async () => {
  const page = await open({
    accounts_load: () => [{ url: 'https://a.example', user: 'alice', insecure: false }, { url: 'https://b.example', user: 'bob', insecure: false }],
    login: () => null,
  });
  await page.waitForFunction(() => !document.getElementById('app').hidden);
  await page.evaluate(async () => {
    const { setOnline } = await import('./sync.js');
    const { state } = await import('./state.js');
    state.unsent = new Set(['n1', 'n2']);
    state.lastSync = 0;
    setOnline(false, 'Could not reach the NAS: Timeout was reached');
  });
  await page.click('#account-btn');
  const view = await page.evaluate(() => ({
    active: [...document.querySelectorAll('#account-list .account-pick.active b')].map((b) => b.textContent),
    sync: document.getElementById('sync-text').textContent,
    bad: document.getElementById('sync-text').classList.contains('bad'),
    leave: document.getElementById('leave-demo').hidden,
    returnValue: document.getElementById('account-dialog').returnValue,
  }));
  assert.deepEqual(view, {
    active: ['alice'],
    sync: "Not syncing: Can't reach your NAS. 2 edits are kept on this device until then.",
    bad: true,
    leave: true,
    returnValue: '',
  });
  // Picking the other row signs in to it.
  await page.click('#account-list .account-row:nth-child(2) .account-pick');
  await page.waitForFunction(() => document.getElementById('account-name').textContent === 'bob');
  assert.equal(await page.evaluate(() => document.getElementById('account-dialog').open), false);
  await page.close();
});

test('sync reasons and the sync line', async () => {
  const page = await open();
  const reasons = await page.evaluate(async () => {
    const { syncWhy } = await import('./sync.js');
    return [
      'Could not reach the NAS: Could not resolve host',
      'QuickConnect could not find that ID',
      'DSM error 402',
      'Wrong password',
      'DSM error 4020',
      'DSM error 500',
    ].map(syncWhy);
  });
  assert.deepEqual(reasons, [
    "Can't reach your NAS",
    "Can't reach your NAS",
    'Your NAS no longer accepts the saved sign-in',
    'Your NAS no longer accepts the saved sign-in',
    'Sync failed (DSM error 4020)',
    'Sync failed (DSM error 500)',
  ]);
  await page.close();
});

test('a certificate refusal at the start, with no copy on this device, opens the form filled in', async () => {
  const page = await open({
    accounts_load: () => [{ url: 'https://nas.example', user: 'alice', insecure: false }],
    login: () => { throw 'Could not reach the NAS: invalid peer certificate: self-signed certificate'; },
  });
  await page.waitForFunction(() => document.getElementById('login-error').textContent.startsWith('The NAS\'s certificate'));
  assert.deepEqual(await page.evaluate(() => ({
    open: document.getElementById('add').open,
    url: document.getElementById('login-url').value,
    user: document.getElementById('login-user').value,
  })), { open: true, url: 'https://nas.example', user: 'alice' });
  await page.close();
});

test('a warning from the sign-in stays in the status line past the list load, until the person acts', async () => {
  const WARNING = 'Signed in, but the login could not be saved to the keychain (The name org.freedesktop.secrets was not provided).';
  const page = await open({
    accounts_load: () => [{ url: 'https://a.example', user: 'alice', insecure: false }],
    login: () => 'Signed in, but the login could not be saved to the keychain (The name org.freedesktop.secrets was not provided).',
  }, {
    // The list load says what it does, as the offline copy does.
    init: `window.__stubs = { 'offline.js': { load: async () => {
      const { status } = await import('./sync.js');
      status('Loading…');
      await new Promise((r) => setTimeout(r, 30));
      status('');
      window.__loaded = true;
    } } };`,
  });
  await page.waitForFunction(() => window.__loaded);
  assert.equal(await page.textContent('#status'), WARNING);
  // The next thing the person does ends it: later texts show again.
  await page.keyboard.press('Shift');
  await page.evaluate(async () => (await import('./sync.js')).status('Saved'));
  assert.equal(await page.textContent('#status'), 'Saved');
  await page.close();
});

test('a changed certificate key: the tick starts cleared, both keys show and wrap, and only a sign-in naming the key shown may trust it', async () => {
  const OLD = '6F:EE:CC:8C:16:C5:55:1D:9F:EB:3E:B5:F7:7E:2D:A7:73:BF:68:BD:9E:F9:C5:29:27:CE:B2:C8:6E:56:89:2B';
  const NEW = '9A:55:AB:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89';
  const page = await open({
    accounts_load: () => [{ url: 'https://nas.example', user: 'alice', insecure: true, pin: 'sha256//b+7MjBbFVR2f6z61934tp3O/aL2e+cUpJ86yyG5WiSs=' }],
    login: (a) => {
      if (a.trustKey) return null;
      throw 'The NAS\'s certificate changed since you trusted it (its key fingerprint is now SHA-256 9A:55:AB:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89), so Quillhaven did not send your password.';
    },
  });
  await page.waitForFunction(() => document.getElementById('login-error').textContent.includes('changed since you trusted it'));
  const shown = await page.evaluate(() => {
    const error = document.getElementById('login-error');
    const form = document.getElementById('login').getBoundingClientRect();
    const box = error.getBoundingClientRect();
    return {
      ticked: document.getElementById('login-insecure').checked,
      text: error.textContent,
      fits: error.scrollWidth <= error.clientWidth && box.right <= Math.min(form.right, innerWidth),
    };
  });
  assert.equal(shown.ticked, false, 'the tick starts cleared');
  assert.ok(shown.text.includes(`Trusted until now: SHA-256 ${OLD}.`) && shown.text.includes(`Presented now: SHA-256 ${NEW}.`), shown.text);
  assert.equal(shown.fits, true, 'the fingerprints wrap inside the form');

  // The password alone, without the tick, names no key.
  await page.fill('#login-pass', 'Harbour-7');
  await page.click('#login-go');
  await page.waitForFunction(() => !document.getElementById('login-go').disabled);
  assert.equal((await callsOf(page, 'login')).at(-1).args.trustKey, undefined);
  // Ticked: the sign-in names the key the form showed.
  await page.check('#login-insecure');
  await page.fill('#login-pass', 'Harbour-7');
  await page.click('#login-go');
  await page.waitForFunction(() => !document.getElementById('app').hidden);
  const last = (await callsOf(page, 'login')).at(-1).args;
  assert.deepEqual([last.insecure, last.pass, last.trustKey], [true, 'Harbour-7', NEW]);
  await page.close();
});

test('an address with a user name, a password, a query or a fragment is refused in the form before anything is sent or kept', async () => {
  const page = await open({ login: () => null });
  const cases = [
    ['http://bob:s3cret@nas.example', 'Type the NAS address without a user name or password in it: the user name goes in its own field, and the password is never part of the address.'],
    ['http://nas.example?@192.168.1.20', 'Type the NAS address without “?” or “#” and what follows them, for example https://nas.example.com:5001.'],
    ['nas.example#@10.0.0.1', 'Type the NAS address without “?” or “#” and what follows them, for example https://nas.example.com:5001.'],
  ];
  for (const [url, text] of cases) {
    await fillForm(page, { url, user: 'bob', pass: 'x' });
    await page.click('#login-go');
    await page.waitForFunction((t) => document.getElementById('login-error').textContent === t, text);
  }
  assert.deepEqual(await callsOf(page, 'use_account'), []);
  assert.deepEqual(await callsOf(page, 'login'), []);
  assert.deepEqual(await callsOf(page, 'accounts_save'), []);
  assert.equal(await page.evaluate(() => localStorage.getItem('lastAccount')), null);
  await page.close();
});

test('a plain http:// address says the password travels unencrypted, and keeps it only when ticked', async () => {
  const page = await open({ login: () => null });
  await fillForm(page, { url: 'https://nas.example', user: 'bob', pass: 'x' });
  assert.equal(await visible(page, 'login-plain'), false);
  await fillForm(page, { url: 'http://192.168.1.20:5000', user: 'bob', pass: 'x' });
  assert.equal(await visible(page, 'login-plain'), true);
  assert.match(await page.textContent('#login-plain'), /travels unencrypted/);
  await page.click('#login-go');
  await page.waitForFunction(() => !document.getElementById('app').hidden);
  assert.equal((await callsOf(page, 'login')).at(-1).args.savePassword, false);

  await page.click('#account-btn');
  await page.click('#account-add');
  await fillForm(page, { url: 'HTTP://nas.local', user: 'carol', pass: 'y' });
  await page.check('#login-save');
  await page.click('#login-go');
  await page.waitForFunction(() => !document.getElementById('app').hidden);
  assert.equal((await callsOf(page, 'login')).at(-1).args.savePassword, undefined, 'kept, as over https');
  await page.close();
});
