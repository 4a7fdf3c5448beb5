// Plays one edit-safety sequence with its trace, several times if asked: for
// looking into a sequence the soak found (tests/ui/edit-safety.mjs).
//
//   tests/keyring-session.sh node bench/edit-replay.mjs '["type 1","other 0"]' [TIMES]
import { serveUi, launchBrowser } from '../tests/ui/harness.mjs';
import { playSequence } from '../tests/ui/edit-safety.mjs';

const steps = JSON.parse(process.argv[2] ?? '[]');
const times = Number(process.argv[3] ?? 1);
if (!Array.isArray(steps) || !Number.isInteger(times) || times < 1) {
  console.error(`usage: node bench/edit-replay.mjs '["type 1", …]' [TIMES]`);
  process.exit(2);
}
const server = await serveUi();
const browser = await launchBrowser();
let broken = 0;
try {
  for (let i = 1; i <= times; i++) {
    console.log(`play ${i} of ${times}`);
    const problems = await playSequence(browser, server.url, steps, { log: (line) => console.log(line) });
    if (problems.length) {
      broken++;
      console.log(`  broken: ${problems.join('; ')}`);
    }
  }
} finally {
  await browser.close();
  await server.close();
}
console.log(`${broken} of ${times} plays broke a promise`);
process.exitCode = broken ? 1 : 0;
