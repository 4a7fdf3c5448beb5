// Kills qh-bridge with SIGKILL at random moments while it replaces a cache
// entry, a local note and accounts.json again and again, and checks after every
// kill that each file holds one whole version and that at most the one write
// in flight left a temporary behind.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, rmSync, unlinkSync, watch } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { Bridge } from '../connection/harness.mjs';
import {
  ACCOUNT, CACHE_NAME, NOTE_ID, accountList, accountsFile, accountsText, appData, cacheEntries, cacheKey,
  isTemporary, noteFile, noteJson, readIfThere, temporariesUnder,
} from './common.mjs';

const KILLS = Number(process.env.QH_CRASH_KILLS || 100);
// Large enough that a write takes a while, so many kills land inside one.
const VERSIONS = ['A', 'B'].map((letter) => `${letter}:`.padEnd(384 * 1024, letter));

// Writes the three files with version 0, 1, 0, 1… one command at a time until
// killed; `ready` once the bridge has answered its first call.
async function writeForever(bridge, ready) {
  await bridge.call('use_account', ACCOUNT);
  ready();
  for (let n = 0; ; n++) {
    const text = VERSIONS[n % 2];
    await bridge.call('cache_put', { name: CACHE_NAME, text });
    await bridge.call('local_put_note', { id: NOTE_ID, json: noteJson(text) });
    await bridge.call('accounts_save', { list: accountList(text) });
  }
}

test(`${KILLS} kills leave every file whole`, { timeout: 900_000 }, async () => {
  const home = mkdtempSync(path.join(tmpdir(), 'qh-crash-'));
  const env = {
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
  };
  let key = null;
  let leftovers = 0;
  try {
    for (let kill = 0; kill < KILLS; kill++) {
      const bridge = new Bridge({ env });
      bridge.child.stdin.on('error', () => {});  // a call in flight when the kill lands
      await new Promise((resolve) => writeForever(bridge, resolve).catch(() => {}));
      // Every other kill lands as a temporary appears, so many hit a write in
      // flight; the rest at a random moment of the first 300 ms of writing.
      const folders = [path.join(appData(home), 'cache'), path.join(appData(home), 'local', 'notes'), appData(home)];
      const cacheFolders = existsSync(folders[0]) ? readdirSync(folders[0]).map((name) => path.join(folders[0], name)) : [];
      const watched = kill % 2 ? [...cacheFolders, ...folders.slice(1)].filter((f) => existsSync(f)) : [];
      const watchers = [];
      await new Promise((resolve) => {
        setTimeout(resolve, watched.length ? 2000 : Math.random() * 300);
        for (const folder of watched) {
          watchers.push(watch(folder, (event, name) => name && isTemporary(name) && resolve()));
        }
      });
      for (const watcher of watchers) watcher.close();
      bridge.child.kill('SIGKILL');
      const { signal } = await bridge.exited;
      assert.equal(signal, 'SIGKILL', `the bridge ended before the kill\n${bridge.stderr}`);

      rmSync(bridge.home, { recursive: true, force: true });

      key ??= existsSync(path.join(appData(home), 'cache')) ? cacheKey() : null;
      const entries = key ? cacheEntries(home, key) : [];
      for (const entry of entries) assert.ok(VERSIONS.includes(entry), `kill ${kill}: a torn cache entry`);
      const note = readIfThere(noteFile(home));
      assert.ok(note === null || VERSIONS.some((v) => note === noteJson(v)), `kill ${kill}: a torn note`);
      const accounts = readIfThere(accountsFile(home));
      assert.ok(accounts === null || VERSIONS.some((v) => accounts === accountsText(v)), `kill ${kill}: torn accounts.json`);

      const temporaries = temporariesUnder(appData(home));
      assert.ok(temporaries.length <= 1, `kill ${kill} left ${temporaries.length} temporaries`);
      // What the killed write left is not the next round's business.
      leftovers += temporaries.length;
      for (const file of temporaries) unlinkSync(file);
    }
    console.log(`kills: ${KILLS}, torn files: 0, kills that left the write in flight as a temporary: ${leftovers}`);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});
