#!/usr/bin/env bash
# Memory of a large attachment upload and download through qh-bridge against
# the test NAS on loopback, one command from the repository root:
#   bench/attachments-memory.sh [PATH/TO/qh-bridge] [MEGABYTES]
# Runs four bridges under /usr/bin/time -v, each signing in first:
#   baseline  signs in and does nothing else
#   no-send   takes the same attach call as upload, but signed out again
#             ("Not signed in"): what reading and parsing the call line costs
#             qh-bridge itself, before the command decodes or sends anything
#   upload    attach of one file of MEGABYTES (default 100) random bytes
#   download  attachment with save true of that file into a scratch Downloads
# and prints each one's maximum resident set size, its ratio to the file's size,
# and the ratio of what it added over the baseline. Needs node, /usr/bin/time,
# gnome-keyring and dbus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${QH_IN_KEYRING_SESSION:-}" ]; then
  exec "$root/tests/keyring-session.sh" "$0" "$@"
fi

bridge=$(realpath "${1:-$root/build/qh-bridge}")
megabytes=${2:-100}
[ -x "$bridge" ] || { echo "qh-bridge not found at $bridge: build first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qh-att-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The test harness starts "$QH_BUILD_DIR/qh-bridge": here, the real one under time.
mkdir "$work/bin"
cat > "$work/bin/qh-bridge" <<SH
#!/bin/sh
exec /usr/bin/time -v -o "\$QH_TIME_REPORT" "$bridge" "\$@"
SH
chmod +x "$work/bin/qh-bridge"

QH_BUILD_DIR="$work/bin" QH_WORK="$work" QH_MEGABYTES="$megabytes" node --input-type=module - <<JS
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { ALICE, Bridge, startNas } from '$root/tests/connection/harness.mjs';

const work = process.env.QH_WORK;
const size = Number(process.env.QH_MEGABYTES) * 1000 * 1000;
const nas = await startNas({ seed: 'minimal' });
const sha = (b) => createHash('sha256').update(b).digest('hex');

async function run(name, body) {
  const report = path.join(work, name + '.time');
  const bridge = new Bridge({ nas, env: { QH_TIME_REPORT: report } });
  const downloads = path.join(bridge.home, 'Downloads');
  mkdirSync(path.join(bridge.home, 'config'), { recursive: true });
  writeFileSync(path.join(bridge.home, 'config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="' + downloads + '"\n');
  const answer = await bridge.signIn(ALICE, { url: nas.url });
  assert.ok('ok' in answer, answer.err);
  const started = Date.now();
  await body(bridge);
  const seconds = (Date.now() - started) / 1000;
  await bridge.close();
  const text = readFileSync(report, 'utf8');
  const kb = Number(/Maximum resident set size \(kbytes\): (\d+)/.exec(text)[1]);
  return { name, rss: kb * 1024, seconds };
}

const file = randomBytes(size);
let fileId;
const results = [];
results.push(await run('baseline', async () => {}));
results.push(await run('no-send', async (bridge) => {
  await bridge.ok('use_account', { url: nas.url, user: ALICE.user, ticket: 1000 });
  const data = file.toString('base64');
  const answer = await bridge.call('attach', { objectId: 'note-first', ver: 'v', files: [{ name: 'big.bin', data }] });
  assert.equal(answer.err, 'Not signed in');
}));
results.push(await run('upload', async (bridge) => {
  const { ver } = nas.control.note({ object_id: 'note-first' }).note;
  const data = file.toString('base64');
  const answer = await bridge.call('attach', { objectId: 'note-first', ver, files: [{ name: 'big.bin', data }] });
  assert.ok('ok' in answer, answer.err);
  [fileId] = Object.keys(answer.ok.attachment);
  const stored = nas.control.note({ object_id: 'note-first' }).note.files[0];
  assert.equal(stored.sha256, sha(file));
}));
results.push(await run('download', async (bridge) => {
  const answer = await bridge.call('attachment', { objectId: 'note-first', fileId, name: 'big.bin', save: true, thumb: false });
  assert.ok('ok' in answer, answer.err);
  assert.equal(sha(readFileSync(answer.ok)), sha(file));
}));
await nas.close();

const mb = (n) => (n / 1e6).toFixed(1) + ' MB';
const base = results[0].rss;
console.log('file: ' + mb(size));
for (const r of results) {
  const line = r.name.padEnd(9) + ' max RSS ' + mb(r.rss).padStart(9) + '  ratio ' + (r.rss / size).toFixed(2)
    + (r.name === 'baseline' ? '' : '  over baseline ' + ((r.rss - base) / size).toFixed(2) + '  ' + r.seconds.toFixed(1) + ' s');
  console.log(line);
}
JS
