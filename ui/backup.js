// "Your notes" in Settings, for the "This device" account: export every note
// to Downloads, and merge a backup archive back in. The note modules load
// only when one of the buttons is used.

import { plural } from './dom.js';
import { state } from './state.js';
import { status } from './sync.js';

const EXPORT_LABEL = 'Export all notes';

/** Today's local date as year-month-day, two digits for month and day. */
function today() {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

/** @param {unknown} error */
const message = (error) => (error instanceof Error ? error.message : String(error));

/** The open note is saved first; false when it could not be. */
async function saveOpenNote() {
  const { save } = await import('./saving.js');
  return save();
}

/** @param {HTMLButtonElement} button */
export async function exportAll(button) {
  if (button.disabled || !state.localOn) return;
  if (!(await saveOpenNote())) return;
  button.disabled = true;
  button.textContent = 'Exporting…';
  try {
    const [{ exportLocal }, { whereText }] = await Promise.all([import('./local.js'), import('./media.js')]);
    const folder = await exportLocal(today());
    button.textContent = 'Exported';
    status(`Exported all notes to ${whereText(folder)}. Open index.html there to read them.`);
  } catch (error) {
    button.textContent = EXPORT_LABEL;
    // The native side's failures already begin with the same words.
    status(`Could not export: ${message(error).replace(/^Could not export: /, '')}`);
  } finally {
    button.disabled = false;
    setTimeout(() => { button.textContent = EXPORT_LABEL; }, 4000);
  }
}

/** Merges a backup archive into "This device". @param {File} file */
export async function restoreFrom(file) {
  if (!state.localOn) return;
  if (!(await saveOpenNote())) return;
  status('Restoring from the backup…');
  try {
    const [{ restoreLocal }, { refreshIndex }] = await Promise.all([import('./local.js'), import('./offline.js')]);
    const { added, skipped } = await restoreLocal(file);
    await refreshIndex(true);
    const kept = skipped ? ` ${plural(skipped, 'note')} ${skipped === 1 ? 'was' : 'were'} already here and kept as is.` : '';
    status(`Restored ${plural(added, 'note')}.${kept}`);
  } catch (error) {
    status(`Could not restore: ${message(error)}`);
  }
}
