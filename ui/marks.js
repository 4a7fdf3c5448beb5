// Start-up marks. With QH_START_MARKS=1 in its environment the program puts
// `qhStartMarks` in the page before any script runs; the start then notes its
// steps and every call to the native side, and once the first screen is drawn
// hands them over to be printed, with the native side's own marks, as one
// breakdown. Without it every function here does nothing.

const on = !!(/** @type {any} */ (globalThis).qhStartMarks);
let reported = false;
const now = () => performance.timeOrigin + performance.now();

/** @type {{ name: string, at: number }[]} */
const marks = [];
/** @type {{ cmd: string, sent: number, received: number, answered: number, back: number }[]} */
const calls = [];

/**
 * Notes a step of the start, now.
 * @param {string} name
 */
export function startMark(name) {
  if (on && !reported) marks.push({ name, at: now() });
}

startMark('first script');

/** When a call to the native side leaves, or 0 when nothing is being noted. */
export function callSent() {
  return on && !reported ? now() : 0;
}

/**
 * A call came back. `times` are the native side's [arrived, answered].
 * @param {{ cmd?: string, args?: Record<string, any> }} message
 * @param {number} sent
 * @param {unknown} times
 */
export function callBack(message, sent, times) {
  if (!sent || reported) return;
  const args = message.args ?? {};
  const what = message.cmd === 'cache_get' ? ` ${args.name}`
    : message.cmd === 'api' ? ` ${String(args.api).replace('SYNO.NoteStation.', '')}.${args.method}` : '';
  const [received, answered] = Array.isArray(times) ? times.map(Number) : [0, 0];
  calls.push({ cmd: (message.cmd ?? 'version') + what, sent, received, answered, back: now() });
}

/**
 * Everything noted, with the page's own loading from the browser's timings;
 * nothing is noted after this.
 * @returns {{ marks: { name: string, at: number }[], calls: typeof calls }}
 */
function startReport() {
  reported = true;
  const zero = performance.timeOrigin;
  const nav = /** @type {PerformanceNavigationTiming | undefined} */ (performance.getEntriesByType('navigation')[0]);
  if (nav) {
    marks.push({ name: 'document fetched', at: zero + nav.responseEnd });
    marks.push({ name: 'document parsed', at: zero + nav.domInteractive });
  }
  const files = /** @type {PerformanceResourceTiming[]} */ (performance.getEntriesByType('resource'));
  if (files.length) {
    const last = Math.max(...files.map((f) => f.responseEnd));
    marks.push({ name: `${files.length} files fetched (scripts, styles)`, at: zero + last });
  }
  return { marks, calls };
}

/**
 * The first screen is up: once it is on the display, notes `what` as drawn and hands
 * the marks to `send` (the native side prints them). Once per start.
 * @param {string} what
 * @param {(report: { marks: object[], calls: object[] }) => unknown} send
 */
export function startDrawn(what, send) {
  if (!on || reported) return;
  // Drawn once the frame after the one with the screen begins.
  requestAnimationFrame(() => requestAnimationFrame(() => {
    if (reported) return;
    startMark(`${what} drawn`);
    send(startReport());
  }));
}
