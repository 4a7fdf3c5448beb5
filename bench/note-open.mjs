#!/usr/bin/env node
// Opening a note in the real window with 10,000 notes in the account: from the
// call to open a list entry to the first frame painted with its text in the note
// frame (no network: "This device" keeps every note in memory, like a note whose
// offline copy has the listed version). The reference is the floor of the same
// work: the same HTML loaded into a bare sandboxed frame of the same page and
// painted. "Painted" is the end of the first frame drawn after the text is in
// place: the next animation frame, then a message, which runs once that frame
// is out. An idle frame, measured the same way, shows what the frame clock
// itself adds. Goal: at most 16 ms median, under one frame.
//   node bench/note-open.mjs [NOTES_OPENED] [NOTES]   (needs a display, WebKitWebDriver, a build)
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { BINARY, ROOT, startProgram, throwawayHome, sleep } from '../tests/e2e/webdriver.mjs';

const opened = Number(process.argv[2] ?? 40);
const count = Number(process.argv[3] ?? 10000);
const APP_ID = 'net.corvale.quillhaven';

const home = throwawayHome();
const data = path.join(home.env.XDG_DATA_HOME, APP_ID);
mkdirSync(data, { recursive: true });
execFileSync('python3', [path.join(ROOT, 'bench/make_local_store.py'), path.join(data, 'local'), String(count), '0']);
writeFileSync(path.join(data, 'accounts.json'), JSON.stringify([{ url: 'local', user: 'This device', insecure: false, local: true }]));

const program = await startProgram({ home, binary: BINARY });
try {
  const s = program.session;
  for (let i = 0; i < 300; i++) {
    const n = await s.run(`return (await import('./state.js')).state.notes.length`).catch(() => 0);
    if (n >= count) break;
    await sleep(100);
  }
  const result = await s.run(`
    const { state } = await import('./state.js');
    const { openNote } = await import('./editor.js');
    const afterFrame = (r) => { const c = new MessageChannel(); c.port1.onmessage = () => r(); c.port2.postMessage(0); };
    const painted = () => (args[1] ? new Promise((r) => requestAnimationFrame(() => afterFrame(r))) : Promise.resolve());
    const frame = document.getElementById('content');
    const step = Math.max(1, Math.floor(state.notes.length / args[0]));
    const picks = state.notes.filter((n, i) => i % step === 0).slice(0, args[0]);
    const ours = [], floor = [], idle = [];
    let chars = 0;
    // One opening first, so module loading and the first frame's set-up are not counted.
    await openNote(picks[picks.length - 1]);
    for (const n of picks) {
      const t0 = performance.now();
      await openNote(n);
      await painted();
      ours.push(performance.now() - t0);
      const html = state.current?.shownHtml ?? '';
      chars += html.length;
      if (!frame.contentDocument.body.textContent.trim() && html) throw 'note text not in the frame';
      // The floor: the same HTML in a bare sandboxed frame.
      const bare = document.createElement('iframe');
      bare.setAttribute('sandbox', 'allow-same-origin');
      bare.style.cssText = 'position:fixed;left:0;top:0;width:600px;height:400px;visibility:hidden';
      const t1 = performance.now();
      const loaded = new Promise((r) => bare.addEventListener('load', r, { once: true }));
      bare.srcdoc = '<!doctype html><body>' + html + '</body>';
      document.body.append(bare);
      await loaded;
      await painted();
      floor.push(performance.now() - t1);
      bare.remove();
      const t2 = performance.now();
      await painted();
      idle.push(performance.now() - t2);
    }
    return { ours, floor, idle, chars: chars / picks.length, notes: state.notes.length };`, [opened, !process.env.QH_NO_PAINT]);
  if (result.thrown) throw new Error(result.thrown);
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.9)];
  console.log(`account: ${result.notes} notes; ${result.ours.length} notes opened, ${result.chars.toFixed(0)} characters of HTML on average`);
  console.log(`open a note to its text painted in the frame: median ${median(result.ours).toFixed(1)} ms, 90th percentile ${p90(result.ours).toFixed(1)} ms (goal: 16 ms)`);
  console.log(`floor, same HTML in a bare sandboxed frame: median ${median(result.floor).toFixed(1)} ms`);
  console.log(`an idle frame, measured the same way: median ${median(result.idle).toFixed(1)} ms`);
  console.log(`ratio: ${(median(result.ours) / median(result.floor)).toFixed(2)}x`);
} finally {
  await program.stop();
  home.remove();
}
