// Attaching a 100 MB file through the real window to a note on the test NAS: peak
// PSS summed over the program's processes (the window and its WebKit processes)
// over the idle figure just before, as a ratio to the file's size (the reference).
// Each way runs in a fresh program against a fresh test NAS:
//   chooser  the paperclip opens the desktop's file chooser, driven by keyboard
//            (xdotool); the file goes by its handle, streamed from the disk
//   drop     the file dragged in from another program's window; also by handle
//   page     the page's own file input (WebDriver hands it the file), as where the
//            native side has no chooser: the file is read into the page and sent
//            as Base64 inside the call, the way every attachment went before
//   tests/keyring-session.sh node bench/attach-window-memory.mjs [MB] [WAY,...]   (with a DISPLAY)
// WAY defaults to chooser,page.
import { randomBytes } from 'node:crypto';
import { openSync, writeSync, closeSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { BINARY, startProgram, startNas, sleep } from '../tests/e2e/webdriver.mjs';
import { findProgram, pssTree } from './window-bench.mjs';
import { chooseInDialog, dragOntoNote, signIn, openById } from '../tests/e2e/notes.mjs';

const mb = Number(process.argv[2] ?? 100);
const ways = (process.argv[3] ?? 'chooser,page').split(',');
const size = mb * 1024 * 1024;
const GOAL = 2;

const file = path.join(tmpdir(), `qh-attach-${process.pid}.bin`);
const fd = openSync(file, 'w');
for (let done = 0; done < size; done += 1 << 20) writeSync(fd, randomBytes(Math.min(1 << 20, size - done)));
closeSync(fd);

/** Hands the file to the window one way; the attaching runs on from there. */
async function give(way, s) {
  if (way === 'chooser') {
    await s.click('#attach');
    await chooseInDialog('Attach files', file);
  } else if (way === 'drop') {
    return dragOntoNote(s, file);
  } else if (way === 'page') {
    await s.cmd('POST', `/element/${await s.find('#attach-input')}/value`, { text: file });
  } else {
    throw new Error(`unknown way ${way}: chooser, drop or page`);
  }
  return null;
}

async function measure(way) {
  const nas = await startNas({ seed: 'minimal', certificate: 'selfsigned', config: { logFileBytes: 0 } });
  const program = await startProgram();
  let source = null;
  try {
    const s = program.session;
    await signIn(s, nas);
    await openById(s, 'note-first');
    const { pid } = findProgram(program.driver.pid, BINARY);
    await sleep(3000);
    let idle = 0;
    for (let i = 0; i < 10; i++) {
      idle = Math.max(idle, pssTree(pid));
      await sleep(100);
    }
    const t0 = Date.now();
    let peak = idle;
    let sending = true;
    const sampler = (async () => {
      while (sending) {
        peak = Math.max(peak, pssTree(pid));
        await sleep(25);
      }
    })();
    const load = loadavg()[0];
    source = await give(way, s);
    await s.waitFor(`return /^(Attached|Could not)/.test(document.getElementById('status').textContent)`, 900000);
    sending = false;
    await sampler;
    const status = await s.run(`return document.getElementById('status').textContent`);
    const stored = nas.control.note({ object_id: 'note-first' }).note.files ?? [];
    const ratio = ((peak - idle) * 1024) / size;
    console.log(`${way}: ${status} after ${((Date.now() - t0) / 1000).toFixed(1)} s; files on the NAS: ${JSON.stringify(stored.map((f) => f.size))}`);
    console.log(`${way}: file ${mb} MB; PSS idle ${(idle / 1024).toFixed(0)} MB, peak ${(peak / 1024).toFixed(0)} MB; load average ${load.toFixed(1)}`);
    console.log(`${way}: peak over idle ${((peak - idle) / 1024).toFixed(0)} MB = ${ratio.toFixed(2)} × the file (goal ≤ ${GOAL}×)`);
    return ratio;
  } finally {
    source?.kill();
    await program.stop();
    program.home.remove();
    await nas.close();
  }
}

try {
  const results = [];
  for (const way of ways) results.push([way, await measure(way)]);
  console.log(results.map(([way, r]) => `${way} ${r.toFixed(2)}×`).join(', '));
} finally {
  rmSync(file, { force: true });
}
