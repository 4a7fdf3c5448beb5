import { appVersion } from './bridge.js';

const versionLabel = document.getElementById('app-version');
appVersion().then(
  (version) => { versionLabel.textContent = version; },
  () => { versionLabel.textContent = 'unknown'; },
);
