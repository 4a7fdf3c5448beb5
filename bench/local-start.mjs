#!/usr/bin/env node
// "This device" with 10,000 notes: from the program's process start to the
// first frame with the note list drawn, the account opening by itself as on
// every start. The reference is the bare GTK + WebKitGTK window of
// bench/bare_window.c (one line from its own custom scheme), measured the same
// way in the same run, runs interleaved; the ratio is ours / reference.
//
// The store is opened once before the runs (through qh-bridge), as any start
// after the first finds it: with its list index beside the notes. With "cold"
// as the third argument it is not, and every run reads every note file.
//   node bench/local-start.mjs [RUNS] [NOTES] [cold]   (needs a display, WebKitWebDriver, a build)
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { BINARY, ROOT, startProgram, throwawayHome } from '../tests/e2e/webdriver.mjs';
import { BARE_DRAWN, BARE_LIKE_OURS, DRAWING, compileBareWindow, findProgram, firstFrameAt, median, showRuns } from './window-bench.mjs';

const runs = Number(process.argv[2] ?? 7);
const count = Number(process.argv[3] ?? 10000);
const cold = process.argv[4] === 'cold';
const APP_ID = 'net.corvale.quillhaven';
const bare = compileBareWindow();

const LIST_DRAWN = `document.querySelector('#notes [data-id]') !== null`;

// A home with the store and "This device" as the saved account, made once and copied per run.
const seed = throwawayHome();
const data = path.join(seed.env.XDG_DATA_HOME, APP_ID);
mkdirSync(data, { recursive: true });
execFileSync('python3', [path.join(ROOT, 'bench/make_local_store.py'), path.join(data, 'local'), String(count), '0']);
writeFileSync(path.join(data, 'accounts.json'), JSON.stringify([{ url: 'local', user: 'This device', insecure: false, local: true }]));
if (!cold) {
  // Files changed in the last two seconds are not kept in the index: let them settle first.
  await new Promise((resolve) => setTimeout(resolve, 2500));
  execFileSync(path.join(path.dirname(BINARY), 'qh-bridge'), { input: '{"id":1,"cmd":"local_list"}\n', env: { ...process.env, ...seed.env }, stdio: ['pipe', 'ignore', 'inherit'] });
}

async function once(binary, ready) {
  const home = throwawayHome();
  execFileSync('cp', ['-a', `${seed.env.XDG_DATA_HOME}/.`, home.env.XDG_DATA_HOME]);
  const program = await startProgram({ home, binary, env: binary === bare ? BARE_LIKE_OURS : {} });
  try {
    const { began } = findProgram(program.driver.pid, binary);
    const drawn = await firstFrameAt(program.session, ready, binary);
    const rows = await program.session.run(`return document.querySelectorAll('#notes [data-id]').length;`);
    return { ms: drawn - began, rows };
  } finally {
    await program.stop();
    home.remove();
  }
}

const ours = [];
const ref = [];
let rows = 0;
for (let i = 0; i < runs; i++) {
  ref.push((await once(bare, BARE_DRAWN)).ms);
  const r = await once(BINARY, LIST_DRAWN);
  ours.push(r.ms);
  rows = r.rows;
}
seed.remove();

console.log(`runs: ${runs} each, interleaved; store: ${count} notes, ${cold ? 'no list index (every file read)' : 'list index in place'}; ${DRAWING}`);
console.log(`bare window (one line, custom scheme):  ${showRuns(ref)}`);
console.log(`This device, list drawn (${rows} rows on screen): ${showRuns(ours)}`);
console.log(`ratio: ${(median(ours) / median(ref)).toFixed(2)}x`);
