// Attaching a 100 MB file through the real window to a note on the test NAS: peak
// PSS summed over the program's processes (the window and its WebKit processes)
// over the idle figure just before, as a ratio to the file's size. The file is
// picked with the note bar's paperclip (WebDriver hands the path to the picker).
//   tests/keyring-session.sh node bench/attach-window-memory.mjs [MB]   (with a DISPLAY)
import { randomBytes } from 'node:crypto';
import { openSync, writeSync, closeSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { BINARY, startProgram, startNas, sleep } from '../tests/e2e/webdriver.mjs';
import { findProgram, pssTree } from './window-bench.mjs';
import { signIn, openById } from '../tests/e2e/notes.mjs';

const mb = Number(process.argv[2] ?? 100);
const size = mb * 1024 * 1024;

const file = path.join(tmpdir(), `qh-attach-${process.pid}.bin`);
const fd = openSync(file, 'w');
for (let done = 0; done < size; done += 1 << 20) writeSync(fd, randomBytes(Math.min(1 << 20, size - done)));
closeSync(fd);

const nas = await startNas({ seed: 'minimal', certificate: 'selfsigned', config: { logFileBytes: 0 } });
const program = await startProgram();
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
  const input = await s.find('#attach-input');
  const t0 = Date.now();
  let peak = idle;
  let sending = true;
  const sampler = (async () => {
    while (sending) {
      peak = Math.max(peak, pssTree(pid));
      await sleep(25);
    }
  })();
  await s.cmd('POST', `/element/${input}/value`, { text: file });
  await s.waitFor(`return /^(Attached|Could not)/.test(document.getElementById('status').textContent)`, 900000);
  sending = false;
  await sampler;
  const status = await s.run(`return document.getElementById('status').textContent`);
  const stored = nas.control.note({ object_id: 'note-first' }).note.files ?? [];
  console.log(`status: ${status} after ${((Date.now() - t0) / 1000).toFixed(1)} s; files on the NAS: ${JSON.stringify(stored.map?.((f) => f.size) ?? stored)}`);
  console.log(`file: ${mb} MB; PSS idle ${(idle / 1024).toFixed(0)} MB, peak ${(peak / 1024).toFixed(0)} MB`);
  console.log(`peak over idle: ${((peak - idle) / 1024).toFixed(0)} MB = ${(((peak - idle) * 1024) / size).toFixed(2)} × the file (goal ≤ 3×)`);
} finally {
  await program.stop();
  program.home.remove();
  await nas.close();
  rmSync(file, { force: true });
}
