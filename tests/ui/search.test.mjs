// Search as you type: local matches at once, the full-text request after the pause,
// only the newest answer counts, and the offline copy's texts without the NAS.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launchBrowser, waitInPage } from './harness.mjs';
import { openSignedIn, note, NOTEBOOKS, shownIds, statusText, nsCalls } from './signed-in.mjs';

let server, browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const SEED = {
  notebooks: NOTEBOOKS,
  notes: [
    note('lisbon', { title: 'Lisbon trip', brief: 'Trams and tiles' }),
    note('secret', { title: 'Bank', brief: 'lisbon branch', encrypt: true }),
    note('visible', { title: 'Lisbon tram map', brief: '' }),
    note('binned', { title: 'Lisbon old plan', recycle: true }),
    note('archived', { title: 'Lisbon 2019', tag: ['archived'] }),
    note('body-only', { title: 'Packing', brief: 'socks' }),
  ],
};

async function openSearch(t, extra = {}) {
  const page = await openSignedIn(browser, server.url, { seed: SEED, ...extra });
  t.after(() => page.close());
  await page.evaluate(async () => (await import('./search.js')).wireSearch());
  return page;
}

test('fragments of several words match at once, before the NAS answers, with the rules of the list', async (t) => {
  const page = await openSearch(t);
  await page.evaluate(() => window.__ns.hold('FTS.search'));
  await page.fill('#search', 'lis tr');
  // "lis" and "tr" in any order: the trip and the tram map; never the bin, never
  // the archive outside Archive, never an encrypted note by its preview.
  assert.deepEqual((await shownIds(page)).sort(), ['lisbon', 'visible']);
  assert.equal(await statusText(page), '2 results for "lis tr"');
  assert.equal((await nsCalls(page, 'FTS.search')).length, 0);

  // The NAS adds body matches; bin notes it returns never show.
  await page.evaluate(() => {
    window.__ns.methods['FTS.search'] = () => ({ matches: [{ object_id: 'body-only' }, { object_id: 'binned' }] });
    window.__ns.release('FTS.search');
  });
  await page.waitForFunction(() => document.getElementById('status').textContent === '3 results for "lis tr"');
  assert.deepEqual((await shownIds(page)).sort(), ['body-only', 'lisbon', 'visible']);

  // Encrypted notes match by title only.
  await page.fill('#search', 'bank');
  assert.deepEqual(await shownIds(page), ['secret']);
  await page.fill('#search', 'branch');
  assert.deepEqual(await shownIds(page), []);
  assert.match(await page.textContent('#notes'), /No notes match “branch”\./);
});

test('archived matches show only while Archive is selected', async (t) => {
  const page = await openSearch(t);
  await page.click('#notebooks .nav-item[data-key="archive"]');
  await page.fill('#search', 'lisbon');
  assert.deepEqual(await shownIds(page), ['archived']);
  assert.equal(await statusText(page), '1 result for "lisbon"');
});

test('typing sends one request per pause, each word quoted without its own quotes', async (t) => {
  // The page's clock stands still while the keys go in, as if typed quickly on any machine.
  const page = await openSearch(t, { clock: true });
  await page.evaluate(() => {
    window.__answered = [];
    window.__ns.methods['FTS.search'] = (p) => { window.__answered.push(p.keyword); return { matches: [] }; };
  });
  const pause = await page.evaluate(async () => (await import('./search.js')).SEARCH_PAUSE);
  await page.type('#search', 'say "hi" there');
  await page.clock.runFor(pause - 50);
  assert.deepEqual(await nsCalls(page, 'FTS.search'), [], 'nothing before the pause');
  await page.clock.runFor(100);
  await waitInPage(page, () => window.__answered.includes('"say" "hi" "there"'));
  const calls = await nsCalls(page, 'FTS.search');
  assert.deepEqual(calls.map((c) => c.params), [{ keyword: '"say" "hi" "there"', offset: 0, limit: 200 }]);
  assert.equal(calls[0].post, false);
});

test('only the newest full-text answer counts, whatever order the answers come in', async (t) => {
  const page = await openSearch(t);
  // Each answer is counted as it is made: the interface has it before the page's next task.
  await page.evaluate(() => {
    window.__answers = 0;
    window.__ns.methods['FTS.search'] = (p) => {
      window.__answers++;
      return { matches: [{ object_id: p.keyword === '"pack"' ? 'body-only' : 'lisbon' }] };
    };
    window.__ns.hold('FTS.search');
  });
  await page.fill('#search', 'pack');
  await page.waitForFunction(() => window.__ns.calls('FTS.search').length === 1);
  await page.fill('#search', 'lisbon');
  await page.waitForFunction(() => window.__ns.calls('FTS.search').length === 2);
  // The stale answer for "pack" arrives last.
  await page.evaluate(() => window.__ns.release('FTS.search', 'reverse'));
  await page.waitForFunction(() => window.__answers === 2);
  assert.deepEqual((await shownIds(page)).sort(), ['lisbon', 'visible']);
  assert.equal(await statusText(page), '2 results for "lisbon"');

  // Emptying the box ends the search even with an answer still on its way.
  await page.evaluate(() => window.__ns.hold('FTS.search'));
  await page.fill('#search', 'socks');
  await page.waitForFunction(() => window.__ns.calls('FTS.search').length === 3);
  await page.fill('#search', '');
  await page.evaluate(() => window.__ns.release('FTS.search'));
  await page.waitForFunction(() => window.__answers === 3);
  assert.equal(await page.evaluate(async () => (await import('./state.js')).state.searchIds), null);
  assert.equal(await statusText(page), '');
});

test('without the NAS, the texts kept on this device are searched once per pause, never encrypted ones', async (t) => {
  const page = await openSearch(t, {
    handlers: {
      cache_search: (args) => {
        window.__cacheSearches = [...(window.__cacheSearches ?? []), args];
        return { matches: args.words.includes('socks') ? ['body-only'] : [], searched: 3 };
      },
    },
  });
  await page.evaluate(() => { window.__ns.fail['FTS.search'] = () => 'Could not reach the NAS: timed out'; });
  await page.type('#search', 'socks', { delay: 30 });
  await page.waitForFunction(() => /kept on this device/.test(document.getElementById('status').textContent));
  assert.equal(await statusText(page),
    '1 result for "socks" (titles, previews and the text of 3 of 5 notes kept on this device: full search needs a connection)');
  assert.deepEqual(await shownIds(page), ['body-only']);
  const searches = await page.evaluate(() => window.__cacheSearches);
  assert.equal(searches.length, 1);
  assert.deepEqual(searches[0].words, ['socks']);
  assert.ok(!searches[0].ids.includes('secret') && !searches[0].ids.includes('binned'));

  // With nothing kept on this device, the plain fallback text.
  await page.evaluate(() => { window.__qhStandIn.handlers.cache_search = () => ({ matches: [], searched: 0 }); });
  await page.fill('#search', 'tiles');
  await page.waitForFunction(() => /connection\)$/.test(document.getElementById('status').textContent));
  assert.equal(await statusText(page), '1 result for "tiles" (titles and previews only: full search needs a connection)');
});

/**
 * Holds the pause before the full-text request until `window.__endPause()`, so a
 * click comes within it however slow the machine is.
 */
async function holdPause(page) {
  await page.evaluate(async () => {
    const { SEARCH_PAUSE } = await import('./search.js');
    const realSet = window.setTimeout;
    const realClear = window.clearTimeout;
    const held = new Map();
    window.setTimeout = (fn, ms, ...rest) => {
      if (ms !== SEARCH_PAUSE) return realSet(fn, ms, ...rest);
      const id = realSet(() => {}, 2 ** 30);
      held.set(id, () => fn(...rest));
      return id;
    };
    window.clearTimeout = (id) => {
      held.delete(id);
      realClear(id);
    };
    window.__endPause = () => {
      window.setTimeout = realSet;
      window.clearTimeout = realClear;
      for (const [id, fn] of held) {
        realClear(id);
        fn();
      }
      held.clear();
    };
  });
}

// Each way out of a search ends it whole: the box, the status line, the request
// still waiting for its pause, the lit view.
const ENDINGS = [
  { name: '"Clear search"', end: (page) => page.click('#notes button:has-text("Clear search")'), view: 'all',
    shown: ['body-only', 'lisbon', 'secret', 'visible'] },
  { name: 'picking another view', end: (page) => page.click('#notebooks .nav-item[data-key="archive"]'), view: 'archive',
    shown: ['archived'] },
  { name: 'picking the same view', end: (page) => page.click('#notebooks .nav-item[data-key="all"]'), view: 'all',
    shown: ['body-only', 'lisbon', 'secret', 'visible'] },
  { name: 'a new note', end: async (page) => {
    await page.click('#new');
    await page.waitForFunction(() => document.getElementById('title').value === 'Untitled' || !!document.querySelector('#notes .active'));
  }, view: 'all' },
];

for (const { name, end, view, shown } of ENDINGS) {
  test(`${name} ends the search: the status line empties, the view is lit, no full-text request follows`, async (t) => {
    const page = await openSearch(t);
    await holdPause(page);
    await page.fill('#search', 'zebra');
    await page.waitForSelector('#notes .list-hint');
    assert.equal(await statusText(page), '0 results for "zebra"');
    await end(page);
    await page.evaluate(() => window.__endPause());
    assert.equal(await statusText(page), '');
    assert.equal(await page.inputValue('#search'), '');
    assert.equal(await page.getAttribute('#notebooks .nav-item.active', 'data-key'), view);
    if (shown) assert.deepEqual((await shownIds(page)).sort(), shown);
    // A search typed next has its request go out after the pause; the ended one's never does.
    await page.fill('#search', 'tram');
    await page.waitForFunction(() => window.__ns.calls('FTS.search').length > 0);
    assert.deepEqual((await nsCalls(page, 'FTS.search')).map((c) => c.params.keyword), ['"tram"']);
  });
}

test('a keystroke that narrows or takes back a letter still sees notes changed, added or renumbered since the last one', async (t) => {
  const page = await openSearch(t);
  await page.evaluate(() => window.__ns.hold('FTS.search'));
  const change = (fn) => page.evaluate(`import('./state.js').then(({ state }) => { (${fn})(state); })`);
  const cases = [
    // [typed, change made before it, expected ids]
    ['li', null, ['lisbon', 'visible']],
    // Renamed in place: not among the matches of "li", yet it matches "lis".
    ['lis', (state) => { state.notes.find((n) => n.object_id === 'body-only').title = 'Lisbon socks'; }, ['body-only', 'lisbon', 'visible']],
    ['lisb', null, ['body-only', 'lisbon', 'visible']],
    // Taking back a letter after a rename: the earlier answer for "lis" no longer holds.
    ['lis', (state) => { const n = state.notes.find((x) => x.object_id === 'lisbon'); n.title = 'Porto'; n.brief = 'ferries'; }, ['body-only', 'visible']],
    // A note added to the same list, and a new note taking its NAS id in place.
    ['lisbo', (state) => { state.notes.push({ ...state.notes[0], object_id: 'added', title: 'Lisbon food', brief: '' }); }, ['added', 'body-only', 'visible']],
    ['lisbon', (state) => { state.notes.find((n) => n.object_id === 'added').object_id = 'renumbered'; }, ['body-only', 'renumbered', 'visible']],
    // Put in the bin in place: gone from the matches at once.
    ['lisbon ', (state) => { state.notes.find((n) => n.object_id === 'visible').recycle = true; }, ['body-only', 'renumbered']],
    ['lis', null, ['body-only', 'renumbered']],
  ];
  for (const [typed, before, expected] of cases) {
    if (before) await change(before);
    await page.fill('#search', typed);
    assert.deepEqual((await shownIds(page)).sort(), expected, `after typing "${typed}"`);
  }
});
