// Randomised edit safety against the real native side (see edit-safety.mjs):
// a bounded number of sequences from a fixed seed, then the sequences that once
// broke a promise, played as they were shrunk. bench/edit-soak.mjs runs the long soak.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { serveUi, launchBrowser } from './harness.mjs';
import { editSafety, playSequence, reached, reachedLine } from './edit-safety.mjs';

const SEED = Number(process.env.QH_EDIT_SEED ?? 20261214);
const RUNS = Number(process.env.QH_EDIT_RUNS ?? 4);
const log = process.env.QH_EDIT_TRACE ? (line) => console.log(line) : () => {};

let server, browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

test(`no sequence of edits, moves, faults and conflict choices loses a word or a change made elsewhere (seed ${SEED}, ${RUNS} sequences)`, async () => {
  // Each sequence takes seconds against the real program: no shrinking here (the soak shrinks).
  const details = await fc.check(editSafety(browser, server.url, { minLength: 8, maxLength: 12, log }), { seed: SEED, numRuns: RUNS, endOnFailure: true });
  console.log(`edit safety, seed ${SEED}: ${reachedLine()}`);
  assert.ok(!details.failed, `${fc.defaultReportMessage(details)}\n${details.errorInstance?.stack ?? details.error}`);
  assert.equal(reached.empty, 0, 'every sequence typed');
  assert.ok(reached.words > 0, 'words were checked');
});

// Sequences that broke a promise once, as shrunk.
const FOUND = [
  {
    name: 'after archiving the open note, nothing typed is lost',
    steps: ['archive', 'type 1'],
  },
  {
    name: 'words typed while a save is on its way, which the NAS then refuses as a conflict, survive "Keep both"',
    steps: ['slow', 'type 1', 'wait 2000', 'other 0', 'type 1', 'wait 2000', 'wait 2000', 'wait 2000', 'choose both'],
  },
  {
    // Found by the soak (seed 51415): the refused autosave's dialog opened under the
    // typing fingers, and a typed space pressed "Keep my version".
    name: 'a change made elsewhere survives typing, leaving the note and switching accounts',
    steps: ['online', 'type 1', 'other 3', 'type 2', 'open 1', 'switch', 'trash', 'slow', 'wait 800', 'online', 'trash', 'archive', 'other 9', 'wait 200'],
  },
  {
    // The same, made likelier: the save before leaving is slow, so typing goes on while it is refused.
    name: 'keys typed as the conflict dialog opens choose nothing',
    steps: ['online', 'type 1', 'other 3', 'type 2', 'slow', 'open 1', 'switch', 'trash', 'wait 800', 'online', 'other 9', 'wait 200'],
  },
  {
    // Found by the soak (seed 71412), as shrunk: words typed right after "Discard mine",
    // while the latest version was on its way, were forgotten with the discarded edit.
    name: 'words typed just after a conflict choice are not forgotten with the edit it discards',
    steps: ['other 0', 'type 1', 'new', 'choose theirs', 'type 1'],
  },
  {
    // Found by the soak (seed 27182), a fault of the check itself: another note opened
    // while a new one was still being created was taken for the new note's NAS id.
    name: 'words typed into a new note are kept when another note is opened before the NAS has answered',
    steps: ['new', 'type 1', 'choose mine', 'open 0'],
  },
  {
    // Found by the soak (seed 27182) on a loaded machine: the last words of a burst
    // reached the note after the refused edit was taken, and "Keep my version" left them out.
    name: 'words that reach the note as the conflict dialog opens are kept by "Keep my version"',
    steps: ['other 6', 'type 2', 'save', 'type 3', 'choose mine'],
  },
  {
    // Found by the randomised run (seed 20261214): switching accounts while the NAS could
    // not be reached left the note editable during the slow sign-in; what was typed then
    // was in no draft of either account.
    name: 'words typed while another account signs in slowly are kept under the note\'s own account',
    steps: ['typeMid 1', 'type 3', 'offline', 'cutMidway', 'title 2', 'type 1', 'slow', 'otherTitle', 'choose cancel', 'slowSwitch', 'other 8', 'cut'],
  },
];

for (const { name, steps } of FOUND) {
  test(name, async () => {
    assert.deepEqual(await playSequence(browser, server.url, steps, { log }), []);
  });
}
