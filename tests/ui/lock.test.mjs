// The app lock screen with a stand-in for the native PIN commands: the start
// held until the PIN, the waits after wrong PINs, the cover and the away timer
// (on a fake clock, with the page's focus and visibility under the test's
// control), locking over an open account, the Settings section and its PIN
// dialog, and the reset for a forgotten PIN.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launchBrowser, openUi, callsOf, pauseClock } from './harness.mjs';

let server, browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

// The native lock as a small model, its PIN kept in session storage so it
// survives the reload that follows a reset.
const handlers = {
  accounts_load: () => [],
  accounts_save: () => null,
  update_supported: () => false,
  lock_enabled: () => {
    if (window.__lockEnabledFails) throw 'The keychain could not be read: locked';
    return sessionStorage.getItem('pin') !== null;
  },
  lock_check: ({ pin }) => {
    if (window.__tooMany) throw window.__tooMany;
    return sessionStorage.getItem('pin') === pin;
  },
  lock_engage: () => null,
  lock_set: ({ current, pin }) => {
    const stored = sessionStorage.getItem('pin');
    if (stored !== null && current !== stored) throw 'The current PIN is wrong.';
    if (pin === null) {
      sessionStorage.removeItem('pin');
      return null;
    }
    if (!/^[0-9]{4,12}$/.test(pin)) throw 'Use 4 to 12 digits.';
    sessionStorage.setItem('pin', pin);
    return null;
  },
  lock_reset: () => {
    if (window.__resetFails) throw 'The keychain could not be read: it is locked';
    sessionStorage.removeItem('pin');
    return null;
  },
};

/**
 * Opens the interface with `pin` set (or none), focus and visibility in the test's hands.
 * @param {{ pin?: string, storage?: Record<string, string>, clock?: boolean, init?: string }} o
 */
async function open({ pin, storage, clock = false, init = '' } = {}) {
  const page = await openUi(browser, server.url, {
    handlers,
    clock,
    storage,
    // Only the interface document: note frames are sandboxed without storage.
    init: `if (window === window.top) {
      if (!sessionStorage.getItem('seeded')) {
        sessionStorage.setItem('seeded', '1');
        ${pin ? `sessionStorage.setItem('pin', ${JSON.stringify(pin)});` : ''}
      }
      window.__focus = true;
      window.__vis = 'visible';
      Document.prototype.hasFocus = function () { return window.__focus; };
      Object.defineProperty(Document.prototype, 'visibilityState', { get() { return window.__vis; }, configurable: true });
      window.__setVis = (v) => { window.__vis = v; document.dispatchEvent(new Event('visibilitychange')); };
      ${init}
    }`,
  });
  // A paused clock moves only when the test says, however slow the machine.
  if (clock) await pauseClock(page);
  await page.waitForFunction(() => !document.getElementById('lock').hidden || !document.getElementById('login').hidden);
  return page;
}

// Errors in the page, without the refusals of the test's own set-up scripts in the script-less note frames.
const errors = (page) => page.errors.filter((e) => !e.startsWith('Blocked script execution'));
const shown = (page, id) => page.evaluate((i) => {
  const el = document.getElementById(i);
  return !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
}, id);
const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const locked = (page) => page.evaluate(() => !document.getElementById('lock').hidden);
const covered = (page) => page.evaluate(() => !document.getElementById('lock').hidden && document.getElementById('lock').hasAttribute('data-cover'));

async function enterPin(page, pin) {
  const before = (await callsOf(page, 'lock_check')).length;
  await page.fill('#lock-pin', pin);
  await page.press('#lock-pin', 'Enter');
  await page.waitForFunction((n) => window.__qhStandIn.calls.filter((c) => c.cmd === 'lock_check').length > n, before);
  // The answer is in once the field was emptied or the lock went away.
  await page.waitForFunction(() => document.getElementById('lock').hidden || document.getElementById('lock-pin').value === '');
}

test('a set PIN holds the start until it is entered; a wrong one is refused and the field emptied', async () => {
  const page = await open({ pin: '2468' });
  assert.equal(await shown(page, 'lock-pin'), true);
  assert.equal(await shown(page, 'lock-bio'), false);
  assert.equal(await shown(page, 'login'), false, 'nothing behind the lock shows');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'lock-pin');

  await enterPin(page, '1111');
  assert.equal(await text(page, 'lock-error'), 'Wrong PIN.');
  assert.equal(await page.inputValue('#lock-pin'), '');
  assert.equal(await locked(page), true);
  assert.deepEqual(await callsOf(page, 'accounts_load'), [], 'the saved accounts wait for the PIN');

  await enterPin(page, '2468');
  assert.equal(await locked(page), false);
  await page.waitForFunction(() => window.__qhStandIn.calls.some((c) => c.cmd === 'accounts_load'));
  assert.equal(await shown(page, 'login'), true);
  assert.deepEqual((await callsOf(page, 'lock_check')).map((c) => c.args), [{ pin: '1111' }, { pin: '2468' }]);
  assert.deepEqual(errors(page), []);
  await page.close();
});

test('after four wrong PINs each one makes the person wait, 30 seconds doubling up to 960; an unlock starts over', async () => {
  const page = await open({ pin: '2468', clock: true });
  const waits = [null, null, null, null, 30, 60, 120, 240, 480, 960, 960];
  for (const [i, wait] of waits.entries()) {
    await enterPin(page, '0000');
    if (wait === null) {
      assert.equal(await text(page, 'lock-error'), 'Wrong PIN.', `try ${i + 1}`);
      assert.equal(await page.isDisabled('#lock-pin'), false);
      continue;
    }
    assert.equal(await text(page, 'lock-error'), `Too many tries. Wait ${wait} seconds.`, `try ${i + 1}`);
    assert.equal(await page.isDisabled('#lock-pin'), true);
    // Submitting while the wait runs asks nothing.
    const asked = (await callsOf(page, 'lock_check')).length;
    await page.evaluate(() => document.getElementById('lock').requestSubmit());
    assert.equal((await callsOf(page, 'lock_check')).length, asked);
    await page.clock.runFor(wait * 1000 - 500);
    assert.equal(await page.isDisabled('#lock-pin'), true, `still waiting after try ${i + 1}`);
    await page.clock.runFor(500);
    assert.equal(await page.isDisabled('#lock-pin'), false);
    assert.equal(await text(page, 'lock-error'), '');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'lock-pin');
  }
  await enterPin(page, '2468');
  assert.equal(await locked(page), false);

  await page.evaluate(() => import('./lock.js').then((m) => { m.askUnlock(); }));
  await enterPin(page, '0000');
  assert.equal(await text(page, 'lock-error'), 'Wrong PIN.', 'the count started over');
  await page.close();
});

test('a hidden window is covered; back within the chosen time it opens without the PIN, later it asks', async () => {
  const cases = [
    { after: '30', away: 10_000, asks: false },
    { after: '30', away: 31_000, asks: true },
    { after: '3600', away: 3_000_000, asks: false },
    { after: '0', away: 0, asks: true },
  ];
  for (const c of cases) {
    const page = await open({ pin: '2468', clock: true, storage: { lockAfter: c.after } });
    await enterPin(page, '2468');
    await page.evaluate(() => window.__setVis('hidden'));
    assert.equal(await covered(page), true);
    assert.equal(await shown(page, 'lock-pin'), false, 'the cover is blank');
    assert.equal(await shown(page, 'login'), false);
    await page.clock.runFor(c.away);
    await page.evaluate(() => window.__setVis('visible'));
    const where = `lock after ${c.after} s, away ${c.away} ms`;
    assert.equal(await locked(page), c.asks, where);
    if (c.asks) assert.equal(await shown(page, 'lock-pin'), true, where);
    else assert.equal(await shown(page, 'login'), true, where);
    await page.close();
  }

  // Without a PIN nothing covers the window.
  const page = await open({ clock: true });
  await page.evaluate(() => window.__setVis('hidden'));
  assert.equal(await locked(page), false);
  await page.close();
});

test('away from the visible window it locks after the chosen time, never sooner than 5 seconds; focus starts the wait over', async () => {
  const away = async (page, ms) => {
    await page.evaluate(() => { window.__focus = false; });
    await page.clock.runFor(ms);
  };
  const back = (page) => page.evaluate(() => { window.__focus = true; });

  let page = await open({ pin: '2468', clock: true, storage: { lockAfter: '0' } });
  await enterPin(page, '2468');
  await away(page, 3_500);
  assert.equal(await locked(page), false, 'a file dialog may take a few seconds');
  await page.clock.runFor(3_000);
  assert.equal(await locked(page), true);
  assert.equal(await shown(page, 'lock-pin'), true);
  await page.close();

  page = await open({ pin: '2468', clock: true });
  await enterPin(page, '2468');
  await away(page, 20_000);
  await back(page);
  await page.clock.runFor(2_000);
  await away(page, 25_000);
  assert.equal(await locked(page), false, 'coming back started the 30 seconds over');
  await page.clock.runFor(6_000);
  assert.equal(await locked(page), true);
  await page.close();
});

test('locking over an open account closes its dialogs, hides its notes and keeps shortcuts from acting behind it', async () => {
  const page = await open({ clock: true });
  await page.click('#demo-start');
  await page.waitForFunction(() => document.querySelectorAll('#notes [data-id]').length > 0);
  const titles = await page.evaluate(() => [...document.querySelectorAll('#notes [data-id]')].map((r) => r.textContent.trim()).filter(Boolean));
  assert.ok(titles.length > 0);
  const rows = titles.length;

  // Set a PIN through Settings.
  await page.click('#settings');
  assert.equal(await text(page, 'lock-info'), 'Off. Set a PIN to keep your notes private on this device.');
  await page.click('#lock-change');
  await page.fill('#pin-new', '1357');
  await page.fill('#pin-again', '1357');
  await page.click('#pin-save');
  await page.waitForFunction(() => !document.getElementById('pin-dialog').open);
  assert.equal(await page.evaluate(() => document.getElementById('settings-dialog').open), true);

  // Away for 30 seconds with Settings open.
  await page.evaluate(() => { window.__focus = false; });
  await page.clock.runFor(31_000);
  assert.equal(await locked(page), true);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('dialog[open]')].map((d) => d.id)), []);
  const readable = await page.evaluate(() => document.body.innerText);
  for (const title of titles) assert.ok(!readable.includes(title.split('\n')[0]), `"${title}" is readable while locked`);
  assert.equal(await shown(page, 'notes'), false);

  await page.evaluate(() => { window.__focus = true; });
  await page.focus('#lock-pin');
  for (const key of ['Control+n', 'Control+r', 'Control+f']) await page.keyboard.press(key);
  await page.evaluate(() => document.body.focus());
  await page.keyboard.press('Control+n');

  await enterPin(page, '1357');
  assert.equal(await locked(page), false);
  assert.equal(await shown(page, 'notes'), true);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#notes [data-id]').length), rows, 'no note was made behind the lock');
  assert.deepEqual(errors(page), []);
  await page.close();
});

test('Settings: set a PIN, refuse a mismatch or a wrong current PIN, choose the time, turn the lock off with the current PIN', async () => {
  const page = await open();
  await page.click('#demo-start');
  await page.waitForFunction(() => !document.getElementById('app').hidden);
  await page.click('#settings');
  const section = () => page.evaluate(() => ({
    info: document.getElementById('lock-info').textContent,
    change: document.getElementById('lock-change').textContent,
    off: !document.getElementById('lock-off').hidden,
    after: !document.getElementById('lock-after-row').hidden,
  }));
  const dialog = () => page.evaluate(() => ({
    open: document.getElementById('pin-dialog').open,
    title: document.getElementById('pin-title').textContent,
    rows: ['pin-current-row', 'pin-new-row', 'pin-again-row'].filter((id) => !document.getElementById(id).hidden),
    save: document.getElementById('pin-save').textContent,
    error: document.getElementById('pin-error').textContent,
  }));
  assert.deepEqual(await section(), { info: 'Off. Set a PIN to keep your notes private on this device.', change: 'Set a PIN', off: false, after: false });

  await page.click('#lock-change');
  assert.deepEqual(await dialog(), { open: true, title: 'Set a PIN', rows: ['pin-new-row', 'pin-again-row'], save: 'Save', error: '' });
  await page.fill('#pin-new', '1234');
  await page.fill('#pin-again', '1243');
  await page.click('#pin-save');
  assert.equal((await dialog()).error, 'The two PINs do not match.');
  assert.deepEqual(await callsOf(page, 'lock_set'), []);
  // The form of the PIN is the native side's to judge.
  await page.fill('#pin-new', '12a4');
  await page.fill('#pin-again', '12a4');
  await page.click('#pin-save');
  await page.waitForFunction(() => document.getElementById('pin-error').textContent === 'Use 4 to 12 digits.');
  assert.equal((await dialog()).open, true);
  // Enter in a field saves rather than cancels.
  await page.fill('#pin-new', '1234');
  await page.fill('#pin-again', '1234');
  await page.press('#pin-again', 'Enter');
  await page.waitForFunction(() => !document.getElementById('pin-dialog').open);
  assert.deepEqual(await section(), { info: 'On. Quillhaven asks for your PIN when it opens.', change: 'Change PIN', off: true, after: true });
  assert.deepEqual((await callsOf(page, 'lock_set')).at(-1).args, { current: null, pin: '1234' });

  await page.click('#lock-change');
  assert.deepEqual(await dialog(), { open: true, title: 'Change PIN', rows: ['pin-current-row', 'pin-new-row', 'pin-again-row'], save: 'Save', error: '' });
  await page.fill('#pin-current', '9999');
  await page.fill('#pin-new', '5555');
  await page.fill('#pin-again', '5555');
  await page.click('#pin-save');
  await page.waitForFunction(() => document.getElementById('pin-error').textContent === 'The current PIN is wrong.');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('pin')), '1234', 'the old PIN still holds');
  await page.click('#pin-dialog button[value="cancel"]');
  assert.equal((await section()).info, 'On. Quillhaven asks for your PIN when it opens.');

  await page.evaluate(() => {
    const select = document.getElementById('lock-after');
    select.value = '300';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  assert.equal(await page.evaluate(() => localStorage.getItem('lockAfter')), '300');
  assert.equal(await page.evaluate(() => import('./lock.js').then((m) => m.lock.after)), 300_000);

  await page.click('#lock-off');
  assert.deepEqual(await dialog(), { open: true, title: 'Turn off app lock', rows: ['pin-current-row'], save: 'Turn off', error: '' });
  await page.fill('#pin-current', '1234');
  await page.click('#pin-save');
  await page.waitForFunction(() => !document.getElementById('pin-dialog').open);
  assert.deepEqual((await callsOf(page, 'lock_set')).at(-1).args, { current: '1234', pin: null });
  assert.deepEqual(await section(), { info: 'Off. Set a PIN to keep your notes private on this device.', change: 'Set a PIN', off: false, after: false });
  assert.deepEqual(errors(page), []);
  await page.close();
});

test('Forgot PIN: the reset asks first, stays open with the error when it fails, then starts over without saved accounts', async () => {
  const page = await open({ pin: '2468', storage: { accounts: '[{"url":"a","user":"b"}]', lastAccount: 'b @ a', theme: 'dark' } });
  await page.click('#lock-forgot');
  assert.equal(await page.evaluate(() => document.getElementById('reset-dialog').open), true);
  assert.equal(await shown(page, 'reset-go'), true, 'the reset dialog shows above the lock');
  await page.click('#reset-cancel');
  assert.equal(await page.evaluate(() => document.getElementById('reset-dialog').open), false);
  assert.deepEqual(await callsOf(page, 'lock_reset'), []);

  await page.evaluate(() => { window.__resetFails = true; });
  await page.click('#lock-forgot');
  await page.click('#reset-go');
  await page.waitForFunction(() => document.getElementById('reset-error').textContent !== '');
  assert.equal(await text(page, 'reset-error'), 'The keychain could not be read: it is locked');
  assert.equal(await page.evaluate(() => document.getElementById('reset-dialog').open), true);
  assert.equal(await page.evaluate(() => localStorage.getItem('lastAccount')), 'b @ a');

  await page.evaluate(() => { window.__resetFails = false; window.__beforeReload = true; });
  await Promise.all([page.waitForEvent('load'), page.click('#reset-go')]);
  await page.waitForFunction(() => !document.getElementById('login').hidden);
  assert.equal(await page.evaluate(() => window.__beforeReload), undefined, 'the interface started over');
  assert.equal(await locked(page), false);
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('accounts'), localStorage.getItem('lastAccount'), localStorage.getItem('theme')]),
    [null, null, 'dark']);
  await page.close();
});

test('a lock state that cannot be read leaves the program unlocked, and Settings says it is off', async () => {
  const page = await open({ pin: '2468', init: 'window.__lockEnabledFails = true;' });
  assert.equal(await locked(page), false);
  await page.click('#demo-start');
  await page.waitForFunction(() => !document.getElementById('app').hidden);
  await page.click('#settings');
  assert.equal(await text(page, 'lock-info'), 'Off. Set a PIN to keep your notes private on this device.');
  await page.close();
});

test('the lock holds: unlocked encrypted notes close, no dialog opens over it, PINs do not stay in fields, the native wait is shown', async () => {
  const page = await open({ clock: true });
  await page.click('#demo-start');
  await page.waitForFunction(() => document.querySelectorAll('#notes [data-id]').length > 0);
  const secretId = await page.evaluate(async () => (await import('./state.js')).state.notes.find((n) => n.encrypt).object_id);
  await page.click(`#notes [data-id="${secretId}"] .note-row, #notes .note-row[data-id="${secretId}"]`);
  await page.waitForFunction(() => !document.getElementById('unlock').hidden);
  await page.fill('#unlock-pass', 'quill');
  await page.press('#unlock-pass', 'Enter');
  await page.waitForFunction(() => /password is/.test(document.getElementById('content').contentDocument?.body?.textContent ?? ''));

  // Set a PIN: Settings says what the lock protects, and the PIN fields are empty afterwards.
  await page.click('#settings');
  assert.equal(await shown(page, 'lock-scope'), false);
  await page.click('#lock-change');
  await page.fill('#pin-new', '2468');
  await page.fill('#pin-again', '2468');
  await page.click('#pin-save');
  await page.waitForFunction(() => !document.getElementById('pin-dialog').open);
  assert.deepEqual(await page.$$eval('#pin-dialog input', (l) => l.map((i) => i.value)), ['', '', '']);
  assert.equal(await shown(page, 'lock-scope'), true);
  assert.match(await text(page, 'lock-scope'), /does not encrypt anything.*“Forgot PIN\?” lets anyone reset Quillhaven.*notes kept on “This device” stay/);
  await page.evaluate(() => document.getElementById('settings-dialog').close());

  // Away long enough: the lock comes down, the shell is told, the note closes and its password is gone.
  await page.evaluate(() => { window.__focus = false; });
  await page.clock.runFor(31_000);
  assert.equal(await locked(page), true);
  assert.equal((await callsOf(page, 'lock_engage')).length, 1);
  await page.waitForFunction(() => !document.getElementById('unlock').hidden);
  const closed = await page.evaluate(async () => {
    const { state } = await import('./state.js');
    const { rememberedPassword } = await import('./encrypted.js');
    return {
      unlocked: !!state.current?.unlocked,
      password: state.current?.password ?? null,
      remembered: rememberedPassword(state.current?.object_id ?? '') ?? null,
      body: document.getElementById('content').contentDocument?.body?.textContent ?? '',
      focus: document.activeElement?.id,
    };
  });
  assert.deepEqual(closed, { unlocked: false, password: null, remembered: null, body: '', focus: 'lock-pin' });

  // A dialog asked for behind the lock waits until it is down.
  await page.evaluate(async () => (await import('./dom.js')).openDialog(document.getElementById('book-dialog')));
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('dialog[open]')].map((d) => d.id)), []);
  await page.click('#lock-forgot');
  assert.equal(await page.evaluate(() => document.getElementById('reset-dialog').open), true, 'the reset is part of the lock');
  await page.click('#reset-cancel');

  // While the native side makes the person wait, its sentence shows and the field waits too.
  await page.evaluate(() => { window.__tooMany = 'Too many tries. Wait 60 seconds.'; });
  await enterPin(page, '2468');
  assert.equal(await text(page, 'lock-error'), 'Too many tries. Wait 60 seconds.');
  assert.equal(await page.isDisabled('#lock-pin'), true);
  await page.evaluate(() => { window.__tooMany = null; });
  await page.clock.runFor(60_000);
  assert.equal(await page.isDisabled('#lock-pin'), false);

  await page.evaluate(() => { window.__focus = true; });
  await enterPin(page, '2468');
  assert.equal(await locked(page), false);
  assert.equal(await page.inputValue('#lock-pin'), '');
  assert.equal(await page.evaluate(() => document.getElementById('book-dialog').open), true, 'the held dialog opens once the lock is down');
  // The note asks for its password again.
  assert.equal(await shown(page, 'unlock'), true);
  assert.deepEqual(errors(page), []);
  await page.close();
});

test('Forgot PIN: edits not yet sent are counted in the reset dialog before the person confirms', async () => {
  const cases = [
    { unsent: [], typed: false, says: '' },
    { unsent: ['a'], typed: false, says: '1 edit not yet sent to your NAS is removed with the offline copy.' },
    { unsent: ['a', 'b'], typed: false, says: '2 edits not yet sent to your NAS are removed with the offline copy.' },
  ];
  for (const c of cases) {
    const page = await open({ pin: '2468' });
    await page.evaluate(async (ids) => { (await import('./state.js')).state.unsent = new Set(ids); }, c.unsent);
    await page.click('#lock-forgot');
    const said = await page.evaluate(() => {
      const el = document.getElementById('reset-unsent');
      return el && !el.hidden ? el.textContent : '';
    });
    assert.equal(said, c.says, `${c.unsent.length} unsent`);
    await page.close();
  }
});
