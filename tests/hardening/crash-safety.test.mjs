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
// killed, beginning with file `first`; `ready` once the bridge has answered its first call. Each write the
// bridge confirms is counted in `written`; a refused call ends the loop with
// its error in `refused`.
async function writeForever(bridge, ready, written, refused, first) {
  const call = async (cmd, args, file) => {
    const answer = await bridge.call(cmd, args);
    if ('err' in answer) {
      refused.push(`${cmd}: ${answer.err}`);
      throw new Error(answer.err);
    }
    if (file) written[file]++;
  };
  try {
    await call('use_account', ACCOUNT);
  } finally {
    ready();
  }
  const writes = [
    (text) => call('cache_put', { name: CACHE_NAME, text }, 'cache'),
    (text) => call('local_put_note', { id: NOTE_ID, json: noteJson(text) }, 'note'),
    (text) => call('accounts_save', { list: accountList(text) }, 'accounts'),
  ];
  // Each run starts with another file, so kills early in a run hit all three.
  for (let n = 0; ; n++) await writes[(first + n) % writes.length](VERSIONS[Math.floor(n / writes.length) % 2]);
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
  // Confirmed writes of each file over the whole run: once one is confirmed,
  // the file must be there, whole, after every later kill.
  const written = { cache: 0, note: 0, accounts: 0 };
  try {
    // One whole round first, so every file is there from the first kill on and
    // a missing one is a fault, not a kill that came early.
    const first = new Bridge({ env });
    try {
      for (const [cmd, args] of [
        ['use_account', ACCOUNT],
        ['cache_put', { name: CACHE_NAME, text: VERSIONS[0] }],
        ['local_put_note', { id: NOTE_ID, json: noteJson(VERSIONS[0]) }],
        ['accounts_save', { list: accountList(VERSIONS[0]) }],
      ]) await first.ok(cmd, args);
    } finally {
      await first.close();
    }
    Object.assign(written, { cache: 1, note: 1, accounts: 1 });

    for (let kill = 0; kill < KILLS; kill++) {
      const bridge = new Bridge({ env });
      bridge.child.stdin.on('error', () => {});  // a call in flight when the kill lands
      const refused = [];
      await new Promise((resolve) => writeForever(bridge, resolve, written, refused, kill % 3).catch(() => {}));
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
      assert.deepEqual(refused, [], `kill ${kill}: the bridge refused a write`);

      key ??= existsSync(path.join(appData(home), 'cache')) ? cacheKey() : null;
      const entries = key ? cacheEntries(home, key) : [];
      if (written.cache) assert.equal(entries.length, 1, `kill ${kill}: the cache entry is missing`);
      for (const entry of entries) assert.ok(VERSIONS.includes(entry), `kill ${kill}: a torn cache entry`);
      const note = readIfThere(noteFile(home));
      if (written.note) assert.notEqual(note, null, `kill ${kill}: the note file is missing`);
      assert.ok(note === null || VERSIONS.some((v) => note === noteJson(v)), `kill ${kill}: a torn note`);
      const accounts = readIfThere(accountsFile(home));
      if (written.accounts) assert.notEqual(accounts, null, `kill ${kill}: accounts.json is missing`);
      assert.ok(accounts === null || VERSIONS.some((v) => accounts === accountsText(v)), `kill ${kill}: torn accounts.json`);

      const temporaries = temporariesUnder(appData(home));
      assert.ok(temporaries.length <= 1, `kill ${kill} left ${temporaries.length} temporaries`);
      // What the killed write left is not the next round's business.
      leftovers += temporaries.length;
      for (const file of temporaries) unlinkSync(file);
    }
    console.log(`kills: ${KILLS}, confirmed writes: ${JSON.stringify(written)}, torn files: 0, kills that left the write in flight as a temporary: ${leftovers}`);
    // Half the kills wait for a temporary to appear: unless a good share of
    // them land inside a write, the run proved little about torn writes.
    assert.ok(leftovers >= KILLS / 10, `only ${leftovers} of ${KILLS} kills landed during a write`);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});
