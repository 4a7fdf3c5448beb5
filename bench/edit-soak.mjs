// The long soak of the randomised edit-safety check (tests/ui/edit-safety.mjs):
// many sequences in Chromium against the interface with the real qh-bridge and
// the test NAS, from a printed seed that replays them. A broken promise is
// shrunk to a short sequence, printed as a fixed case for edit-safety.test.mjs.
//
//   tests/keyring-session.sh node bench/edit-soak.mjs [SEED] [COUNT] [MINUTES]
//
// SEED defaults to the clock, COUNT to 1000 sequences, MINUTES (a time limit,
// after which the run stops with what it has) to none. Needs a build of
// qh-bridge (build/, or QH_BUILD_DIR).
import fc from 'fast-check';
import { serveUi, launchBrowser } from '../tests/ui/harness.mjs';
import { editSafety, reachedLine } from '../tests/ui/edit-safety.mjs';

const seed = Number(process.argv[2] ?? Date.now() % 2 ** 31);
const count = Number(process.argv[3] ?? 1000);
const minutes = process.argv[4] === undefined ? 0 : Number(process.argv[4]);
if (![seed, count, minutes].every(Number.isFinite)) {
  console.error('usage: node bench/edit-soak.mjs [SEED] [COUNT] [MINUTES]');
  process.exit(2);
}

const started = Date.now();
const stamp = () => `${((Date.now() - started) / 60000).toFixed(1)} min`;
console.log(`edit soak: seed ${seed}, up to ${count} sequences${minutes ? `, at most ${minutes} min` : ''}`);
console.log(`replay: tests/keyring-session.sh node bench/edit-soak.mjs ${seed} ${count}${minutes ? ` ${minutes}` : ''}`);

const server = await serveUi();
const browser = await launchBrowser();
let played = 0;
let shrinking = false;
const log = (line) => {
  if (line.startsWith('sequence ')) {
    if (!shrinking) played++;
    console.log(`[${stamp()}] ${shrinking ? 'shrinking: ' : `#${played} `}${line}`);
    return;
  }
  console.log(line);
  // After the first broken sequence, the sequences played are fast-check's shrinking attempts.
  if (line.startsWith('  broken:')) shrinking = true;
};
const property = editSafety(browser, server.url, { minLength: 4, maxLength: 16, log });

let details;
try {
  details = await fc.check(property, {
    seed,
    numRuns: count,
    ...(minutes ? { interruptAfterTimeLimit: minutes * 60000, markInterruptAsFailure: false } : {}),
  });
} finally {
  await browser.close();
  await server.close();
}

const minutesRun = ((Date.now() - started) / 60000).toFixed(1);
console.log(`\n${reachedLine()}`);
if (details.failed) {
  console.log(`\nBROKEN after ${details.numRuns} sequences (${minutesRun} min), seed ${seed}`);
  console.log(`shrunk sequence (${details.numShrinks} shrinks): ${JSON.stringify(details.counterexample?.[0])}`);
  console.log(String(details.errorInstance?.message ?? details.error));
  process.exitCode = 1;
} else {
  console.log(`\nno broken promise: ${details.numRuns} sequences in ${minutesRun} min, seed ${seed}${details.interrupted ? ' (stopped at the time limit)' : ''}`);
}
