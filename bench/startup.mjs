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
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { BINARY, ROOT, startProgram, startNas, throwawayHome, sleep } from '../tests/e2e/webdriver.mjs';
import { Bridge } from '../tests/connection/harness.mjs';

const runs = Number(process.argv[2] ?? 15);
const count = Number(process.argv[3] ?? 10000);
const APP_ID = 'net.corvale.quillhaven';
const bare = path.join(tmpdir(), `qh-bare-window-${process.pid}`);
execFileSync('sh', ['-c', `cc -O2 "${ROOT}/bench/bare_window.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1) -o "${bare}"`]);

const CLK_TCK = Number(execFileSync('getconf', ['CLK_TCK']).toString());
const bootMs = Number(/btime (\d+)/.exec(readFileSync('/proc/stat', 'utf8'))[1]) * 1000;

// Every process's parent, read once per measurement.
function parents() {
  const map = new Map();
  for (const pid of execFileSync('ls', ['/proc']).toString().split('\n').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      map.set(Number(pid), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {}
  }
  return map;
}

// The program the driver started: its pid and when it began (ms since the epoch, 10 ms steps).
function program(driverPid, binary) {
  for (const [pid, parent] of parents()) {
    if (parent !== driverPid) continue;
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    if (!path.basename(binary).startsWith(/\((.*)\)/.exec(stat)[1])) continue;
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { pid, began: bootMs + (Number(fields[19]) * 1000) / CLK_TCK };
  }
  throw new Error(`no ${binary} under the driver`);
}

// PSS in KiB summed over a process and every process below it, and how many there were.
function pss(root) {
  const tree = parents();
  const mine = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, parent] of tree) if (mine.has(parent) && !mine.has(pid)) { mine.add(pid); grew = true; }
  }
  let kb = 0;
  for (const pid of mine) {
    try {
      kb += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
    } catch {}
  }
  return { kb, processes: mine.size };
}

// The first frame in which `ready` holds, as ms since the epoch.
const FIRST_FRAME = (ready) => `
  return await new Promise((resolve) => {
    const check = () => (${ready}) ? resolve(performance.timeOrigin + performance.now()) : requestAnimationFrame(check);
    check();
  });`;
const LIST_DRAWN = `document.querySelector('#notes [data-id]') !== null`;
const BARE_DRAWN = `performance.getEntriesByName('drawn').length > 0`;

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
  const run = await startProgram({ home, binary });
  try {
    const { pid, began } = program(run.driver.pid, binary);
    let drawn = null;
    for (let i = 0; i < 300 && typeof drawn !== 'number'; i++) {
      drawn = await run.session.run(FIRST_FRAME(ready)).catch(() => null);
      if (typeof drawn !== 'number') await sleep(20);
    }
    if (typeof drawn !== 'number') throw new Error(`${binary}: nothing drawn`);
    const rows = await run.session.run(`return document.querySelectorAll('#notes [data-id]').length`);
    // Memory once the start's work has settled.
    await sleep(2000);
    return { ms: drawn - began, rows, ...pss(pid) };
  } finally {
    await run.stop();
    home.remove();
  }
}

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const quartiles = (xs) => { const s = sorted(xs); return [s[Math.floor((s.length - 1) / 4)], s[Math.ceil(((s.length - 1) * 3) / 4)]]; };
const fmt = (xs, unit, digits = 0) => {
  const [q1, q3] = quartiles(xs);
  const s = sorted(xs);
  return `median ${median(xs).toFixed(digits)} ${unit}, quartiles ${q1.toFixed(digits)}-${q3.toFixed(digits)}, range ${s[0].toFixed(digits)}-${s[s.length - 1].toFixed(digits)}`;
};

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
console.log(`runs: ${runs} each, interleaved; offline copy: ${count} notes; load average at the end ${readFileSync('/proc/loadavg', 'utf8').split(' ')[0]}`);
console.log('process start -> first frame:');
console.log(`  bare window (one line):          ${fmt(ms(ref), 'ms')}`);
console.log(`  Quillhaven, stored list drawn:   ${fmt(ms(ours), 'ms')} (${ours[0].rows} rows in the document)`);
console.log(`  ratio of medians: ${(median(ms(ours)) / median(ms(ref))).toFixed(2)}x`);
console.log(`memory, PSS summed over every process (${ref[0].processes} bare, ${ours[0].processes} Quillhaven):`);
console.log(`  bare window:                     ${fmt(mib(ref), 'MiB', 1)}`);
console.log(`  Quillhaven, 10,000-note list:    ${fmt(mib(ours), 'MiB', 1)}`);
console.log(`  ratio of medians: ${(median(mib(ours)) / median(mib(ref))).toFixed(2)}x`);
