// Start: wires the modules together and runs the start sequence.
import { wireAccounts } from './accounts.js';
import { wireBackup } from './backup.js';
import { appVersion } from './bridge.js';
import { $ } from './dom.js';
import { wireKeep } from './keep.js';
import { wireColumns } from './layout.js';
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
placeSyncLine();

// The note modules, loaded and wired when an account first opens.
setNotesLoader(async () => {
  const [offline, list, notebooks] = await Promise.all([import('./offline.js'), import('./list.js'), import('./notebooks.js')]);
  offline.wireOffline();
  list.wireList();
  notebooks.wireNotebooks();
});

start(() => {
  appVersion().then((/** @type {unknown} */ v) => { $('app-version').textContent = String(v); }, () => {});
  setupUpdates();
});
