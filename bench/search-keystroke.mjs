// One search keystroke with 10,000 notes in the list: the local matching and the
// redraw of the list, in Chromium with the bridge stand-in (the full-text request
// goes out after the pause and is not part of the keystroke). Prints the median and
// the slowest of the measured keystrokes and their ratio to a 16 ms frame.
//   node bench/search-keystroke.mjs [notes]
import { serveUi, launchBrowser, waitInPage } from '../tests/ui/harness.mjs';
import { openSignedIn, note, NOTEBOOKS } from '../tests/ui/signed-in.mjs';

const count = Number(process.argv[2] ?? 10000);
const words = ['harbour', 'lisbon', 'garden', 'meeting', 'budget', 'tram', 'recipe', 'kyoto', 'flight', 'notes'];
const notes = Array.from({ length: count }, (_, i) => note(`n${i}`, {
  title: `${words[i % words.length]} ${i} ${words[(i * 7) % words.length]}`,
  brief: `Entry ${i}: ${words[(i * 3) % words.length]} and ${words[(i * 5) % words.length]} with a longer preview text that runs on for a while like a real note does`.slice(0, 200),
  mtime: 1700000000 + i,
}));

const server = await serveUi();
const browser = await launchBrowser();
try {
  const page = await openSignedIn(browser, server.url, { seed: { notebooks: NOTEBOOKS, notes } });
  await waitInPage(page, (n) => import('./state.js').then((m) => m.state.notes.length === n), count, { timeout: 120000 });
  const times = await page.evaluate(async () => {
    const { runSearch } = await import('./search.js');
    const box = document.getElementById('search');
    const typed = ['h', 'ha', 'har', 'harb', 'harbo', 'harbou', 'harbour', 'harbour ', 'harbour l', 'harbour li',
      'harbour lis', 'harbour lisb', 'l', 'li', 'lis', 'lisb', 'lisbo', 'lisbon', 'lisbon 1', 'lisbon 12', 'tram', 'tr', 't', ''];
    const out = [];
    for (let round = 0; round < 3; round++) {
      for (const text of typed) {
        box.value = text;
        const t0 = performance.now();
        runSearch();
        document.getElementById('notes').getBoundingClientRect();
        document.body.offsetHeight; // layout of the redrawn list
        out.push(performance.now() - t0);
        await new Promise((r) => setTimeout(r, 0));
      }
    }
    return out;
  });
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  const p95 = times[Math.floor(times.length * 0.95)];
  console.log(`notes: ${count}, keystrokes: ${times.length}`);
  console.log(`keystroke (match + redraw + layout): median ${median.toFixed(2)} ms, 95th percentile ${p95.toFixed(2)} ms, slowest ${times.at(-1).toFixed(2)} ms`);
  console.log(`ratio to a 16 ms frame: median ${(median / 16).toFixed(2)}, 95th percentile ${(p95 / 16).toFixed(2)}`);
} finally {
  await browser.close();
  await server.close();
}
