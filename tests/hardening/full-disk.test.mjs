// Writes into a filesystem that runs out of room. tests/hardening/run.sh puts
// the data folders on a small tmpfs of their own when it may mount one
// (QH_FULL_DISK_DIR); otherwise each bridge runs under a file-size limit, which
// fails a write the same way a full disk does, with another system text.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  closeSync, existsSync, mkdtempSync, openSync, readdirSync, rmSync, statfsSync, unlinkSync, writeSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { BRIDGE, Bridge } from '../connection/harness.mjs';
import {
  ACCOUNT, CACHE_NAME, NOTE_ID, accountList, accountsFile, accountsText, appData, cacheEntries, cacheKey,
  noteFile, noteJson, readIfThere, temporariesUnder,
} from './common.mjs';

const tmpfs = process.env.QH_FULL_DISK_DIR;
const LIMIT = 1024 * 1024;  // the file-size limit when there is no tmpfs
const SMALL = 'old'.padEnd(1000, '.');
const LARGE = 'new'.padEnd(2 * LIMIT, '.');
const noRoom = tmpfs ? 'No space left on device' : 'File too large';

function startBridge(home) {
  const env = {
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
  };
  if (tmpfs) return new Bridge({ env });
  // The limit applies to the bridge alone; SIGXFSZ ignored, a write past it fails with EFBIG.
  const limited = path.join(home, 'limited-bridge');
  spawnSync('sh', ['-c', `printf '#!/bin/sh\\ntrap "" XFSZ\\nexec prlimit --fsize=${LIMIT} -- "${BRIDGE}" "$@"\\n' > "$1"; chmod +x "$1"`, 'sh', limited]);
  return new Bridge({ env, bridgePath: limited });
}

// Fills the filesystem of `folder` until at most `room` bytes are left; answers the filler's path.
function fill(folder, room) {
  const filler = path.join(folder, 'filler');
  const fd = openSync(filler, 'w');
  const block = Buffer.alloc(64 * 1024, 1);
  try {
    for (;;) {
      const { bavail, bsize } = statfsSync(folder);
      const free = bavail * bsize;
      if (free <= room) break;
      writeSync(fd, block, 0, Math.min(block.length, free - room));
    }
  } catch (e) {
    if (e.code !== 'ENOSPC') throw e;
  } finally {
    closeSync(fd);
  }
  return filler;
}

function newHome() {
  return mkdtempSync(path.join(tmpfs || tmpdir(), 'qh-full-'));
}

test('writes that do not fit keep the old content and leave no temporary', { timeout: 120_000 }, async () => {
  const home = newHome();
  const bridge = startBridge(home);
  try {
    await bridge.ok('use_account', ACCOUNT);
    await bridge.ok('cache_put', { name: CACHE_NAME, text: SMALL });
    await bridge.ok('local_put_note', { id: NOTE_ID, json: noteJson(SMALL) });
    await bridge.ok('accounts_save', { list: accountList(SMALL) });
    const filler = tmpfs ? fill(home, 16 * 1024) : null;

    const expected = `Could not save on this device: ${noRoom}`;
    assert.equal(await bridge.err('cache_put', { name: CACHE_NAME, text: LARGE }), expected);
    assert.equal(await bridge.err('local_put_note', { id: NOTE_ID, json: noteJson(LARGE) }), expected);
    assert.equal(await bridge.err('accounts_save', { list: accountList(LARGE) }), expected);

    assert.deepEqual(cacheEntries(home, cacheKey()), [SMALL]);
    assert.equal(readIfThere(noteFile(home)), noteJson(SMALL));
    assert.equal(readIfThere(accountsFile(home)), accountsText(SMALL));
    assert.deepEqual(temporariesUnder(appData(home)), []);
    // The program still reads what it has.
    assert.equal(await bridge.ok('cache_get', { name: CACHE_NAME }), SMALL);
    if (filler) unlinkSync(filler);
  } finally {
    await bridge.close();
    rmSync(home, { recursive: true, force: true });
  }
});

test('an export that runs out of room removes what it wrote and says why', { timeout: 120_000 }, async () => {
  const home = newHome();
  const downloads = path.join(home, 'Downloads');
  const bridge = startBridge(home);
  spawnSync('sh', ['-c', `mkdir -p "$1/config" && printf 'XDG_DOWNLOAD_DIR="%s"\\n' "$2" > "$1/config/user-dirs.dirs"`, 'sh', home, downloads]);
  try {
    // Three attachments that each fit, in a backup that does not.
    const attachment = {};
    for (const id of ['f1', 'f2', 'f3']) {
      const data = Buffer.alloc(LIMIT * 0.6, id).toString('base64');
      await bridge.ok('local_file_put', { noteId: NOTE_ID, fileId: id, data });
      attachment[id] = { name: `${id}.bin` };
    }
    await bridge.ok('local_put_note', { id: NOTE_ID, json: JSON.stringify({ object_id: NOTE_ID, title: 'T', attachment }) });
    const filler = tmpfs ? fill(home, LIMIT) : null;

    const error = await bridge.err('local_export', { label: '2026-12-14' });
    assert.match(error, new RegExp(`^Could not (write the backup|export): ${noRoom}$`));
    assert.deepEqual(existsSync(downloads) ? readdirSync(downloads) : [], []);
    if (filler) unlinkSync(filler);
  } finally {
    await bridge.close();
    rmSync(home, { recursive: true, force: true });
  }
});
