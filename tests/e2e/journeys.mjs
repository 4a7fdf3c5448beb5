// Helpers for the journeys through the real window: saving the key screens,
// light and dark, wide and narrow, and the steps every journey takes.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { ROOT } from './webdriver.mjs';
import { keys, clickInFrame, CTRL, END } from './notes.mjs';

/** Where the screenshots go: $QH_SCREENSHOTS, or screenshots/ in the build folder. */
export const SHOTS = process.env.QH_SCREENSHOTS ?? path.join(process.env.QH_BUILD_DIR ?? path.join(ROOT, 'build'), 'screenshots');
export const ENTER = '\uE007';
export const STATE = `const { state } = await import('./state.js');`;

export const shown = (id) => `const el = document.getElementById(${JSON.stringify(id)});
  return !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';`;
export const statusMatches = (re) => `return ${re}.test(document.getElementById('status').textContent)`;
export const frameText = (s) => s.run(`return document.getElementById('content').contentDocument.body.textContent`);

/** Types at the end of the open note's text, as a person would after clicking into it. */
export async function typeAtEnd(s, text) {
  await clickInFrame(s, 'p');
  await keys(s, [[CTRL, END], ...text]);
}

/** Clicks a note's row in the list and waits until its text is on screen. */
export async function openRow(s, id) {
  await s.click(`#notes [data-id=${JSON.stringify(id)}]`);
  // A note in the bin is shown read-only: it has no editing state to wait for.
  await s.waitFor(`${STATE} return state.current?.object_id === ${JSON.stringify(id)}
    && (state.current.shownHtml !== undefined || state.current.recycle === true)`);
}

// Waits until nothing moves on screen: two frames and no running transitions.
const settled = (s) => s.waitFor(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return document.getAnimations().every((a) => a.playState !== 'running');`, 5000);

/**
 * Saves the screen as `NAME-light.png` and `NAME-dark.png`, and with `narrow`
 * also at a phone-like width; the theme and size the window had come back after.
 */
export async function shoot(s, name, { narrow = false } = {}) {
  mkdirSync(SHOTS, { recursive: true });
  const theme = await s.run(`return localStorage.getItem('theme')`);
  const setTheme = (t) => s.run(`if (args[0] === null) localStorage.removeItem('theme'); else localStorage.setItem('theme', args[0]);
    (await import('./settings.js')).applyTheme(); return true;`, [t]);
  const both = async (suffix) => {
    for (const t of ['light', 'dark']) {
      await setTheme(t);
      await settled(s);
      await s.screenshotTo(path.join(SHOTS, `${name}${suffix}-${t}.png`));
    }
  };
  try {
    await both('');
    if (narrow) {
      const rect = await s.cmd('GET', '/window/rect');
      await s.setWindowRect({ width: 420, height: 820 });
      try {
        await s.waitFor(`return innerWidth <= 420`, 5000);
        await both('-narrow');
      } finally {
        await s.setWindowRect({ width: rect.width, height: rect.height });
        await s.waitFor(`return innerWidth > 420`, 5000);
      }
    }
  } finally {
    await setTheme(theme);
  }
}
