// Preferences in local storage. Each key has a default and the values it
// accepts; anything else stored under it reads as the default. Storage that
// fails to read or write is ignored: the defaults apply.

/** @typedef {{ def: string | null, ok: (v: string) => boolean }} PrefRule */

/** @param {string[]} values */
const oneOf = (values) => (/** @type {string} */ v) => values.includes(v);
const width = (/** @type {string} */ v) => /^\d{1,4}px$/.test(v);

/** @type {Record<string, PrefRule>} */
export const PREFS = {
  theme: { def: 'system', ok: oneOf(['system', 'light', 'dark']) },
  noteFont: { def: 'system', ok: oneOf(['system', 'helvetica', 'avenir', 'verdana']) },
  noteSize: { def: 'medium', ok: oneOf(['small', 'medium', 'large']) },
  noteSort: { def: 'modified', ok: oneOf(['modified', 'modified-old', 'created', 'created-old', 'title', 'title-z']) },
  'col-side': { def: null, ok: width },
  'col-list': { def: null, ok: width },
  offlineThumbs: { def: '0', ok: oneOf(['1', '0']) },
  remoteImages: { def: '0', ok: oneOf(['1', '0']) },
  donateHidden: { def: null, ok: oneOf(['1']) },
  spellCheck: { def: '1', ok: oneOf(['1', '0']) },
  lockAfter: { def: '30', ok: oneOf(['0', '30', '60', '300', '900', '3600']) },
  lastAccount: { def: null, ok: () => true },
};

/**
 * A preference's stored value when it is one it accepts, otherwise its default.
 * @param {string} key
 * @returns {string | null}
 */
export function pref(key) {
  const rule = PREFS[key];
  let stored = null;
  try {
    stored = localStorage.getItem(key);
  } catch {}
  if (!rule) return stored;
  return stored !== null && rule.ok(stored) ? stored : rule.def;
}

/**
 * Stores a preference; null removes it.
 * @param {string} key
 * @param {string | null} value
 */
export function setPref(key, value) {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {}
}
