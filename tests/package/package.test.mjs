// The Debian package as a person installs it: what it holds, what it depends
// on, whether its menu entry and metadata pass their validators, and whether
// the program starts from where the package puts it, with its icon.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startDriver } from '../e2e/webdriver.mjs';

const deb = process.env.QH_DEB;
const ID = 'net.corvale.quillhaven';
const SIZES = [16, 22, 24, 32, 48, 64, 96, 128, 256, 512];
let root;

const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { encoding: 'utf8', ...opts });
// Runs a validator and answers its exit status with everything it printed.
function check(cmd, args) {
  try {
    return { status: 0, out: run(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] }) };
  } catch (e) {
    return { status: e.status, out: `${e.stdout}${e.stderr}` };
  }
}

before(() => {
  assert.ok(deb, 'QH_DEB names the package to check');
  root = mkdtempSync(path.join(tmpdir(), 'qh-deb-'));
  run('dpkg-deb', ['-x', deb, root]);
});

after(() => rmSync(root, { recursive: true, force: true }));

test('the package holds the program, its menu entry, its icons and its metadata, nothing else', () => {
  const entries = run('dpkg-deb', ['-c', deb]).trim().split('\n').map((line) => {
    const [mode, owner] = line.split(/\s+/);
    return { mode, owner, file: line.slice(line.indexOf('./') + 1) };
  });
  const files = entries.filter((e) => !e.mode.startsWith('d'));
  const expected = [
    '/usr/bin/quillhaven',
    `/usr/share/applications/${ID}.desktop`,
    `/usr/share/metainfo/${ID}.metainfo.xml`,
    `/usr/share/icons/hicolor/scalable/apps/${ID}.svg`,
    ...SIZES.map((n) => `/usr/share/icons/hicolor/${n}x${n}/apps/${ID}.png`),
  ];
  assert.deepEqual(files.map((e) => e.file).sort(), expected.sort());
  for (const e of entries) assert.equal(e.owner, 'root/root', e.file);
  assert.equal(files.find((e) => e.file === '/usr/bin/quillhaven').mode, '-rwxr-xr-x');
  for (const e of files.filter((f) => f.file !== '/usr/bin/quillhaven')) assert.equal(e.mode, '-rw-r--r--', e.file);

  // Every icon is a PNG of the size its folder names.
  for (const n of SIZES) {
    const png = readFileSync(path.join(root, `usr/share/icons/hicolor/${n}x${n}/apps/${ID}.png`));
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [n, n], `${n}x${n}`);
  }
  // Stripped: the debugging information of the build stays out of the package.
  assert.doesNotMatch(run('file', ['-b', path.join(root, 'usr/bin/quillhaven')]), /not stripped/);
});

test('the control fields name the release, and the dependencies cover every library the program links', () => {
  const field = (name) => run('dpkg-deb', ['-f', deb, name]).trim();
  assert.equal(field('Package'), 'quillhaven');
  assert.equal(field('Version'), '1.1.4');
  assert.equal(field('Architecture'), run('dpkg', ['--print-architecture']).trim());
  assert.match(field('Description'), /^A better client for Synology Note Station\n/);

  const depends = new Set(field('Depends').split(/,\s*/).map((d) => d.split(/[\s(]/)[0]));
  // The package of each shared library the executable asks for, by its soname.
  const exe = path.join(root, 'usr/bin/quillhaven');
  const needed = [...run('objdump', ['-p', exe]).matchAll(/^\s+NEEDED\s+(\S+)/gm)].map((m) => m[1]);
  assert.ok(needed.includes('libwebkit2gtk-4.1.so.0') && needed.includes('libsecret-1.so.0'), needed.join(' '));
  const cache = run('ldconfig', ['-p']);
  for (const soname of needed) {
    const where = cache.match(new RegExp(`^\\s+${soname.replace(/[.+]/g, '\\$&')} \\(libc[^)]*x86-64[^)]*\\) => (\\S+)`, 'm'));
    assert.ok(where, `${soname} is not a library of this system`);
    const owner = ownerOf(where[1]);
    assert.ok(depends.has(owner), `${soname} comes from ${owner}, which the package does not depend on`);
  }
  for (const pkg of ['libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libsecret-1-0', 'libc6']) assert.ok(depends.has(pkg), pkg);
});

test('the menu entry and the metadata pass their validators and point at what the package installs', () => {
  const share = path.join(root, 'usr/share');
  const desktopFile = path.join(share, `applications/${ID}.desktop`);
  const desktop = check('desktop-file-validate', [desktopFile]);
  assert.deepEqual(desktop, { status: 0, out: '' });
  const metainfo = check('appstreamcli', ['validate', '--no-net', '--pedantic', path.join(share, `metainfo/${ID}.metainfo.xml`)]);
  assert.equal(metainfo.status, 0, metainfo.out);
  assert.doesNotMatch(metainfo.out, /^[EW]:/m, metainfo.out);

  const entry = Object.fromEntries(readFileSync(desktopFile, 'utf8').split('\n')
    .filter((l) => l.includes('=')).map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
  assert.equal(entry.Exec, 'quillhaven');
  assert.equal(entry.Icon, ID);
  assert.equal(entry.StartupWMClass, ID);
  assert.equal(entry.Name, 'Quillhaven');

  const xml = readFileSync(path.join(share, `metainfo/${ID}.metainfo.xml`), 'utf8');
  assert.match(xml, new RegExp(`<id>${ID.replace(/\./g, '\\.')}</id>`));
  assert.match(xml, new RegExp(`<launchable type="desktop-id">${ID.replace(/\./g, '\\.')}\\.desktop</launchable>`));
  assert.match(xml, /<release version="1\.1\.4"/);
  assert.match(xml, /<content_rating type="oars-1\.1"/);
  assert.match(xml, /<screenshot type="default">/);
});

// The package that installed a file; with /lib a link to /usr/lib, dpkg may know either path.
function ownerOf(file) {
  const real = realpathSync(file);
  const tries = [file, real].flatMap((p) => [p, p.startsWith('/usr/') ? p.slice(4) : `/usr${p}`]);
  for (const p of tries) {
    const found = check('dpkg', ['-S', p]);
    if (found.status === 0) return found.out.split(':')[0];
  }
  return `(no package for ${file})`;
}

// The X windows of one process, by the _NET_WM_PID that GTK sets on them.
function windowsOf(pid) {
  const tree = run('xwininfo', ['-root', '-children']);
  return [...tree.matchAll(/^\s+(0x[0-9a-f]+) /gm)].map((m) => m[1]).filter((id) => {
    const prop = check('xprop', ['-id', id, '_NET_WM_PID']).out;
    return prop.includes(`= ${pid}`);
  });
}

test('started from the unpacked package, the window loads the interface and shows the icon', async () => {
  const home = mkdtempSync(path.join(tmpdir(), 'qh-deb-home-'));
  const saved = { ...process.env };
  // The unpacked root stands in for /usr: its icons come first, the system's after.
  process.env.XDG_DATA_DIRS = `${path.join(root, 'usr/share')}:${process.env.XDG_DATA_DIRS || '/usr/local/share:/usr/share'}`;
  process.env.XDG_DATA_HOME = path.join(home, 'data');
  process.env.XDG_CONFIG_HOME = path.join(home, 'config');
  const exe = path.join(root, 'usr/bin/quillhaven');
  const driver = await startDriver();
  let session;
  try {
    session = await driver.newSession(exe);
    assert.equal(await session.title(), 'Quillhaven');
    const version = await session.run(`
      const { appVersion } = await import('./bridge.js');
      return appVersion();`);
    assert.equal(version, '1.1.4');

    const pid = readdirSync('/proc').filter((p) => /^\d+$/.test(p)).find((p) => {
      try { return readlinkSync(`/proc/${p}/exe`) === exe; } catch { return false; }
    });
    assert.ok(pid, 'the unpacked executable is running');
    let ids = [];
    for (let i = 0; i < 50 && ids.length === 0; i++) {
      ids = windowsOf(pid);
      if (!ids.length) await new Promise((r) => setTimeout(r, 100));
    }
    const top = ids.find((id) => /= "Quillhaven"/.test(check('xprop', ['-id', id, 'WM_NAME']).out));
    assert.ok(top, 'the program has a window titled Quillhaven');
    const wmClass = check('xprop', ['-id', top, 'WM_CLASS']).out;
    assert.match(wmClass, new RegExp(`= "${ID}", "${ID}"`), 'the window class matches StartupWMClass');

    // _NET_WM_ICON: width, height, then ARGB pixels, for each size GTK sends.
    const icon = check('xprop', ['-id', top, '-notype', '-f', '_NET_WM_ICON', '32c', '=$0+', '_NET_WM_ICON']).out;
    const numbers = (icon.split('=')[1] || '').split(',').map((n) => Number(n.trim())).filter((n) => !Number.isNaN(n));
    assert.ok(numbers.length > 2, `the window has an icon: ${icon.slice(0, 200)}`);
    const [w, h] = numbers;
    assert.ok(w >= 16 && w === h, `icon of ${w} x ${h}`);
    // Near the left edge at mid-height the drawing shows its orange ground.
    const argb = numbers[2 + Math.floor(h / 2) * w + Math.floor(w * 0.15)] >>> 0;
    const [r, g, b] = [(argb >>> 16) & 255, (argb >>> 8) & 255, argb & 255];
    assert.ok(r > 180 && g > 50 && g < 130 && b < 60, `orange, not rgb(${r}, ${g}, ${b})`);

    if (process.env.QH_SCREENSHOT) writeFileSync(process.env.QH_SCREENSHOT, Buffer.from(await session.screenshot(), 'base64'));
  } finally {
    await session?.close().catch(() => {});
    driver.stop();
    process.env = saved;
    rmSync(home, { recursive: true, force: true });
  }
});
