// Checking for and installing updates, and the donation entries that come with them.
import { $ } from './dom.js';
import { pref } from './prefs.js';
import { native } from './rpc.js';
import { state } from './state.js';
import { status } from './sync.js';

/**
 * Asks the update endpoint for a newer version. A quiet check reports only a find.
 * @param {boolean} quiet
 */
export async function checkUpdate(quiet) {
  const text = $('update-text');
  const install = $('update-install');
  if (!quiet) text.textContent = 'Checking…';
  try {
    const version = await native('update_check');
    install.hidden = !version;
    if (version) {
      text.textContent = `Version ${version} is available.`;
      if (quiet) status(`Quillhaven ${version} is available. Install it in Settings.`);
    } else {
      text.textContent = quiet ? '' : 'You have the latest version.';
    }
  } catch (e) {
    if (!quiet) text.textContent = `Could not check for updates: ${e}`;
  }
}

/** Installs the newer version; the program restarts when it is in. */
export async function installUpdate() {
  const install = /** @type {HTMLButtonElement} */ ($('update-install'));
  if (state.account) {
    const { changed, save } = await import('./saving.js');
    if (changed() && !(await save())) return;
  }
  install.disabled = true;
  status('Downloading the update…');
  try {
    await native('update_install');
  } catch (e) {
    install.disabled = false;
    status(`The update failed: ${e}`);
  }
}

/** Shows the update and donation sections when this build can update itself, then checks quietly. */
export async function setupUpdates() {
  $('update-check').addEventListener('click', () => checkUpdate(false));
  $('update-install').addEventListener('click', installUpdate);
  const supported = await native('update_supported').then((v) => v === true, () => false);
  $('set-update').hidden = !supported;
  $('set-support').hidden = !supported;
  $('donate-callout').hidden = !supported || pref('donateHidden') === '1';
  if (supported) await checkUpdate(true);
  else await checkPackaged();
}

/**
 * Where Quillhaven cannot replace its own file (installed from a package), a
 * newer version is only mentioned: the package manager brings it.
 */
async function checkPackaged() {
  const version = await native('update_check').catch(() => null);
  if (version) status(`Quillhaven ${version} is available. Update it through your package manager.`);
}
