// axe-core on every screen and dialog, light and dark, wide and narrow: no
// serious or critical violation (contrast included). The note's own text lives in
// a sandboxed frame without scripts and is the person's, so axe stays out of it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveUi, launchBrowser, openUi, waitInPage } from './harness.mjs';
import { openSignedIn, note, NOTEBOOKS } from './signed-in.mjs';

// Evaluated through the driver, which the page's script policy does not limit.
const AXE = readFileSync(path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../node_modules/axe-core/axe.min.js'), 'utf8');

let server, browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const SIZES = { wide: { width: 1100, height: 680 }, narrow: { width: 400, height: 760 } };
const THEMES = ['light', 'dark'];

const PLACEHOLDER = 'webman/3rdparty/NoteStation/images/transparent.gif';
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const NOTES = [
  note('trip', {
    title: 'Trip to Lisbon', tag: ['travel'],
    content: `<p>Tram 28 early</p><div><img class="syno-notestation-image-object" src="${PLACEHOLDER}" ref="r1"></div>`,
    attachment: { f1: { name: 'tram.jpg', type: 'image', size: 500, ref: 'r1' }, f2: { name: 'tickets.pdf', type: 'binary', size: 2048 } },
    acl: { enabled: true, public: { perm: 'ro' }, dsm_user: { 1027: { name: 'bob', perm: 'rw' } } },
  }),
  note('groceries', { title: 'Groceries', content: '<p>Bread, olives</p>' }),
];
const VERSIONS = {
  trip: [
    { version: 'v1', mtime: 1700000000, author: 'Alice', commit_msg: { device: 'desktop' }, snap: { title: 'Trip', content: '<p>Tram</p>', brief: 'Tram' } },
    { version: 'old-1', mtime: 1699990000, author: 'Alice', commit_msg: { device: 'desktop', first_version: true }, snap: { title: 'Trip', content: '<p>T</p>', brief: 'T' } },
  ],
};
const PRINCIPALS = [{ name: 'alice', type: 'user', id: 1026 }, { name: 'bob', type: 'user', id: 1027 }];

/** The serious and critical violations on the page as it is now, one line each. */
async function violations(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE);
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'], iframes: false });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')} (${n.failureSummary?.split('\n').slice(1).join(' ').trim()})`));
  });
  return found;
}

async function setTheme(page, theme) {
  await page.evaluate(async (t) => {
    localStorage.setItem('theme', t);
    (await import('./settings.js')).applyTheme();
  }, theme);
}

/** Checks one screen in both themes; `label` names it in the failure. */
async function check(page, label, problems) {
  for (const theme of THEMES) {
    await setTheme(page, theme);
    // Transitions (dialogs fading in) finish before the colours are measured.
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    for (const v of await violations(page)) problems.push(`${label}, ${theme}: ${v}`);
  }
}

const closeDialogs = (page) => page.evaluate(() => document.querySelectorAll('dialog[open]').forEach((d) => d.close()));

for (const [size, viewport] of Object.entries(SIZES)) {
  test(`sign-in and lock screens pass axe (${size})`, async () => {
    const problems = [];
    const base = {
      accounts_load: () => [], accounts_save: () => null, lock_enabled: () => false,
      update_supported: () => false, use_account: () => null, cache_get: () => null,
    };
    const page = await openUi(browser, server.url, { handlers: base, viewport });
    await page.waitForFunction(() => !document.getElementById('login').hidden);
    await check(page, 'sign-in', problems);
    await page.click('#add-head');
    await page.evaluate(() => {
      const line = document.getElementById('login-error');
      line.textContent = 'Could not reach the NAS: connection refused';
      line.hidden = false;
    });
    await check(page, 'sign-in form with an error', problems);
    await page.close();

    const locked = await openUi(browser, server.url, { handlers: { ...base, lock_enabled: () => true, lock_check: () => false }, viewport });
    await locked.waitForFunction(() => !document.getElementById('lock').hidden);
    await locked.fill('#lock-pin', '0000');
    await locked.press('#lock-pin', 'Enter');
    await locked.waitForFunction(() => document.getElementById('lock-error').textContent !== '');
    await check(locked, 'lock', problems);
    await locked.click('#lock-forgot');
    await locked.waitForSelector('#reset-dialog[open]');
    await check(locked, 'reset', problems);
    await locked.close();
    assert.deepEqual(problems, []);
  });

  test(`the main screens and every dialog pass axe (${size})`, async () => {
    const problems = [];
    const page = await openSignedIn(browser, server.url, {
      seed: { notebooks: NOTEBOOKS, notes: NOTES, versions: VERSIONS, principals: PRINCIPALS },
      handlers: { attachment: (a) => (a.save ? `/home/me/Downloads/${a.name}` : PNG) },
      viewport,
    });
    if (size === 'narrow') await check(page, 'notebooks', problems);
    await page.evaluate(async () => (await import('./layout.js')).pane('notes'));
    await check(page, 'list', problems);

    await page.click('#notes [data-id="trip"] .note-row, #notes .note-row[data-id="trip"]');
    await waitInPage(page, () => import('./state.js').then((m) => m.state.current?.shownHtml !== undefined));
    await check(page, 'note', problems);

    await page.click('#settings').catch(() => page.evaluate(async () => (await import('./settings.js')).openSettings()));
    await page.waitForSelector('#settings-dialog[open]');
    await check(page, 'settings', problems);
    await closeDialogs(page);

    await page.click('#share');
    await page.waitForFunction(() => !document.getElementById('share-link-row').hidden);
    await check(page, 'sharing', problems);
    await closeDialogs(page);

    await page.click('#history');
    await page.waitForFunction(() => document.querySelectorAll('#history-list .history-item').length > 0);
    await check(page, 'history', problems);
    await closeDialogs(page);

    await page.waitForFunction(() => !document.getElementById('media').hidden);
    await page.click('#media');
    await page.waitForFunction(() => document.querySelectorAll('#media-panel .media-cell').length > 0);
    await check(page, 'media', problems);
    await page.evaluate(() => document.getElementById('media').click());

    // A save on a version changed elsewhere: the conflict dialog.
    await page.evaluate(async () => {
      const { state } = await import('./state.js');
      const body = document.getElementById('content').contentDocument.body;
      body.append(' mine');
      window.__ns.note('trip').ver = 'v-elsewhere';
      window.__ns.note('trip').content = '<p>Tram 28 late</p>';
      (await import('./saving.js')).changed?.();
      state.current && (await import('./saving.js')).save();
    });
    await page.waitForSelector('#conflict-dialog[open]');
    await check(page, 'conflict', problems);
    await page.close();
    assert.deepEqual(problems, []);
  });
}

const todo = (id, fields = {}) => ({ object_id: id, title: id, done: false, star: false, due_date: -1, priority: -1, reminder_offset: -1, note_id: '', comment: '', parent_id: '', ...fields });
const TODOS = [
  todo('call', { title: 'Call the hotel', note_id: 'trip', due_date: 1900000000, priority: 300, star: true }),
  todo('visa', { title: 'Check the visa', priority: 200 }),
  todo('map', { title: 'Print the map', priority: 100 }),
  todo('late', { title: 'Book the train', due_date: 1600000000 }),
  todo('pack', { title: 'Pack', done: true }),
];
const SUBS = [todo('s1', { parent_id: 'call', title: 'Ask for a late check-in', done: true }), todo('s2', { parent_id: 'call', title: 'Confirm the dates' })];

/** Clicks an element by script: it works whichever pane of the narrow form is shown. */
const press = (page, sel) => page.evaluate((s) => document.querySelector(s).click(), sel);

for (const [size, viewport] of Object.entries(SIZES)) {
  test(`the to-dos, the Accounts window, open dropdowns and the remaining dialogs pass axe (${size})`, async () => {
    const problems = [];
    const page = await openSignedIn(browser, server.url, {
      seed: { notebooks: NOTEBOOKS, notes: NOTES, versions: VERSIONS, todos: TODOS, subs: SUBS },
      // The handler runs in the page, so its preview is written out in it.
      handlers: { attachment: (a) => (a.save ? `/home/me/Downloads/${a.name}` : 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='), lock_enabled: () => false },
      viewport,
    });
    await page.evaluate(async () => (await import('./todos.js')).wireTodos());
    await press(page, '#notebooks .nav-item[data-key="todo"]');
    await press(page, '#notes .todo[data-todo="call"] .todo-expand');
    await page.waitForSelector('#notes .todo-sub-add');
    await check(page, 'to-dos', problems);

    await press(page, '#account-btn');
    await page.waitForSelector('#account-dialog[open]');
    await check(page, 'Accounts', problems);
    await closeDialogs(page);

    await press(page, '#notebooks .nav-item[data-key="all"]');
    await page.evaluate(async () => (await import('./layout.js')).pane('notes'));
    await page.click('#sort-row .select-btn');
    await page.waitForSelector('.select-menu');
    await check(page, 'the sort dropdown, open', problems);
    await page.keyboard.press('Escape');

    await press(page, '#book-new');
    await page.waitForSelector('#book-dialog[open]');
    await check(page, 'notebook', problems);
    await closeDialogs(page);

    await page.evaluate(async () => { (await import('./actions.js')).ask('Delete “Groceries”? It goes to the recycle bin.', 'Delete'); });
    await page.waitForSelector('#confirm-dialog[open]');
    await check(page, 'confirm', problems);
    await closeDialogs(page);

    await press(page, '#settings');
    await page.waitForSelector('#settings-dialog[open]');
    await page.click('#settings-dialog .select-btn >> nth=0');
    await page.waitForSelector('#settings-dialog .select-menu');
    await check(page, 'a dropdown open in Settings', problems);
    await page.keyboard.press('Escape');
    await closeDialogs(page);

    await page.evaluate(async () => (await import('./lock.js')).pinDialog(false));
    await page.waitForSelector('#pin-dialog[open]');
    await page.evaluate(() => { document.getElementById('pin-error').textContent = 'The two PINs do not match.'; });
    await check(page, 'PIN', problems);
    await closeDialogs(page);

    await press(page, '#notes [data-id="trip"] .note-row, #notes .note-row[data-id="trip"]');
    await waitInPage(page, () => import('./state.js').then((m) => m.state.current?.shownHtml !== undefined));
    await press(page, '#tools [data-cmd="createLink"]');
    await page.waitForSelector('#link-dialog[open]');
    await check(page, 'link', problems);
    await closeDialogs(page);

    await page.waitForFunction(() => !document.getElementById('media').hidden);
    await press(page, '#media');
    await page.waitForFunction(() => [...document.querySelectorAll('#media-panel .media-cell img')].some((i) => i.src));
    await press(page, '#media-panel .media-cell img');
    await page.waitForSelector('#photo-dialog[open]');
    await check(page, 'photo', problems);
    await closeDialogs(page);
    await press(page, '#media');

    await press(page, '#history');
    await page.waitForFunction(() => document.querySelectorAll('#history-list .history-item').length > 0);
    await press(page, '#history-list .history-item');
    await page.waitForFunction(() => !document.getElementById('history-back').hidden);
    await check(page, 'history preview', problems);
    await closeDialogs(page);

    // The import summaries go to the status line.
    for (const summary of [
      'Imported 12 notes from Markdown. 1 encrypted note was skipped without its password. 2 linked files were not among the files chosen.',
      'Imported 40 notes into "Google Keep". Skipped 3 notes from Keep\'s trash. 1 attachment was not in the export. Not imported: Shopping: DSM error 117.',
    ]) {
      await page.evaluate(async (text) => (await import('./sync.js')).status(text), summary);
      await check(page, 'an import summary', problems);
    }

    // A save on a version changed elsewhere: the conflict dialog with its difference.
    await page.evaluate(async () => {
      const body = document.getElementById('content').contentDocument.body;
      body.append(' mine');
      window.__ns.note('trip').ver = 'v-elsewhere';
      window.__ns.note('trip').content = '<p>Tram 28 late</p>';
      await (await import('./saving.js')).save();
    });
    await page.waitForSelector('#conflict-dialog[open]');
    await page.waitForFunction(() => document.querySelector('#conflict-dialog ins, #conflict-dialog del, #conflict-dialog .diff-both'));
    await check(page, 'conflict with its difference', problems);
    await page.close();
    assert.deepEqual(problems, []);
  });
}

// The sign-in error line stays in sight after a refused sign-in, on a short wide
// window and a narrow one.
const ERROR_SCREENS = [
  ['1100 × 680', { width: 1100, height: 680 }, 0],
  ['420 wide', { width: 420, height: 680 }, 0],
];
for (const [name, viewport, saved] of ERROR_SCREENS) {
  test(`the sign-in error line is in view: ${name}`, async () => {
    const accounts = Array.from({ length: saved }, (_, i) => ({ url: `https://nas${i}.example`, user: `user${i}`, insecure: false }));
    const page = await openUi(browser, server.url, {
      handlers: {
        accounts_load: new Function(`return () => ${JSON.stringify(accounts)}`)(),
        accounts_save: () => null, lock_enabled: () => false, update_supported: () => false,
        use_account: () => null, cache_get: () => null,
        login: () => { throw 'Could not reach the NAS: connection refused'; },
      },
      viewport,
    });
    try {
      await page.waitForFunction(() => !document.getElementById('login').hidden);
      if (saved) {
        // The start signs in to the last account; refused, the screen lists them all above the form.
        await page.waitForFunction(() => !document.getElementById('login-error').hidden);
        await page.waitForFunction((n) => document.querySelectorAll('#saved button').length >= n, saved);
      } else {
        await page.evaluate(() => { document.getElementById('add').open = true; });
        await page.fill('#login-url', 'https://nas.example');
        await page.fill('#login-user', 'alice');
        await page.fill('#login-pass', 'secret');
        await page.click('#login-go');
      }
      await page.waitForFunction(() => document.getElementById('login-error').textContent.startsWith('Could not'));
      await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
      const seen = await page.evaluate(() => {
        const line = document.getElementById('login-error');
        const r = line.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return { inside: r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth, onTop: !!hit && line.contains(hit), text: line.textContent };
      });
      assert.deepEqual(seen, { inside: true, onTop: true, text: 'Could not reach the NAS: connection refused' });
    } finally {
      await page.close();
    }
  });
}

test('with less motion asked for, menus open without animating; the status line is a polite live region', async () => {
  const page = await openSignedIn(browser, server.url, { seed: { notebooks: NOTEBOOKS, notes: NOTES } });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  assert.deepEqual(await page.evaluate(() => {
    const s = document.getElementById('status');
    return [s.getAttribute('role'), s.getAttribute('aria-live')];
  }), ['status', 'polite']);
  const menuAnimation = async () => {
    await page.click('#sort-row .select-btn');
    await page.waitForSelector('.select-menu');
    const name = await page.evaluate(() => getComputedStyle(document.querySelector('.select-menu')).animationName);
    await page.keyboard.press('Escape');
    return name;
  };
  assert.equal(await menuAnimation(), 'none');
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  assert.equal(await menuAnimation(), 'menu-in', 'the menu animates otherwise');
  await page.close();
});
