// The libraries copied into ui/vendor are the ones package-lock.json names:
// each is written again by its tools/ script from the packages npm ci installed
// and must come out byte for byte the same, and each file's header names the
// version the lock file holds. A library updated in the lock file but not
// copied again, or a copy edited by hand, fails here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const vendor = path.join(root, 'ui/vendor');
const lock = JSON.parse(readFileSync(path.join(root, 'package-lock.json'), 'utf8'));
const locked = (name) => lock.packages?.[`node_modules/${name}`]?.version;

test('ui/vendor is what the tools write from the locked packages, and names their locked versions', (t) => {
  const fresh = mkdtempSync(path.join(tmpdir(), 'qh-vendor-'));
  t.after(() => rmSync(fresh, { recursive: true, force: true }));
  for (const script of ['tools/vendor-markdown.mjs', 'tools/vendor-diff.mjs']) execFileSync(process.execPath, [path.join(root, script), fresh]);
  const written = readdirSync(fresh).sort();
  const shipped = readdirSync(vendor).filter((name) => name !== 'fontawesome-LICENSE.txt').sort();
  assert.deepEqual(shipped, written, 'every vendored file has a tool that writes it');
  for (const name of written) {
    assert.ok(readFileSync(path.join(vendor, name)).equals(readFileSync(path.join(fresh, name))), `ui/vendor/${name} differs from what its tool writes from the locked package`);
  }
  for (const name of written.filter((n) => n.endsWith('.js'))) {
    const [, pkg, version] = /^\/\/ (\S+) (\S+) /.exec(readFileSync(path.join(vendor, name), 'utf8')) ?? [];
    assert.equal(version, locked(pkg), `ui/vendor/${name}: ${pkg} ${version}, the lock file has ${locked(pkg)}`);
  }
  // The icons' licence is copied by the icon tool from the locked Font Awesome.
  assert.ok(readFileSync(path.join(vendor, 'fontawesome-LICENSE.txt')).equals(readFileSync(path.join(root, 'node_modules/@fortawesome/fontawesome-free/LICENSE.txt'))));
});
