// The window's frame: preferences, themes, columns, the narrow form, dialogs
// and the custom dropdowns.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launchBrowser, openUi } from './harness.mjs';

let server, browser;
before(async () => {
  server = await serveUi({ stubs: ['offline.js'] });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const base = {
  accounts_load: () => [],
  accounts_save: () => null,
  lock_enabled: () => false,
  update_supported: () => false,
  use_account: () => null,
  cache_get: () => null,
  login: () => null,
};

async function open(options = {}) {
  const page = await openUi(browser, server.url, { handlers: base, ...options });
  await page.waitForFunction(() => !document.getElementById('login').hidden);
  return page;
}

async function showApp(page) {
  await page.evaluate(async () => {
    const { state } = await import('./state.js');
    const { showApp } = await import('./signin.js');
    state.account = { url: 'https://a.example', user: 'alice', insecure: false };
    showApp(state.account);
  });
}

test('preferences outside their allowed values read as their defaults', async () => {
  const page = await open();
  const rows = await page.evaluate(async () => {
    const { pref } = await import('./prefs.js');
    const cases = [
      ['theme', 'dark', 'dark'], ['theme', 'sepia', 'system'], ['theme', null, 'system'],
      ['noteFont', 'avenir', 'avenir'], ['noteFont', 'Comic Sans', 'system'],
      ['noteSize', 'huge', 'medium'], ['noteSize', 'large', 'large'],
      ['noteSort', 'title-z', 'title-z'], ['noteSort', 'random', 'modified'],
      ['col-side', '240px', '240px'], ['col-side', '240', null], ['col-list', 'calc(1px)', null],
      ['offlineThumbs', 'yes', '0'], ['donateHidden', '0', null], ['donateHidden', '1', '1'],
      ['lockAfter', '45', '30'], ['lockAfter', '3600', '3600'],
    ];
    return cases.map(([key, stored, want]) => {
      if (stored === null) localStorage.removeItem(key);
      else localStorage.setItem(key, stored);
      return [key, stored, pref(key), want];
    });
  });
  for (const [key, stored, got, want] of rows) assert.equal(got, want, `${key} stored as ${stored}`);
  await page.close();
});

test('the note font choices name what this desktop has: "System", not another system\'s font', async () => {
  const page = await open();
  await showApp(page);
  await page.click('#settings');
  assert.equal(await page.textContent('#set-font + .select-btn .select-text'), 'System');
  await page.click('#set-font + .select-btn');
  assert.deepEqual(await page.$$eval('.select-menu .select-item', (items) => items.map((i) => i.textContent.trim())),
    ['System', 'Helvetica Neue', 'Avenir Next', 'Verdana']);
  await page.close();
});

test('themes: the stored choice, "Match system" following the desktop live, and the colours changing', async () => {
  const page = await open({ colorScheme: 'dark' });
  const look = () => page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    dark: document.documentElement.classList.contains('dark'),
    bg: getComputedStyle(document.body).backgroundColor,
  }));
  assert.deepEqual(await look(), { theme: 'system', dark: true, bg: 'rgb(29, 28, 26)' });
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForFunction(() => !document.documentElement.classList.contains('dark'));
  assert.deepEqual(await look(), { theme: 'system', dark: false, bg: 'rgb(251, 250, 248)' });

  // Chosen in Settings through the dropdown, stored, and applied at once.
  await showApp(page);
  await page.click('#settings');
  await page.waitForSelector('#settings-dialog[open]');
  await page.click('#set-theme + .select-btn');
  await page.click('.select-menu .select-item[data-value=dark]');
  assert.deepEqual(await look(), { theme: 'dark', dark: true, bg: 'rgb(29, 28, 26)' });
  assert.equal(await page.evaluate(() => localStorage.getItem('theme')), 'dark');
  await page.emulateMedia({ colorScheme: 'light' });
  assert.equal((await look()).dark, true, 'an explicit choice does not follow the desktop');
  await page.close();
});

test('columns: dragging stops at 150 px and at 45% of the window, the width is kept, double-click resets', async () => {
  const page = await open({ viewport: { width: 1200, height: 800 } });
  await showApp(page);
  const drag = async (x) => {
    const handle = await page.locator('#handle-side').boundingBox();
    const y = handle.y + 200;
    await page.mouse.move(handle.x + 3, y);
    await page.mouse.down();
    await page.mouse.move(x, y, { steps: 4 });
    await page.mouse.up();
    return page.evaluate(() => [getComputedStyle(document.getElementById('side')).width, localStorage.getItem('col-side')]);
  };
  assert.deepEqual(await drag(40), ['150px', '150px']);
  assert.deepEqual(await drag(1100), ['540px', '540px']);
  assert.deepEqual(await drag(260.4), ['260px', '260px']);
  await page.dblclick('#handle-side');
  assert.deepEqual(await page.evaluate(() => [getComputedStyle(document.getElementById('side')).width, localStorage.getItem('col-side')]), ['210px', null]);
  await page.close();

  // A stored width applies at the next start.
  const again = await open({ viewport: { width: 1200, height: 800 }, storage: { 'col-list': '400px' } });
  await showApp(again);
  assert.equal(await again.evaluate(() => getComputedStyle(document.getElementById('list-col')).width), '400px');
  await again.close();
});

test('narrow windows show one pane at a time, chosen by data-pane; wide ones show all three', async () => {
  const shown = (page) => page.evaluate(() => ['side', 'list-col', 'note-col'].filter((id) => document.getElementById(id).getClientRects().length > 0));
  const page = await open({ viewport: { width: 600, height: 800 } });
  await showApp(page);
  for (const [paneName, want] of [['books', ['side']], ['notes', ['list-col']], ['note', ['note-col']]]) {
    await page.evaluate(async (p) => (await import('./layout.js')).pane(p), paneName);
    assert.deepEqual(await shown(page), want, paneName);
  }
  await page.evaluate(async () => (await import('./layout.js')).pane('notes'));
  await page.click('#back-books');
  assert.deepEqual(await shown(page), ['side']);
  // The sync line sits under the list heading here, beside the account button when wide.
  assert.equal(await page.evaluate(() => document.getElementById('sync-line').parentElement.id), 'sync-slot-narrow');
  await page.setViewportSize({ width: 1100, height: 800 });
  assert.deepEqual(await shown(page), ['side', 'list-col', 'note-col']);
  // The width change reaches the page as a media-query event, a moment later.
  await page.waitForFunction(() => document.getElementById('sync-line').parentElement.id === 'side-foot', null, { timeout: 5000 });
  await page.close();
});

test('every dialog opens with an empty returnValue', async () => {
  const page = await open();
  const values = await page.evaluate(async () => {
    const { openDialog } = await import('./dom.js');
    const out = [];
    for (const d of document.querySelectorAll('dialog')) {
      openDialog(d);
      d.close('delete');
      openDialog(d);
      out.push([d.id, d.returnValue]);
      d.close();
    }
    return out;
  });
  assert.ok(values.length >= 10);
  for (const [id, value] of values) assert.equal(value, '', id);
  await page.close();
});

test('custom dropdowns mirror their select, open up near the bottom, and keep keys to themselves', async () => {
  const page = await open({ viewport: { width: 800, height: 600 } });
  await page.evaluate(() => {
    document.body.insertAdjacentHTML('beforeend', `<div id="probe" style="position:fixed;left:20px;bottom:10px">
      <label>Colour <select id="pick" title="Pick one"><option value="r">Red</option><option value="g">Green</option>
      <option value="b" disabled>Blue</option><option value="h" hidden>Hidden</option><option value="y">Yellow</option></select></label></div>`);
  });
  const btn = '#pick + .select-btn';
  await page.waitForSelector(btn);
  assert.equal(await page.textContent(btn), 'Red');
  assert.equal(await page.getAttribute(btn, 'aria-label'), 'Colour: Red');
  assert.equal(await page.getAttribute(btn, 'title'), 'Pick one');
  assert.equal(await page.evaluate(() => document.getElementById('pick').getClientRects().length), 0, 'the select itself is hidden');

  // Code sets the value: the button follows at once.
  assert.equal(await page.evaluate(() => { const s = document.getElementById('pick'); s.value = 'y'; return document.querySelector('#pick + .select-btn').textContent; }), 'Yellow');
  assert.equal(await page.evaluate(() => { const s = document.getElementById('pick'); s.selectedIndex = 1; return document.querySelector('#pick + .select-btn').textContent; }), 'Green');

  await page.evaluate(() => {
    window.__events = [];
    const s = document.getElementById('pick');
    for (const t of ['input', 'change']) document.addEventListener(t, (e) => e.target === s && window.__events.push(t));
  });
  await page.click(btn);
  const menu = await page.evaluate(() => {
    const m = document.querySelector('.select-menu');
    const b = document.querySelector('#pick + .select-btn').getBoundingClientRect();
    const r = m.getBoundingClientRect();
    return {
      items: [...m.querySelectorAll('.select-item')].map((i) => [i.textContent, i.disabled, i.classList.contains('selected')]),
      up: r.bottom <= b.top, width: r.width >= 180, focused: document.activeElement.textContent,
    };
  });
  assert.deepEqual(menu, {
    items: [['Red', false, false], ['Green', false, true], ['Blue', true, false], ['Yellow', false, false]],
    up: true, width: true, focused: 'Green',
  });
  // Down skips the disabled item and stops at the end.
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Yellow');
  // Esc closes the menu and nothing else sees it.
  await page.evaluate(() => { window.__keys = 0; document.addEventListener('keydown', () => window.__keys++); });
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => [!!document.querySelector('.select-menu'), document.activeElement === document.querySelector('#pick + .select-btn'), window.__keys]), [false, true, 0]);

  await page.click(btn);
  await page.click('.select-item:has-text("Red")');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('pick').value, window.__events]), ['r', ['input', 'change']]);
  // Choosing the value it already has fires nothing.
  await page.click(btn);
  await page.click('.select-item:has-text("Red")');
  assert.deepEqual(await page.evaluate(() => window.__events), ['input', 'change']);

  // Hidden or disabled select: the button follows.
  await page.evaluate(() => { document.getElementById('pick').disabled = true; });
  await page.waitForFunction(() => document.querySelector('#pick + .select-btn').disabled);
  await page.close();
});

test('a dropdown in a dialog opens inside the dialog, below its button when there is room', async () => {
  const page = await open({ viewport: { width: 1000, height: 800 } });
  await page.evaluate(async () => (await import('./settings.js')).openSettings());
  await page.click('#set-size + .select-btn');
  const where = await page.evaluate(() => {
    const m = document.querySelector('.select-menu');
    const b = document.querySelector('#set-size + .select-btn').getBoundingClientRect();
    return { inDialog: m.parentElement.closest('dialog')?.id, below: m.getBoundingClientRect().top >= b.bottom };
  });
  assert.deepEqual(where, { inDialog: 'settings-dialog', below: true });
  await page.click('.select-item[data-value=large]');
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('noteSize'), localStorage.getItem('noteFont')]), ['large', 'system']);
  await page.close();
});
