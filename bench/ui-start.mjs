#!/usr/bin/env node
// Interface start in the real window with no saved account: from the program's
// process start to the sign-in screen's first frame, against a bare GTK +
// WebKitGTK window (bench/bare_window.c) showing a one-line page from its own
// custom scheme, measured the same way in the same run, runs interleaved.
// Also lists the interface code the window loads at start, with its bytes.
//   node bench/ui-start.mjs [RUNS]     (needs a display, WebKitWebDriver, a build)
import { readFileSync } from 'node:fs';
import { brotliCompressSync, constants } from 'node:zlib';
import path from 'node:path';
import { BINARY, ROOT, startProgram, throwawayHome, sleep } from '../tests/e2e/webdriver.mjs';
import { compileBareWindow, findProgram, loadAverage, median, showRuns } from './window-bench.mjs';

const runs = Number(process.argv[2] ?? 7);
const bare = compileBareWindow();

async function once(binary, mark) {
  const home = throwawayHome();
  const program = await startProgram({ home, binary });
  try {
    const { began } = findProgram(program.driver.pid, binary);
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

const ours = [];
const ref = [];
for (let i = 0; i < runs; i++) {
  ref.push(await once(bare, 'drawn'));
  ours.push(await once(BINARY, 'login-drawn'));
}

console.log(`runs: ${runs} each, interleaved; load average ${loadAverage()}`);
console.log('process start -> first frame of the page:');
console.log(`  bare window (one line, custom scheme): ${showRuns(ref.map((r) => r.ms))}`);
console.log(`  Quillhaven sign-in screen:            ${showRuns(ours.map((r) => r.ms))}`);
console.log(`  ratio: ${(median(ours.map((r) => r.ms)) / median(ref.map((r) => r.ms))).toFixed(2)}x (goal <= 1.2x)`);
console.log('navigation start -> first frame (the page alone):');
console.log(`  bare: ${showRuns(ref.map((r) => r.page))}`);
console.log(`  Quillhaven: ${showRuns(ours.map((r) => r.page))}`);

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
