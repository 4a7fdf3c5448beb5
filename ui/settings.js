// The Settings window, and the light and dark themes.
import { $, openDialog } from './dom.js';
import { pref, setPref } from './prefs.js';
import { invoke, native } from './rpc.js';
import { state, subscribe, notify } from './state.js';
import { status } from './sync.js';

export const DONATE_URL = 'https://quillhaven.app/donate';

/** The note font choices as font lists. @type {Record<string, string>} */
export const FONTS = {
  system: '-apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif',
  helvetica: '"Helvetica Neue", Helvetica, Arial, sans-serif',
  avenir: '"Avenir Next", Avenir, "Helvetica Neue", sans-serif',
  verdana: 'Verdana, Geneva, sans-serif',
};

const darkScheme = () => matchMedia('(prefers-color-scheme: dark)');

/** The interface is dark: chosen, or "Match system" while the desktop asks for dark. */
export function isDark() {
  const theme = pref('theme');
  return theme === 'dark' || (theme === 'system' && darkScheme().matches);
}

/** @type {(() => void)[]} */
const themeFollowers = [];

/**
 * Runs `fn` after every theme, font or size change (the note frame restyles itself this way).
 * @param {() => void} fn
 */
export function onThemeChange(fn) {
  themeFollowers.push(fn);
}

/** Applies the chosen theme and note font to the interface and the open note. */
export function applyTheme() {
  const root = document.documentElement;
  root.dataset.theme = pref('theme') ?? 'system';
  root.classList.toggle('dark', isDark());
  root.style.setProperty('--note-font', FONTS[pref('noteFont') ?? 'system'] ?? FONTS.system);
  for (const fn of themeFollowers) {
    try {
      fn();
    } catch {}
  }
}

/** Tells the web engine whether to mark misspelt words (a window without one has nothing to tell). */
function applySpellCheck() {
  native('spell_check', { on: pref('spellCheck') !== '0' }).catch(() => {});
}

/**
 * Runs `fn` each time Settings opens, to fill a section with what is current.
 * A section that fails to fill keeps the window opening.
 * @param {() => void} fn
 */
export function onSettingsOpen(fn) {
  subscribe('settings', () => {
    try {
      fn();
    } catch {}
  });
}

const select = (/** @type {string} */ id) => /** @type {HTMLSelectElement} */ ($(id));

/** Opens the Settings window with the current choices. */
export function openSettings() {
  select('set-theme').value = pref('theme') ?? 'system';
  select('set-font').value = pref('noteFont') ?? 'system';
  select('set-size').value = pref('noteSize') ?? 'medium';
  /** @type {HTMLInputElement} */ ($('set-remote')).checked = pref('remoteImages') === '1';
  /** @type {HTMLInputElement} */ ($('set-spell')).checked = pref('spellCheck') !== '0';
  $('set-offline').hidden = state.localOn;
  $('set-local').hidden = !state.localOn;
  notify('settings');
  openDialog($('settings-dialog'));
}

/** Opens the donation page in the browser. */
export function donate() {
  invoke('open_url', { url: DONATE_URL }).catch((e) => status(`Could not open the page: ${e}`));
}

/** Wires the Settings window and follows the desktop's colour scheme; once, at start. */
export function wireSettings() {
  $('settings').addEventListener('click', openSettings);
  select('set-theme').addEventListener('change', () => {
    setPref('theme', select('set-theme').value);
    applyTheme();
  });
  const fontOrSize = () => {
    setPref('noteFont', select('set-font').value);
    setPref('noteSize', select('set-size').value);
    applyTheme();
  };
  select('set-font').addEventListener('change', fontOrSize);
  select('set-size').addEventListener('change', fontOrSize);
  darkScheme().addEventListener('change', applyTheme);
  const remote = /** @type {HTMLInputElement} */ ($('set-remote'));
  remote.addEventListener('change', () => setPref('remoteImages', remote.checked ? '1' : '0'));
  const spell = /** @type {HTMLInputElement} */ ($('set-spell'));
  spell.addEventListener('change', () => {
    setPref('spellCheck', spell.checked ? '1' : '0');
    applySpellCheck();
  });
  applySpellCheck();

  $('donate').addEventListener('click', donate);
  $('donate-link').addEventListener('click', donate);
  $('donate-close').addEventListener('click', () => {
    setPref('donateHidden', '1');
    $('donate-callout').hidden = true;
  });
}
