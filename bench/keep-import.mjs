#!/usr/bin/env node
// Google Keep import of a Takeout zip (default: 1,000 notes, each with a
// 150 KB photo; made by bench/make_takeout.py) in Chromium, the zip picked as a
// file on disk as the person would. The Note Station calls are answered at once
// by a stand-in that only counts what it is sent, so the figures are those of
// reading, converting and handing over the notes and photos.
// Prints the import's time against `unzip -t` of the same archive (which also
// reads, unpacks and checks every entry), and the peak memory growth of the
// browser's processes against the archive's size.
//   node bench/keep-import.mjs [NOTES] [PHOTO_KB]
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveUi, launchBrowser, openUi } from '../tests/ui/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const notes = Number(process.argv[2] ?? 1000);
const photoKb = Number(process.argv[3] ?? 150);
const zip = path.join(tmpdir(), `qh-keep-bench-${process.pid}.zip`);
execFileSync('python3', [path.join(here, 'make_takeout.py'), zip, String(notes), String(photoKb)]);
const size = statSync(zip).size;

// Resident memory of a process and all its descendants, in bytes.
function treeRss(root) {
  const children = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(pid));
    } catch {}
  }
  let total = 0;
  const visit = (pid) => {
    try {
      total += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0) * 1024;
    } catch {}
    for (const c of children.get(pid) ?? []) visit(c);
  };
  visit(root);
  return total;
}

const server = await serveUi();
const browser = await launchBrowser();
try {
  const page = await openUi(browser, server.url);
  await page.evaluate(() => {
    const input = document.createElement('input');
    input.type = 'file';
    input.id = 'bench-file';
    document.body.append(input);
  });
  await page.setInputFiles('#bench-file', zip);
  const browserPid = browser.process?.()?.pid ?? Number(execFileSync('pgrep', ['-n', 'chromium']).toString());
  await new Promise((r) => setTimeout(r, 500));
  const baseline = treeRss(browserPid);
  let peak = baseline;
  const sampler = setInterval(() => { peak = Math.max(peak, treeRss(browserPid)); }, 50);

  const result = await page.evaluate(async () => {
    const keep = await import('./keep.js');
    const file = document.getElementById('bench-file').files[0];
    let created = 0;
    let uploaded = 0;
    let last = '';
    const app = {
      ns: async (api, version, method) => {
        if (api === 'Notebook') return { object_id: 'book' };
        if (method === 'create') { created++; return { object_id: `n${created}`, ver: 'v1' }; }
        return { data: [{ ver: 'v3' }] };
      },
      rpc: async (cmd, args) => {
        for (const f of args.files) uploaded += f.data.length;
        return { ver: 'v2' };
      },
      status: (text) => { last = text; },
      showNotebook: () => {},
    };
    const started = performance.now();
    await keep.importKeep([file], app);
    return { ms: performance.now() - started, created, uploaded, last };
  });
  clearInterval(sampler);
  peak = Math.max(peak, treeRss(browserPid));

  const refStart = performance.now();
  execFileSync('unzip', ['-t', '-q', zip]);
  const refMs = performance.now() - refStart;

  const mb = (n) => `${(n / 1048576).toFixed(1)} MB`;
  console.log(`Takeout zip: ${notes} notes with a ${photoKb} KB photo each, ${mb(size)}`);
  console.log(`status: ${result.last}`);
  console.log(`notes created: ${result.created}, photo data handed over: ${mb((result.uploaded * 3) / 4)}`);
  console.log(`import: ${(result.ms / 1000).toFixed(2)} s   unzip -t: ${(refMs / 1000).toFixed(2)} s   ratio ${(result.ms / refMs).toFixed(2)}`);
  console.log(`peak memory growth of the browser: ${mb(peak - baseline)} (baseline ${mb(baseline)})   ÷ archive size: ${((peak - baseline) / size).toFixed(3)}`);
} finally {
  await browser.close();
  await server.close();
  rmSync(zip, { force: true });
}
