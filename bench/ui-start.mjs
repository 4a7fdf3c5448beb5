#!/usr/bin/env node
// Interface start in the real window with no saved account: from the program's
// process start to the sign-in screen's first frame, against a bare GTK +
// WebKitGTK window (bench/bare_window.c) showing a one-line page from its own
// custom scheme, measured the same way in the same run, runs interleaved.
// Also lists the interface code the window loads at start, with its bytes.
//   node bench/ui-start.mjs [RUNS]     (needs a display, WebKitWebDriver, a build)
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { brotliCompressSync, constants } from 'node:zlib';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { BINARY, ROOT, startProgram, throwawayHome, sleep } from '../tests/e2e/webdriver.mjs';

const runs = Number(process.argv[2] ?? 7);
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

async function once(binary, mark) {
  const home = throwawayHome();
  const program = await startProgram({ home, binary });
  try {
    const began = startedAt(program.driver.pid, binary);
    let drawn = null;
    for (let i = 0; i < 200 && drawn === null; i++) {
      drawn = await program.session.run(`const m = performance.getEntriesByName(${JSON.stringify(mark)})[0];
        return m ? performance.timeOrigin + m.startTime : null;`);
      if (drawn === null) await sleep(50);
    }
    const loaded = await program.session.run(`return [location.pathname, ...performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname)];`);
    return { ms: drawn - began, loaded };
  } finally {
    await program.stop();
    home.remove();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ours = [];
const ref = [];
let loaded = [];
for (let i = 0; i < runs; i++) {
  ref.push((await once(bare, 'drawn')).ms);
  const r = await once(BINARY, 'login-drawn');
  ours.push(r.ms);
  loaded = r.loaded;
}

console.log(`runs: ${runs} each, interleaved`);
console.log(`bare window (one line, custom scheme): median ${median(ref).toFixed(0)} ms  [${ref.map((x) => x.toFixed(0)).join(' ')}]`);
console.log(`Quillhaven sign-in screen:            median ${median(ours).toFixed(0)} ms  [${ours.map((x) => x.toFixed(0)).join(' ')}]`);
console.log(`ratio: ${(median(ours) / median(ref)).toFixed(2)}x (goal <= 1.2x)`);

let raw = 0;
let packed = 0;
const files = [...new Set(loaded.map((p) => p.replace(/^\//, '') || 'index.html'))].filter((f) => f.endsWith('.js') || f.endsWith('.html') || f.endsWith('.css'));
for (const f of files) {
  const body = readFileSync(path.join(ROOT, 'ui', f));
  raw += body.length;
  packed += brotliCompressSync(body, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
}
console.log(`interface code loaded at start: ${files.length} files, ${raw} bytes (${packed} bytes as embedded, Brotli): ${files.join(' ')}`);
