// What the real-window benchmarks share: the bare GTK + WebKitGTK reference
// window, finding the program the driver started and when it began, PSS summed
// over a process tree, waiting for the first frame in which something holds,
// and the figures (median, quartiles, the lines they are printed as).
import { execFileSync } from 'node:child_process';
import { accessSync, constants, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { ROOT, sleep } from '../tests/e2e/webdriver.mjs';

/**
 * Whether Quillhaven draws through a graphics card here: a DRM render node it may
 * open, software rendering not forced. Without one it turns compositing off.
 * @returns {boolean}
 */
function gpuRendering() {
  const forced = process.env.LIBGL_ALWAYS_SOFTWARE;
  if (forced && forced !== '0') return false;
  try {
    return readdirSync('/dev/dri').some((name) => {
      if (!name.startsWith('renderD')) return false;
      try {
        accessSync(`/dev/dri/${name}`, constants.R_OK | constants.W_OK);
        return true;
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
}

const GPU = gpuRendering();

/** The environment that makes the bare window draw the way Quillhaven does here. */
export const BARE_LIKE_OURS = GPU ? {} : { QH_BARE_COMPOSITING: 'off' };

/** How the windows draw here, for the report. */
export const DRAWING = GPU
  ? 'both windows composite through the graphics card'
  : 'no graphics card: both windows draw without compositing';

/**
 * Builds bench/bare_window.c (optimised, like the program's own build) into a
 * file of this process's own in the temporary folder, removed when it exits.
 * @returns {string} the path of the bare window's binary
 */
export function compileBareWindow() {
  const bare = path.join(tmpdir(), `qh-bare-window-${process.pid}`);
  execFileSync('sh', ['-c', `cc -O2 "${ROOT}/bench/bare_window.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1) -o "${bare}"`]);
  process.on('exit', () => rmSync(bare, { force: true }));
  return bare;
}

const CLK_TCK = Number(execFileSync('getconf', ['CLK_TCK']).toString());
const bootMs = Number(/btime (\d+)/.exec(readFileSync('/proc/stat', 'utf8'))?.[1]) * 1000;

/**
 * The fields of /proc/PID/stat after the command name (field 3, the state, first),
 * or null once the process is gone.
 * @param {number} pid
 * @returns {{ comm: string, fields: string[] } | null}
 */
function stat(pid) {
  let text;
  try {
    text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  } catch {
    return null;
  }
  const close = text.lastIndexOf(')');
  return { comm: text.slice(text.indexOf('(') + 1, close), fields: text.slice(close + 2).split(' ') };
}

/**
 * Every process's parent, read in one pass over /proc so that a tree is taken
 * from one moment rather than pieced together while it changes.
 * @returns {Map<number, number>} pid -> parent pid
 */
export function parents() {
  const map = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const s = stat(Number(name));
    if (s) map.set(Number(name), Number(s.fields[1]));
  }
  return map;
}

/**
 * The direct children of a process (none once it is gone).
 * @param {number} pid
 * @returns {number[]}
 */
export function kids(pid) {
  const out = [];
  for (const [child, parent] of parents()) if (parent === pid) out.push(child);
  return out;
}

/**
 * The program the driver started: its pid and when it began, in ms since the
 * epoch (the kernel counts in clock ticks, so 10 ms steps).
 * @param {number} driverPid WebKitWebDriver's pid
 * @param {string} binary the program's path; its name is matched against the
 *   process's command name, which the kernel cuts to 15 characters
 * @returns {{ pid: number, began: number }}
 */
export function findProgram(driverPid, binary) {
  for (const pid of kids(driverPid)) {
    const s = stat(pid);
    if (!s || !path.basename(binary).startsWith(s.comm)) continue;
    return { pid, began: bootMs + (Number(s.fields[19]) * 1000) / CLK_TCK };
  }
  throw new Error(`no ${binary} under the driver`);
}

/**
 * PSS in KiB summed over a process and every process below it (from
 * /proc/PID/smaps_rollup), and how many processes that was.
 * @param {number} root
 * @returns {{ kb: number, processes: number }}
 */
export function pss(root) {
  const tree = parents();
  const mine = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, parent] of tree) if (mine.has(parent) && !mine.has(pid)) { mine.add(pid); grew = true; }
  }
  let kb = 0;
  /** @type {Record<string, {pss: number, anon: number, file: number, shmem: number}>} PSS in KiB by process name */
  const parts = {};
  for (const pid of mine) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(rollup)?.[1] ?? 0);
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const part = (parts[name] ??= { pss: 0, anon: 0, file: 0, shmem: 0 });
      part.pss += field('Pss');
      part.anon += field('Pss_Anon');
      part.file += field('Pss_File');
      part.shmem += field('Pss_Shmem');
      kb += field('Pss');
    } catch {}
  }
  return { kb, processes: mine.size, parts };
}

/**
 * The median PSS of each process over runs, split into anonymous memory (heaps),
 * mapped files (code, fonts) and shared memory (frames handed to the display), in MiB.
 * @param {{parts: Record<string, {pss: number, anon: number, file: number, shmem: number}>}[]} runs
 * @returns {string[]} one line a process
 */
export function pssBreakdown(runs) {
  const names = [...new Set(runs.flatMap((r) => Object.keys(r.parts)))].sort();
  const mib = (xs) => (median(xs) / 1024).toFixed(1);
  return names.map((name) => {
    const of = (key) => runs.map((r) => r.parts[name]?.[key] ?? 0);
    return `${name}: ${mib(of('pss'))} MiB (anonymous ${mib(of('anon'))}, files ${mib(of('file'))}, shared ${mib(of('shmem'))})`;
  });
}

/**
 * PSS in KiB summed over a process and every process below it.
 * @param {number} pid
 * @returns {number}
 */
export const pssTree = (pid) => pss(pid).kb;

/**
 * A page script that resolves, as ms since the epoch, when the first frame in
 * which `ready` holds has reached the screen: when the frame after it begins.
 * (A frame's animation callbacks run before it is painted, and with compositing
 * the very first one runs before any pixel is shown.) When `ready` gives a
 * number, that is the time itself.
 * @param {string} ready a JavaScript expression evaluated in the page
 * @returns {string}
 */
export const FIRST_FRAME = (ready) => `
  return await new Promise((resolve) => {
    const now = () => performance.timeOrigin + performance.now();
    const check = () => {
      const r = (${ready});
      if (typeof r === 'number') resolve(r);
      else if (r) requestAnimationFrame(() => resolve(now()));
      else requestAnimationFrame(check);
    };
    check();
  });`;

/** When the bare window's page had its line on the screen (its own mark), or nothing yet. */
export const BARE_DRAWN = `(() => { const m = performance.getEntriesByName('drawn')[0]; return m ? performance.timeOrigin + m.startTime : false; })()`;

/**
 * The first frame in which `ready` holds, in ms since the epoch, asking from the
 * moment the driver can reach the page (until then the script fails and is tried
 * again every 20 ms).
 * @param {{ run: (script: string) => Promise<any> }} session the WebDriver session
 * @param {string} ready a JavaScript expression evaluated in the page
 * @param {string} what named in the error when nothing is drawn
 * @param {number} [tries]
 * @returns {Promise<number>}
 */
export async function firstFrameAt(session, ready, what, tries = 300) {
  for (let i = 0; i < tries; i++) {
    const drawn = await session.run(FIRST_FRAME(ready)).catch(() => null);
    if (typeof drawn === 'number') return drawn;
    await sleep(20);
  }
  throw new Error(`${what}: nothing drawn`);
}

/**
 * @param {number[]} xs
 * @returns {number[]} a sorted copy
 */
export const sorted = (xs) => [...xs].sort((a, b) => a - b);

/**
 * The median (the upper one of an even count).
 * @param {number[]} xs
 * @returns {number}
 */
export const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];

/**
 * The lower and upper quartiles (nearest rank, outward).
 * @param {number[]} xs
 * @returns {[number, number]}
 */
export const quartiles = (xs) => {
  const s = sorted(xs);
  return [s[Math.floor((s.length - 1) / 4)], s[Math.ceil(((s.length - 1) * 3) / 4)]];
};

/**
 * "median 812 ms  [790 812 840]": the median and every run in order, in whole ms.
 * @param {number[]} xs
 * @returns {string}
 */
export const showRuns = (xs) => `median ${median(xs).toFixed(0)} ms  [${xs.map((x) => x.toFixed(0)).join(' ')}]`;

/**
 * "median 812 ms, quartiles 800-830, range 790-840".
 * @param {number[]} xs
 * @param {string} unit
 * @param {number} [digits]
 * @returns {string}
 */
export const showSpread = (xs, unit, digits = 0) => {
  const [q1, q3] = quartiles(xs);
  const s = sorted(xs);
  return `median ${median(xs).toFixed(digits)} ${unit}, quartiles ${q1.toFixed(digits)}-${q3.toFixed(digits)}, range ${s[0].toFixed(digits)}-${s[s.length - 1].toFixed(digits)}`;
};

/**
 * The one-minute load average, as the kernel writes it.
 * @returns {string}
 */
export const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
