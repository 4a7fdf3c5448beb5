// Start: wires the modules together and runs the start sequence.
import { wireAccounts } from './accounts.js';
import { wireBackup } from './backup.js';
import { appVersion } from './bridge.js';
import { $ } from './dom.js';
import { wireKeep } from './keep.js';
import { wireColumns } from './layout.js';
import { wireLock } from './lock.js';
import { customSelects } from './select.js';
import { applyTheme, wireSettings } from './settings.js';
import { setNotesLoader, start, wireSignin } from './signin.js';
import { placeSyncLine } from './sync.js';
import { setupUpdates } from './update.js';

customSelects();
applyTheme();
wireSignin();
wireAccounts();
wireSettings();
wireKeep();
wireBackup();
wireColumns();
wireLock();
placeSyncLine();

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
});

start(() => {
  appVersion().then((/** @type {unknown} */ v) => { $('app-version').textContent = String(v); }, () => {});
  setupUpdates();
});
