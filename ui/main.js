// Start: wires the modules together and runs the start sequence.
import { wireAccounts } from './accounts.js';
import { appVersion } from './bridge.js';
import { $ } from './dom.js';
import { wireColumns } from './layout.js';
import { wireLock } from './lock.js';
import { customSelects } from './select.js';
import { applyTheme, wireSettings } from './settings.js';
import { setNotesLoader, start, wireSignin } from './signin.js';
import { placeSyncLine } from './sync.js';
import { state } from './state.js';

customSelects();
applyTheme();
wireSignin();
wireAccounts();
wireSettings();
wireFileButtons();
wireColumns();
wireLock();
placeSyncLine();

// Google Keep import, export and restore, and Markdown export and import load their modules when first used. A file
// picker opens only inside the click itself, so the click opens it and the module
// loads once files are chosen.
function wireFileButtons() {
  /** @param {string} buttonId @param {string} inputId @param {(files: File[]) => void} picked */
  const picker = (buttonId, inputId, picked) => {
    const input = /** @type {HTMLInputElement} */ ($(inputId));
    $(buttonId).addEventListener('click', () => {
      /** @type {HTMLDialogElement} */ ($('settings-dialog')).close();
      input.value = '';
      input.click();
    });
    input.addEventListener('change', () => {
      const files = Array.from(input.files ?? []);
      input.value = '';
      picked(files);
    });
  };
  picker('import-keep', 'keep-input', (files) => { import('./keep.js').then((m) => m.keepPicked(files)); });
  picker('restore-local', 'restore-input', ([file]) => { if (file) import('./backup.js').then((m) => m.restoreFrom(file)); });
  const exportButton = /** @type {HTMLButtonElement} */ ($('export-local'));
  exportButton.addEventListener('click', () => { import('./backup.js').then((m) => m.exportAll(exportButton)); });

  picker('import-markdown', 'markdown-input', (files) => { import('./markdown-import.js').then((m) => m.markdownPicked(files)); });
  picker('import-markdown-folder', 'markdown-folder-input', (files) => { import('./markdown-import.js').then((m) => m.markdownPicked(files)); });
  $('export-cancel').addEventListener('click', () => { import('./markdown-export.js').then((m) => m.cancelExport()); });
  $('export-markdown').addEventListener('click', () => {
    /** @type {HTMLDialogElement} */ ($('settings-dialog')).close();
    import('./markdown-export.js').then((m) => m.exportAccountMarkdown());
  });
  // The notebook window offers the export only for a notebook (not a new one, not a tag).
  $('book-new').addEventListener('click', () => { $('book-markdown').hidden = true; });
  $('book-edit').addEventListener('click', () => { $('book-markdown').hidden = !state.navKey.startsWith('book:'); });
  $('book-markdown').addEventListener('click', () => { import('./markdown-export.js').then((m) => m.exportSelectedNotebook()); });
}

// The note modules, loaded and wired when an account first opens.
setNotesLoader(async () => {
  const [offline, list, notebooks, editor] = await Promise.all([
    import('./offline.js'), import('./list.js'), import('./notebooks.js'), import('./editor.js'),
  ]);
  editor.wireEditor();
  offline.wireOffline();
  list.wireList();
  notebooks.wireNotebooks();
  const [search, tags, actions, todos, sharing, history, media] = await Promise.all([
    import('./search.js'), import('./tags.js'), import('./actions.js'), import('./todos.js'),
    import('./sharing.js'), import('./history.js'), import('./media.js'),
  ]);
  search.wireSearch();
  tags.wireTags();
  actions.wireActions();
  todos.wireTodos();
  sharing.wireSharing();
  history.wireHistory();
  media.wireMedia();
  import('./print.js').then((m) => m.wirePrint());
});

// After the first screen: the version, and the update check with its module.
start(() => {
  appVersion().then((/** @type {unknown} */ v) => { $('app-version').textContent = String(v); }, () => {});
  import('./update.js').then((m) => m.setupUpdates());
  // The search index is made while nothing else runs, not on the first keystroke.
  import('./search.js').then((m) => m.prepareSearch());
});
