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
    let t = null;
    for (let i = 0; i < 400 && t === null; i++) {
      t = await program.session.run(`const m = performance.getEntriesByName(${JSON.stringify(mark)})[0];
        return m ? [performance.timeOrigin, m.startTime] : null;`);
      if (t === null) await sleep(50);
    }
    const [origin, drawn] = t;
    return { ms: origin + drawn - began, page: drawn };
  } finally {
    await program.stop();
    home.remove();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const show = (xs) => `median ${median(xs).toFixed(0)} ms  [${xs.map((x) => x.toFixed(0)).join(' ')}]`;
const ours = [];
const ref = [];
for (let i = 0; i < runs; i++) {
  ref.push(await once(bare, 'drawn'));
  ours.push(await once(BINARY, 'login-drawn'));
}

console.log(`runs: ${runs} each, interleaved; load average ${readFileSync('/proc/loadavg', 'utf8').split(' ')[0]}`);
console.log('process start -> first frame of the page:');
console.log(`  bare window (one line, custom scheme): ${show(ref.map((r) => r.ms))}`);
console.log(`  Quillhaven sign-in screen:            ${show(ours.map((r) => r.ms))}`);
console.log(`  ratio: ${(median(ours.map((r) => r.ms)) / median(ref.map((r) => r.ms))).toFixed(2)}x (goal <= 1.2x)`);
console.log('navigation start -> first frame (the page alone):');
console.log(`  bare: ${show(ref.map((r) => r.page))}`);
console.log(`  Quillhaven: ${show(ours.map((r) => r.page))}`);

// What loads at start: the document, its style sheet, and main.js with its static imports.
const files = ['index.html', 'styles.css'];
const queue = ['main.js'];
while (queue.length) {
  const f = queue.shift();
  if (files.includes(f)) continue;
  files.push(f);
  const src = readFileSync(path.join(ROOT, 'ui', f), 'utf8');
  for (const m of src.matchAll(/^\s*import\s+(?:[^'"();]*?\s+from\s+)?['"]\.\/([^'"]+)['"]/gm)) queue.push(m[1]);
}
let raw = 0;
let packed = 0;
for (const f of files) {
  const body = readFileSync(path.join(ROOT, 'ui', f));
  raw += body.length;
  packed += brotliCompressSync(body, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
}
console.log(`interface code loaded at start: ${files.length} files, ${raw} bytes (${packed} bytes as embedded, Brotli): ${files.join(' ')}`);
