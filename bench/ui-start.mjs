#!/usr/bin/env node
// Interface start in the real window with no saved account: from the program's
// process start to the sign-in screen on the screen (the frame after the one
// that drew it has begun), against a bare GTK + WebKitGTK window
// (bench/bare_window.c) showing a one-line page from its own custom scheme,
// measured the same way in the same run, runs interleaved.
// Also lists the interface code the window loads at start, with its bytes.
//   node bench/ui-start.mjs [RUNS]     (needs a display, WebKitWebDriver, a build)
import { readFileSync } from 'node:fs';
import { brotliCompressSync, constants } from 'node:zlib';
import path from 'node:path';
import { BINARY, ROOT, startProgram, throwawayHome, sleep } from '../tests/e2e/webdriver.mjs';
import { BARE_LIKE_OURS, DRAWING, compileBareWindow, findProgram, loadAverage, median, showRuns } from './window-bench.mjs';

const runs = Number(process.argv[2] ?? 7);
const bare = compileBareWindow();

async function once(binary, mark, env = {}) {
  const home = throwawayHome();
  const program = await startProgram({ home, binary, env });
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

// Where Quillhaven turns compositing off (no graphics card), the bare window is
// measured both ways: drawing as Quillhaven does, and with WebKit's default.
const both = Object.keys(BARE_LIKE_OURS).length > 0;
const ours = [];
const ref = [];
const refDefault = [];
for (let i = 0; i < runs; i++) {
  ref.push(await once(bare, 'drawn', BARE_LIKE_OURS));
  if (both) refDefault.push(await once(bare, 'drawn'));
  ours.push(await once(BINARY, 'login-drawn'));
}

const ratio = (/** @type {{ ms: number }[]} */ to) => (median(ours.map((r) => r.ms)) / median(to.map((r) => r.ms))).toFixed(2);
console.log(`runs: ${runs} each, interleaved; load average ${loadAverage()}; ${DRAWING}`);
console.log('process start -> the page on the screen:');
console.log(`  bare window (one line, custom scheme): ${showRuns(ref.map((r) => r.ms))}`);
if (both) console.log(`  the same, WebKit's default compositing: ${showRuns(refDefault.map((r) => r.ms))}`);
console.log(`  Quillhaven sign-in screen:            ${showRuns(ours.map((r) => r.ms))}`);
console.log(`  ratio: ${ratio(ref)}x (goal <= 1.1x)${both ? `; against WebKit's default: ${ratio(refDefault)}x` : ''}`);
console.log('navigation start -> the page on the screen (the page alone):');
console.log(`  bare: ${showRuns(ref.map((r) => r.page))}`);
if (both) console.log(`  bare, WebKit's default: ${showRuns(refDefault.map((r) => r.page))}`);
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
