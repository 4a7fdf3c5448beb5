// The note list and the left column: which notes each view shows and counts,
// sort orders, row texts, the virtualised list, keys, the row menu and swiping.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launchBrowser } from './harness.mjs';
import { openFake, useAccount, note } from './fake-nas.mjs';

let server, browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

// Lists put on screen as if they came from the NAS.
async function show(page, index) {
  await page.evaluate(async (index) => {
    const { applyIndex } = await import('./offline.js');
    applyIndex({ notes: [], books: [], favorites: [], presetBook: null, tags: [], todos: [], ...index });
  }, index);
}

const VIEWS = {
  books: [
    { object_id: 'b1', title: '', preset: true },
    { object_id: 'b2', title: 'Work' },
    { object_id: 'sb', title: 'Family', perm: 'ro', owner: { display_name: 'Bob' } },
    { object_id: 'sb2', title: '', perm: 'rw' },
  ],
  notes: [
    note('own'),
    note('fav', { parent_id: 'b2' }),
    note('files', { attachment: { f1: { name: 'a.jpg', type: 'image' }, f2: { name: 'b.jpg', type: 'image' }, f3: { name: 'c.pdf', type: 'binary' } } }),
    note('enc', { encrypt: true, attachment: { f1: { name: 'a.jpg', type: 'image' } } }),
    note('arch'),
    note('fav-arch', { parent_id: 'b2' }),
    note('bin', { recycle: true }),
    note('in-shared', { parent_id: 'sb', perm: 'ro' }),
    note('loose', { parent_id: 'elsewhere', perm: 'rw' }),
    note('joined-bin', { parent_id: 'elsewhere', perm: 'rw', recycle: true }),
    note('tagged', { parent_id: 'b2', tag: ['a:b'] }),
    note('mine-owner', { perm: 'owner' }),
  ],
  favorites: ['fav', 'fav-arch'],
  presetBook: 'b1',
  tags: [
    { title: 'a:b', items: ['tagged'] },
    { title: 'ARCHIVED', items: ['arch', 'fav-arch'] },
  ],
  todos: [{ object_id: 't1', title: 'x', done: false }, { object_id: 't2', title: 'y', done: true }],
};

test('each view shows its notes, and its count matches what it shows', async () => {
  const page = await openFake(browser, server.url);
  await useAccount(page);
  await show(page, VIEWS);
  const expected = {
    all: ['enc', 'fav', 'files', 'mine-owner', 'own', 'tagged'],
    fav: ['fav'],
    files: ['files'],
    'book:b1': ['enc', 'files', 'mine-owner', 'own'],
    'book:b2': ['fav', 'tagged'],
    'book:sb': ['in-shared'],
    shared: ['loose'],
    'tag:a:b': ['tagged'],
    archive: ['arch', 'fav-arch'],
    bin: ['bin'],
  };
  const seen = await page.evaluate(async (keys) => {
    const { selectNav } = await import('./list.js');
    const { state } = await import('./state.js');
    const out = {};
    for (const key of keys) {
      selectNav(key, true);
      const entry = document.querySelector(`#notebooks button[data-key="${CSS.escape(key)}"]`);
      out[key] = {
        ids: state.shownNotes.map((n) => n.object_id).sort(),
        count: entry?.querySelector('.count')?.textContent,
        heading: document.getElementById('list-title').textContent,
      };
    }
    selectNav('todo', true);
    out.todo = document.querySelector('#notebooks button[data-key="todo"] .count').textContent;
    return out;
  }, Object.keys(expected));
  for (const [key, ids] of Object.entries(expected)) {
    assert.deepEqual(seen[key].ids, ids, key);
    assert.equal(seen[key].count, String(ids.length), `count of ${key}`);
  }
  assert.equal(seen['tag:a:b'].heading, 'a:b');
  assert.equal(seen['book:sb'].heading, 'Family (Bob)');
  assert.equal(seen.todo, '1', 'to-dos not done');
  assert.deepEqual(page.uncaught, []);
  await page.close();
});

test('the left column lists own notebooks, shared ones with their owner, tags but not the archive tag', async () => {
  const page = await openFake(browser, server.url);
  await useAccount(page);
  await show(page, VIEWS);
  const labels = await page.evaluate(() =>
    [...document.querySelectorAll('#notebooks > *')].map((e) => (e.tagName === 'H3' ? `# ${e.textContent}` : e.dataset.label)));
  assert.deepEqual(labels, [
    'All notes', 'Favorites', 'To-dos', 'Attachments', 'Default notebook', 'Work',
    '# Shared with me', 'Family (Bob)', 'Default notebook (shared)', 'Shared notes',
    '# Tags', 'a:b', 'Archive', 'Recycle bin',
  ]);
  // A view whose notebook went away elsewhere falls back to all notes; Rename shows for own notebooks and tags.
  const after = await page.evaluate(async (views) => {
    const { selectNav } = await import('./list.js');
    const { applyIndex } = await import('./offline.js');
    const { state } = await import('./state.js');
    const rename = {};
    for (const key of ['book:b2', 'book:sb', 'tag:a:b', 'all']) {
      selectNav(key);
      rename[key] = !document.getElementById('book-edit').hidden;
    }
    selectNav('book:b2');
    applyIndex({ ...views, books: views.books.filter((b) => b.object_id !== 'b2') });
    return { key: state.navKey, active: document.querySelector('#notebooks .active')?.dataset.key, rename };
  }, VIEWS);
  assert.deepEqual(after, {
    key: 'all', active: 'all',
    rename: { 'book:b2': true, 'book:sb': false, 'tag:a:b': true, all: false },
  });
  await page.close();
});

test('sort orders: numeric titles ignoring case and accents, dates with missing as oldest, stored choice', async () => {
  const page = await openFake(browser, server.url);
  await useAccount(page);
  await show(page, {
    books: [{ object_id: 'b1', title: '' }],
    notes: [
      note('n10', { title: 'Note 10', mtime: 50, ctime: 5 }),
      note('n2', { title: 'note 2', mtime: 40, ctime: 9 }),
      note('alpha', { title: 'Álpha', mtime: undefined, ctime: 7 }),
      note('beta', { title: 'beta', mtime: 60, ctime: undefined }),
      note('untitled', { title: '', mtime: 10, ctime: 8 }),
    ],
  });
  const orders = await page.evaluate(async () => {
    const { state } = await import('./state.js');
    const sort = document.getElementById('sort');
    const out = {};
    for (const key of ['modified', 'modified-old', 'created', 'created-old', 'title', 'title-z']) {
      sort.value = key;
      sort.dispatchEvent(new Event('change'));
      out[key] = state.shownNotes.map((n) => n.object_id);
    }
    out.stored = localStorage.getItem('noteSort');
    localStorage.setItem('noteSort', 'bogus');
    const { noteSort } = await import('./list.js');
    out.bogus = noteSort();
    return out;
  });
  assert.deepEqual(orders, {
    modified: ['beta', 'n10', 'n2', 'untitled', 'alpha'],
    'modified-old': ['alpha', 'untitled', 'n2', 'n10', 'beta'],
    created: ['n2', 'untitled', 'alpha', 'n10', 'beta'],
    'created-old': ['beta', 'n10', 'alpha', 'untitled', 'n2'],
    title: ['untitled', 'alpha', 'beta', 'n2', 'n10'],
    'title-z': ['n10', 'n2', 'beta', 'alpha', 'untitled'],
    stored: 'title-z',
    bogus: 'modified',
  });
  await page.close();
});

test('a note changed in place is redrawn: its row, its place in the order and the counts follow, also across searches', async () => {
  const page = await openFake(browser, server.url);
  await useAccount(page);
  await show(page, {
    books: [{ object_id: 'b1', title: '' }],
    notes: [note('a', { title: 'Apple', mtime: 3 }), note('b', { title: 'Banana', mtime: 2 }), note('c', { title: 'Cherry', mtime: 1 })],
  });
  const seen = await page.evaluate(async () => {
    const { state } = await import('./state.js');
    const { renderNotes } = await import('./list.js');
    const { runSearch } = await import('./search.js');
    const sort = document.getElementById('sort');
    const box = document.getElementById('search');
    const byId = (id) => state.notes.find((n) => n.object_id === id);
    const look = () => ({
      order: state.shownNotes.map((n) => n.object_id),
      rows: [...document.querySelectorAll('#notes .list-row')]
        .sort((x, y) => Number(x.dataset.index) - Number(y.dataset.index))
        .map((r) => r.querySelector('.row-title').textContent),
      all: document.querySelector('#notebooks .nav-item[data-key="all"] .count').textContent,
    });
    const out = [];
    sort.value = 'title';
    sort.dispatchEvent(new Event('change'));
    out.push(look());
    byId('c').title = 'Aardvark';
    renderNotes();
    out.push(look());
    byId('a').recycle = true;
    renderNotes();
    out.push(look());
    box.value = 'a';
    runSearch();
    out.push(look());
    byId('a').recycle = false;
    byId('b').title = 'Avocado';
    renderNotes();
    out.push(look());
    box.value = '';
    runSearch();
    sort.value = 'modified';
    sort.dispatchEvent(new Event('change'));
    out.push(look());
    return out;
  });
  assert.deepEqual(seen, [
    { order: ['a', 'b', 'c'], rows: ['Apple', 'Banana', 'Cherry'], all: '3' },
    { order: ['c', 'a', 'b'], rows: ['Aardvark', 'Apple', 'Banana'], all: '3' },
    { order: ['c', 'b'], rows: ['Aardvark', 'Banana'], all: '2' },
    { order: ['c', 'b'], rows: ['Aardvark', 'Banana'], all: '2' },
    // The search's matches stay those of the last keystroke.
    { order: ['c', 'b'], rows: ['Aardvark', 'Avocado'], all: '3' },
    { order: ['a', 'b', 'c'], rows: ['Apple', 'Avocado', 'Aardvark'], all: '3' },
  ]);
  await page.close();
});

test('row texts: title, date by the sort, icons, and the second line', async () => {
  const page = await openFake(browser, server.url);
  await useAccount(page);
  const dates = await page.evaluate(async () => {
    const { rowDate } = await import('./list.js');
    const now = new Date(2026, 2, 10, 18, 0);
    const s = (d) => Math.floor(d.getTime() / 1000);
    return [
      rowDate(s(new Date(2026, 2, 10, 15, 7)), now),
      rowDate(s(new Date(2026, 2, 10, 0, 30)), now),
      rowDate(s(new Date(2026, 2, 5, 12, 0)), now),
      rowDate(s(new Date(2024, 2, 5, 12, 0)), now),
      rowDate(0, now),
      rowDate(undefined, now),
    ];
  });
  assert.deepEqual(dates, ['3:07 PM', '12:30 AM', 'Mar 5', 'Mar 5, 2024', '', '']);

  const ctime = Math.floor(new Date(2024, 0, 2, 12).getTime() / 1000);
  const mtime = Math.floor(new Date(2025, 6, 9, 12).getTime() / 1000);
  await show(page, {
    books: [{ object_id: 'b1', title: '' }],
    notes: [
      note('plain', { title: '', brief: '  first\n\n  second\tline  ', ctime, mtime }),
      note('empty', { title: 'Empty', brief: '   ', ctime, mtime: mtime - 10 }),
      note('secret', { title: 'Secret', encrypt: true, brief: 'hidden', ctime, mtime: mtime - 20 }),
      note('shared', { title: 'Shared', acl: { enabled: true, dsm_user: { 1027: { name: 'bob', perm: 'ro' } } }, mtime: mtime - 30 }),
      note('off', { title: 'Off', acl: { enabled: false, public: { perm: 'ro' } }, mtime: mtime - 40 }),
      note('media', { title: 'Media', attachment: { a: { name: 'x.jpg', type: 'image' }, b: { name: 'y.pdf', type: 'binary' }, c: { name: 'z.pdf' } }, mtime: mtime - 50 }),
      note('photo', { title: 'Photo', attachment: { a: { name: 'x.jpg', type: 'image' } }, mtime: mtime - 60 }),
    ],
    favorites: ['plain'],
  });
  const rows = await page.evaluate(async () => {
    const { selectNav } = await import('./list.js');
    const read = () => [...document.querySelectorAll('#notes .list-row')]
      .sort((a, b) => a.dataset.index - b.dataset.index)
      .map((r) => ({
        title: r.querySelector('.row-title').textContent,
        date: r.querySelector('.row-date').textContent,
        icons: [...r.querySelectorAll('.row-top use')].map((u) => u.getAttribute('href')),
        second: r.querySelector('.row-brief').textContent,
      }));
    const sort = document.getElementById('sort');
    const modified = read();
    sort.value = 'created';
    sort.dispatchEvent(new Event('change'));
    const created = read()[0];
    sort.value = 'modified';
    sort.dispatchEvent(new Event('change'));
    selectNav('files', true);
    const files = read().map((r) => r.second);
    return { modified, created, files };
  });
  assert.deepEqual(rows.modified.map((r) => [r.title, r.second, r.icons.join(' ')]), [
    ['Untitled', 'first second line', '#i-star'],
    ['Empty', 'No additional text', ''],
    ['Secret', 'Encrypted note', ''],
    ['Shared', 'No additional text', '#i-share'],
    ['Off', 'No additional text', ''],
    ['Media', 'No additional text', ''],
    ['Photo', 'No additional text', ''],
  ]);
  assert.equal(rows.modified[0].date, 'Jul 9, 2025');
  assert.equal(rows.created.date, 'Jan 2, 2024', 'creation date when sorted by creation');
  assert.deepEqual(rows.files, ['1 photo · 2 files', '1 photo']);
  // Searching in the Attachments view: the rows with files keep their counts.
  const searched = await page.evaluate(async () => {
    const { state } = await import('./state.js');
    const { renderNotes } = await import('./list.js');
    state.searchIds = new Set(['photo', 'plain']);
    renderNotes({ sameNotes: true });
    const rows = [...document.querySelectorAll('#notes .list-row')].sort((a, b) => a.dataset.index - b.dataset.index);
    return rows.map((r) => r.querySelector('.row-brief').textContent);
  });
  assert.deepEqual(searched, ['first second line', '1 photo']);
  await page.close();
});

test('ten thousand notes: only the rows near the visible part exist, and scrolling draws the rest', async () => {
  const page = await openFake(browser, server.url);
  await useAccount(page);
  const result = await page.evaluate(async () => {
    const { applyIndex } = await import('./offline.js');
    const { state } = await import('./state.js');
    const notes = [];
    for (let i = 0; i < 10000; i++) {
      notes.push({ object_id: 'n' + i, title: 'Note ' + i, brief: 'text ' + i, parent_id: 'b1', mtime: 1e9 + i, ctime: 1e9 - i, ver: 'v1' });
    }
    applyIndex({ notes, books: [{ object_id: 'b1', title: '' }], favorites: [], presetBook: 'b1', tags: [], todos: [] });
    const list = document.getElementById('notes');
    const first = list.querySelectorAll('.note-row').length;
    const top = list.querySelector('.list-row[data-index="0"] .row-title, .list-row[data-index="0"].note-row .row-title')?.textContent;
    list.scrollTop = list.scrollHeight;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const titles = [...list.querySelectorAll('.row-title')].map((t) => t.textContent);
    return { first, top, count: state.shownNotes.length, afterScroll: titles.length, last: titles.includes('Note 0') };
  });
  assert.equal(result.count, 10000);
  assert.equal(result.top, 'Note 9999');
  assert.ok(result.first > 0 && result.first < 80, `rows drawn at first: ${result.first}`);
  assert.ok(result.afterScroll < 80, `rows drawn after scrolling: ${result.afterScroll}`);
  assert.ok(result.last, 'the oldest note is drawn at the bottom');
  await page.close();
});

test('the row menu opens inside the window, names Unarchive for archived notes, and closes on Esc', async () => {
  const page = await openFake(browser, server.url);
  await page.setViewportSize({ width: 900, height: 600 });
  await useAccount(page);
  await show(page, {
    books: [{ object_id: 'b1', title: '' }],
    notes: [note('a', { mtime: 5 }), note('z', { mtime: 4 })],
    tags: [{ title: 'Archived', items: ['z'] }],
  });
  await page.click('#notes .note-row', { button: 'right' });
  const menu = await page.evaluate(async () => {
    const m = document.getElementById('row-menu');
    const { rowMenu } = await import('./list.js');
    const { state } = await import('./state.js');
    const first = { hidden: m.hidden, text: document.getElementById('row-archive').textContent, focus: document.activeElement.id };
    rowMenu(state.notes.find((n) => n.object_id === 'z'), 5000, 5000);
    const r = m.getBoundingClientRect();
    return { first, right: innerWidth - r.right, bottom: innerHeight - r.bottom, text: document.getElementById('row-archive').textContent };
  });
  assert.deepEqual(menu.first, { hidden: false, text: 'Archive', focus: 'row-archive' });
  assert.equal(menu.text, 'Unarchive');
  assert.ok(menu.right >= 8 && menu.bottom >= 8, JSON.stringify(menu));
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('row-menu').hidden), true);
  await page.close();
});

test('swiping on a touch screen: short swipes snap back, long ones open, vertical moves scroll, redraws wait', async () => {
  const context = await browser.newContext({ hasTouch: true, isMobile: true, viewport: { width: 400, height: 700 } });
  const page = await openFake(context, server.url);
  await useAccount(page);
  await show(page, {
    books: [{ object_id: 'b1', title: '' }],
    notes: [note('a', { title: 'A', mtime: 5 }), note('b', { title: 'B', mtime: 4 }), note('gone', { recycle: true })],
  });
  const result = await page.evaluate(async () => {
    const { renderNotes, selectNav } = await import('./list.js');
    const { state } = await import('./state.js');
    const wrapOf = (id) => document.querySelector(`#notes .list-row[data-id="${id}"]`);
    const shift = (el) => new DOMMatrix(getComputedStyle(el.querySelector('.note-row')).transform).m41;
    const swipe = (el, dx, dy = 0) => {
      const r = el.getBoundingClientRect();
      const x = r.left + 200;
      const y = r.top + 30;
      const touch = (cx, cy) => new Touch({ identifier: 1, target: el, clientX: cx, clientY: cy });
      el.dispatchEvent(new TouchEvent('touchstart', { touches: [touch(x, y)], bubbles: true }));
      for (let i = 1; i <= 5; i++) {
        el.dispatchEvent(new TouchEvent('touchmove', { touches: [touch(x + (dx * i) / 5, y + (dy * i) / 5)], bubbles: true }));
      }
      el.dispatchEvent(new TouchEvent('touchend', { touches: [], changedTouches: [touch(x + dx, y + dy)], bubbles: true }));
    };
    // A row's slide is a transition: wait for it to finish (none started: nothing moves).
    const slid = (el) => Promise.all(el.querySelector('.note-row').getAnimations().map((a) => a.finished));
    const out = { wrapped: !!wrapOf('a')?.classList.contains('swipe') };
    swipe(wrapOf('a'), -70);
    await slid(wrapOf('a'));
    out.short = shift(wrapOf('a'));
    swipe(wrapOf('a'), -20, 90);
    await slid(wrapOf('a'));
    out.vertical = shift(wrapOf('a'));
    swipe(wrapOf('a'), -90);
    await slid(wrapOf('a'));
    out.long = shift(wrapOf('a'));
    out.actions = !wrapOf('a').querySelector('.swipe-actions').hidden;
    // A save elsewhere renames a note and redraws: the open row must stay put.
    state.notes.find((n) => n.object_id === 'b').title = 'B renamed';
    renderNotes();
    out.whileOpen = wrapOf('b').querySelector('.row-title').textContent;
    out.stillOpen = shift(wrapOf('a'));
    // A touch elsewhere closes the row, and the waiting redraw runs.
    const other = wrapOf('b');
    other.dispatchEvent(new TouchEvent('touchstart', {
      touches: [new Touch({ identifier: 2, target: other, clientX: 10, clientY: 10 })], bubbles: true }));
    other.dispatchEvent(new TouchEvent('touchend', { touches: [], bubbles: true }));
    await slid(wrapOf('a'));
    out.afterClose = wrapOf('b').querySelector('.row-title').textContent;
    out.closed = shift(wrapOf('a'));
    // The actions are hidden once the slide is over: give that a few frames past it.
    const actions = wrapOf('a').querySelector('.swipe-actions');
    for (let i = 0; i < 100 && !actions.hidden; i++) await new Promise((r) => setTimeout(r, 20));
    out.actionsHidden = actions.hidden;
    selectNav('bin');
    out.binWrapped = wrapOf('gone').classList.contains('swipe');
    return out;
  });
  assert.deepEqual(result, {
    wrapped: true, short: 0, vertical: 0, long: -160, actions: true,
    whileOpen: 'B', stillOpen: -160, afterClose: 'B renamed', closed: 0, actionsHidden: true, binWrapped: false,
  });
  await context.close();
});

test('notes in the recycle bin and notes shared with the person get no row menu', async () => {
  const page = await openFake(browser, server.url);
  await useAccount(page);
  await show(page, {
    books: [{ object_id: 'b1', title: '', preset: true }],
    notes: [note('own'), note('binned', { recycle: true }), note('theirs', { parent_id: 'elsewhere', perm: 'rw' })],
  });
  for (const [view, id, menu] of [['all', 'own', true], ['bin', 'binned', false], ['shared', 'theirs', false]]) {
    await page.click(`#notebooks .nav-item[data-key="${view}"]`);
    await page.click(`#notes .list-row[data-id="${id}"]`, { button: 'right' });
    assert.equal(await page.evaluate(() => !document.getElementById('row-menu').hidden), menu, view);
    await page.keyboard.press('Escape');
  }
  await page.close();
});
