#!/usr/bin/env node
// How a large account's cost grows: an account of 50,000 notes against one of
// 10,000 on the test NAS, in the real window, runs of the two interleaved:
//  - sign-in to the list drawn: the saved account signs in by itself at start
//    with no offline copy yet; process start to the first frame with rows in
//    the list, and to the first frame whose "All notes" count says every note
//    is listed (the list comes a page of 10,000 at a time);
//  - memory with that list on screen (PSS summed over the program's processes);
//  - in the page, with the list on screen: one search keystroke (matching and
//    the list's redraw and layout) and one change of the sort order;
//  - the start from the copy that first start stored, its NAS no longer
//    answering: process start to the first frame with the stored list drawn.
// The ratios are large ÷ small; linear growth is the ratio of the note counts.
//   tests/keyring-session.sh node bench/list-growth.mjs [RUNS] [SMALL] [LARGE]
//   (needs a display, WebKitWebDriver, a build; defaults: 3 runs, 10,000 and 50,000 notes)
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { BINARY, startProgram, startNas, throwawayHome, sleep } from '../tests/e2e/webdriver.mjs';
import { findProgram, firstFrameAt, median, pss, loadAverage } from './window-bench.mjs';
import { Bridge } from '../tests/connection/harness.mjs';

const runs = Number(process.argv[2] ?? 3);
const sizes = [Number(process.argv[3] ?? 10000), Number(process.argv[4] ?? 50000)];
const APP_ID = 'net.corvale.quillhaven';

/** The "All notes" count reaches `n` (the seeded account's own notes come on top). @param {number} n */
const ALL_LISTED = (n) => `Number(document.querySelector('#notebooks .nav-item[data-key="all"] .count')?.textContent) >= ${n}`;
const LIST_DRAWN = `document.querySelector('#notes [data-id]') !== null`;
/** As ALL_LISTED, noting in the page when the frame after the first rows begins (window.__firstRows). @param {number} n */
const FIRST_ROWS_THEN_ALL = (n) => `(() => {
  if (!window.__firstRowsSeen && ${LIST_DRAWN}) {
    window.__firstRowsSeen = true;
    requestAnimationFrame(() => { window.__firstRows = performance.timeOrigin + performance.now(); });
  }
  return ${ALL_LISTED(n)};
})()`;

/**
 * A test NAS with `count` notes for alice, and a home whose saved account is
 * signed in once through qh-bridge (so its password is kept) with no copy.
 * @param {number} count
 */
async function account(count) {
  const nas = await startNas({ seed: 'minimal', certificate: 'selfsigned' });
  const base = Math.floor(Date.now() / 1000) - count * 60;
  const topics = ['rivers', 'cities', 'recipes', 'plans'];
  for (let i = 0; i < count; i++) {
    nas.store.addNote('alice', {
      object_id: `n${i}`, parent_id: 'nb-default', title: `Note ${i} about ${topics[i % 4]}`,
      content: `<p>A line or two of text from note ${i}, the way the list shows it.</p>`, mtime: base + i * 60,
    });
  }
  const acct = { url: nas.url, user: 'alice', insecure: true };
  const seed = throwawayHome();
  const data = path.join(seed.env.XDG_DATA_HOME, APP_ID);
  mkdirSync(data, { recursive: true });
  writeFileSync(path.join(data, 'accounts.json'), JSON.stringify([acct]));
  const bridge = new Bridge({ nas, caFile: null, env: seed.env });
  await bridge.ok('use_account', { url: acct.url, user: acct.user, ticket: 1 });
  await bridge.ok('login', { ...acct, pass: 'Harbour-7', otp: '', ticket: 1 });
  await bridge.close();
  return { count, nas, seed };
}

/** Times in the page: a search keystroke and a sort change, each to the list laid out again. */
const IN_PAGE = `
  const { runSearch } = await import('./search.js');
  const box = document.getElementById('search');
  const layout = () => { document.getElementById('notes').getBoundingClientRect(); return document.body.offsetHeight; };
  const keys = [];
  for (const text of ['N', 'No', 'Note', 'Note 1', 'Note 12', 'rivers', '']) {
    box.value = text;
    const t0 = performance.now();
    runSearch();
    layout();
    keys.push(performance.now() - t0);
    await new Promise((r) => setTimeout(r, 0));
  }
  const sort = document.getElementById('sort');
  const sorts = [];
  for (const option of [...sort.options].map((o) => o.value).concat(sort.value)) {
    const t0 = performance.now();
    sort.value = option;
    sort.dispatchEvent(new Event('change', { bubbles: true }));
    layout();
    sorts.push(performance.now() - t0);
    await new Promise((r) => setTimeout(r, 0));
  }
  keys.sort((a, b) => a - b);
  sorts.sort((a, b) => a - b);
  return { key: keys[Math.floor(keys.length / 2)], sort: sorts[Math.floor(sorts.length / 2)] };`;

/** One run for one account: sign-in start, memory, the in-page times, then the start from the copy. */
async function once({ count, nas, seed }) {
  const home = throwawayHome();
  execFileSync('cp', ['-a', `${seed.env.XDG_DATA_HOME}/.`, home.env.XDG_DATA_HOME]);
  nas.control.clearFaults();
  const out = {};
  try {
    let run = await startProgram({ home, binary: BINARY });
    try {
      const { pid, began } = findProgram(run.driver.pid, BINARY);
      out.signIn = (await firstFrameAt(run.session, FIRST_ROWS_THEN_ALL(count), 'sign-in', 3000)) - began;
      out.firstRows = (await run.session.run('return window.__firstRows ?? null;') ?? NaN) - began;
      // The copy is written within a second of the list; memory once the start's work has settled.
      await sleep(3000);
      out.kb = pss(pid).kb;
      Object.assign(out, await run.session.run(IN_PAGE));
    } finally {
      await run.stop();
    }
    nas.control.fault({ match: { path: '/webapi/entry.cgi' }, action: 'hang', times: null });
    nas.control.fault({ match: { path: '/webapi/query.cgi' }, action: 'hang', times: null });
    run = await startProgram({ home, binary: BINARY });
    try {
      const { pid, began } = findProgram(run.driver.pid, BINARY);
      out.fromCopy = (await firstFrameAt(run.session, LIST_DRAWN, 'from the copy', 3000)) - began;
      await sleep(2000);
      out.copyKb = pss(pid).kb;
    } finally {
      await run.stop();
    }
  } finally {
    nas.control.clearFaults();
    home.remove();
  }
  return out;
}

const accounts = [];
for (const count of sizes) accounts.push(await account(count));
const results = accounts.map(() => []);
for (let i = 0; i < runs; i++) {
  for (const [k, a] of accounts.entries()) {
    const r = await once(a);
    results[k].push(r);
    process.stderr.write(`run ${i + 1}/${runs}, ${a.count} notes: first rows ${r.firstRows.toFixed(0)} ms, sign-in ${r.signIn.toFixed(0)} ms, ${(r.kb / 1024).toFixed(0)} MiB, ` +
      `keystroke ${r.key.toFixed(1)} ms, sort ${r.sort.toFixed(1)} ms, from the copy ${r.fromCopy.toFixed(0)} ms, ${(r.copyKb / 1024).toFixed(0)} MiB\n`);
  }
}
for (const a of accounts) {
  a.seed.remove();
  await a.nas.close();
}

const med = (k, field) => median(results[k].map((r) => r[field]));
const rows = [
  ['process start -> first rows drawn, signing in (ms)', 'firstRows', 1],
  ['process start -> every note listed, signing in (ms)', 'signIn', 1],
  ['PSS with that list on screen (MiB)', 'kb', 1 / 1024],
  ['search keystroke, match + redraw (ms)', 'key', 1],
  ['sort change, redraw (ms)', 'sort', 1],
  ['process start -> stored list drawn (ms)', 'fromCopy', 1],
  ['PSS, started from the copy (MiB)', 'copyKb', 1 / 1024],
];
console.log(`runs: ${runs} per size, interleaved; ${sizes[0]} against ${sizes[1]} notes (linear: ${(sizes[1] / sizes[0]).toFixed(1)}x); load average at the end ${loadAverage()}`);
for (const [label, field, scale] of rows) {
  const [small, large] = [med(0, field) * scale, med(1, field) * scale];
  console.log(`  ${label.padEnd(52)} ${small.toFixed(1).padStart(8)} ${large.toFixed(1).padStart(8)}   ${(large / small).toFixed(2)}x`);
}
