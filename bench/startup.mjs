#!/usr/bin/env node
// Start-up and memory of the real program against the bare GTK + WebKitGTK
// window of bench/bare_window.c, both measured in the same run, runs interleaved:
//  - time from the process start to the first frame with the account's stored
//    list of 10,000 notes drawn (the NAS never answers, so only the offline copy
//    can be on screen), against the bare window's first frame of its one-line page;
//  - memory with that list on screen: PSS summed over every process of the
//    program (the program and the WebKit processes below it, read from
//    /proc/PID/smaps_rollup), against the bare window's processes the same way.
// The offline copy is written through qh-bridge's cache_put under the data
// folder and keyring the program then uses; the account is the last one used.
//   tests/keyring-session.sh node bench/startup.mjs [RUNS] [NOTES]
//   (needs a display, WebKitWebDriver, a build; defaults: 15 runs, 10,000 notes)
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { BINARY, startProgram, startNas, throwawayHome, sleep } from '../tests/e2e/webdriver.mjs';
import { BARE_DRAWN, BARE_LIKE_OURS, DRAWING, compileBareWindow, findProgram, firstFrameAt, median, pss, pssBreakdown, showSpread, loadAverage } from './window-bench.mjs';
import { Bridge } from '../tests/connection/harness.mjs';

const runs = Number(process.argv[2] ?? 15);
const count = Number(process.argv[3] ?? 10000);
const APP_ID = 'net.corvale.quillhaven';
const bare = compileBareWindow();

const LIST_DRAWN = `document.querySelector('#notes [data-id]') !== null`;

// The account: signed in once through qh-bridge (so its password is saved), its
// offline copy written, and from then on its NAS never answers.
const nas = await startNas({ seed: 'minimal', certificate: 'selfsigned' });
const account = { url: nas.url, user: 'alice', insecure: true };
const seed = throwawayHome();
const data = path.join(seed.env.XDG_DATA_HOME, APP_ID);
mkdirSync(data, { recursive: true });
writeFileSync(path.join(data, 'accounts.json'), JSON.stringify([account]));
{
  const bridge = new Bridge({ nas, caFile: null, env: seed.env });
  await bridge.ok('use_account', { url: account.url, user: account.user, ticket: 1 });
  await bridge.ok('login', { ...account, pass: 'Harbour-7', otp: '', ticket: 1 });
  const now = Math.floor(Date.now() / 1000);
  const topics = ['rivers', 'cities', 'recipes', 'plans'];
  const notes = Array.from({ length: count }, (_, i) => ({
    object_id: `note-${i}`, title: `Note ${i} about ${topics[i % 4]}`,
    brief: `A line or two of text from note ${i}, the way the list shows it. `.repeat(2),
    parent_id: `book-${i % 12}`, ctime: now - i * 3600, mtime: now - i * 600, ver: `v${i}`,
    encrypt: false, recycle: i % 97 === 0, tag: i % 5 ? [] : ['work'],
    attachment: i % 9 ? null : { f: { name: 'a.jpg', type: 'image', size: 1000 } },
  }));
  const books = Array.from({ length: 12 }, (_, i) => ({ object_id: `book-${i}`, title: i ? `Notebook ${i}` : '', preset: i === 0 }));
  const index = {
    notes, books, favorites: notes.slice(0, 50).map((n) => n.object_id), presetBook: 'book-0',
    tags: [{ title: 'work', items: notes.filter((_, i) => i % 5 === 0).map((n) => n.object_id) }], todos: [],
  };
  await bridge.ok('cache_put', { name: 'index', text: JSON.stringify(index) });
  await bridge.ok('cache_put', { name: 'drafts', text: '[]' });
  await bridge.close();
}
nas.control.fault({ match: { path: '/webapi/entry.cgi' }, action: 'hang', times: null });
nas.control.fault({ match: { path: '/webapi/query.cgi' }, action: 'hang', times: null });

async function once(binary, ready) {
  const home = throwawayHome();
  execFileSync('cp', ['-a', `${seed.env.XDG_DATA_HOME}/.`, home.env.XDG_DATA_HOME]);
  const run = await startProgram({ home, binary, env: binary === bare ? BARE_LIKE_OURS : {} });
  try {
    const { pid, began } = findProgram(run.driver.pid, binary);
    const drawn = await firstFrameAt(run.session, ready, binary);
    const rows = await run.session.run(`return document.querySelectorAll('#notes [data-id]').length`);
    // Memory once the start's work has settled.
    await sleep(2000);
    return { ms: drawn - began, rows, ...pss(pid) };
  } finally {
    await run.stop();
    home.remove();
  }
}

const ours = [];
const ref = [];
for (let i = 0; i < runs; i++) {
  ref.push(await once(bare, BARE_DRAWN));
  ours.push(await once(BINARY, LIST_DRAWN));
  process.stderr.write(`run ${i + 1}/${runs}: bare ${ref[i].ms.toFixed(0)} ms ${(ref[i].kb / 1024).toFixed(0)} MiB; ` +
    `Quillhaven ${ours[i].ms.toFixed(0)} ms ${(ours[i].kb / 1024).toFixed(0)} MiB\n`);
}
seed.remove();
await nas.close();

const ms = (xs) => xs.map((x) => x.ms);
const mib = (xs) => xs.map((x) => x.kb / 1024);
console.log(`runs: ${runs} each, interleaved; offline copy: ${count} notes; load average at the end ${loadAverage()}; ${DRAWING}`);
console.log('process start -> first frame:');
console.log(`  bare window (one line):          ${showSpread(ms(ref), 'ms')}`);
console.log(`  Quillhaven, stored list drawn:   ${showSpread(ms(ours), 'ms')} (${ours[0].rows} rows in the document)`);
console.log(`  ratio of medians: ${(median(ms(ours)) / median(ms(ref))).toFixed(2)}x`);
console.log(`memory, PSS summed over every process (${ref[0].processes} bare, ${ours[0].processes} Quillhaven):`);
console.log(`  bare window:                     ${showSpread(mib(ref), 'MiB', 1)}`);
console.log(`  Quillhaven, 10,000-note list:    ${showSpread(mib(ours), 'MiB', 1)}`);
console.log(`  ratio of medians: ${(median(mib(ours)) / median(mib(ref))).toFixed(2)}x`);
console.log('  by process, medians:');
for (const line of pssBreakdown(ref)) console.log(`    bare window, ${line}`);
for (const line of pssBreakdown(ours)) console.log(`    Quillhaven, ${line}`);
