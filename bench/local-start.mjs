#!/usr/bin/env node
// "This device" with 10,000 notes: from the program's process start to the
// first frame with the note list drawn, the account opening by itself as on
// every start. The reference is the bare GTK + WebKitGTK window of
// bench/bare_window.c (one line from its own custom scheme), measured the same
// way in the same run, runs interleaved; the ratio is ours / reference.
//   node bench/local-start.mjs [RUNS] [NOTES]   (needs a display, WebKitWebDriver, a build)
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { BINARY, ROOT, startProgram, throwawayHome, sleep } from '../tests/e2e/webdriver.mjs';

const runs = Number(process.argv[2] ?? 7);
const count = Number(process.argv[3] ?? 10000);
const APP_ID = 'net.corvale.quillhaven';
const bare = path.join(tmpdir(), `qh-bare-window-${process.pid}`);
execFileSync('sh', ['-c', `cc "${ROOT}/bench/bare_window.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1) -o "${bare}"`]);

const CLK_TCK = Number(execFileSync('getconf', ['CLK_TCK']).toString());
const bootMs = Number(/btime (\d+)/.exec(readFileSync('/proc/stat', 'utf8'))[1]) * 1000;

// When the process the driver started began, in ms since the epoch (10 ms steps).
function startedAt(driverPid, binary) {
  const kids = execFileSync('pgrep', ['-P', String(driverPid)]).toString().trim().split('\n');
  for (const pid of kids) {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const comm = /\((.*)\)/.exec(stat)[1];
    if (!path.basename(binary).startsWith(comm)) continue;
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return bootMs + (Number(fields[19]) * 1000) / CLK_TCK;
  }
  throw new Error(`no ${binary} under the driver`);
}

// The first frame in which `ready` holds, as ms since the epoch: checked on
// every animation frame from the moment the driver can reach the page.
const FIRST_FRAME = (ready) => `
  return await new Promise((resolve) => {
    const check = () => (${ready}) ? resolve(performance.timeOrigin + performance.now()) : requestAnimationFrame(check);
    check();
  });`;
const LIST_DRAWN = `document.querySelector('#notes [data-id]') !== null`;

// A home with the store and "This device" as the saved account, made once and copied per run.
const seed = throwawayHome();
const data = path.join(seed.env.XDG_DATA_HOME, APP_ID);
mkdirSync(data, { recursive: true });
execFileSync('python3', [path.join(ROOT, 'bench/make_local_store.py'), path.join(data, 'local'), String(count), '0']);
writeFileSync(path.join(data, 'accounts.json'), JSON.stringify([{ url: 'local', user: 'This device', insecure: false, local: true }]));

async function once(binary, ready) {
  const home = throwawayHome();
  execFileSync('cp', ['-a', `${seed.env.XDG_DATA_HOME}/.`, home.env.XDG_DATA_HOME]);
  const program = await startProgram({ home, binary });
  try {
    const began = startedAt(program.driver.pid, binary);
    let drawn = null;
    for (let i = 0; i < 200 && typeof drawn !== 'number'; i++) {
      drawn = await program.session.run(FIRST_FRAME(ready)).catch(() => null);
      if (typeof drawn !== 'number') await sleep(20);
    }
    const rows = await program.session.run(`return document.querySelectorAll('#notes [data-id]').length;`);
    return { ms: drawn - began, rows };
  } finally {
    await program.stop();
    home.remove();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ours = [];
const ref = [];
let rows = 0;
for (let i = 0; i < runs; i++) {
  ref.push((await once(bare, `performance.getEntriesByName('drawn').length > 0`)).ms);
  const r = await once(BINARY, LIST_DRAWN);
  ours.push(r.ms);
  rows = r.rows;
}
seed.remove();

console.log(`runs: ${runs} each, interleaved; store: ${count} notes`);
console.log(`bare window (one line, custom scheme):  median ${median(ref).toFixed(0)} ms  [${ref.map((x) => x.toFixed(0)).join(' ')}]`);
console.log(`This device, list drawn (${rows} rows on screen): median ${median(ours).toFixed(0)} ms  [${ours.map((x) => x.toFixed(0)).join(' ')}]`);
console.log(`ratio: ${(median(ours) / median(ref)).toFixed(2)}x`);
