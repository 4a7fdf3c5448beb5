#!/usr/bin/env node
// Writes ui/vendor/turndown.js, ui/vendor/turndown-plugin-gfm.js and
// ui/vendor/markdown-it.js, ES modules of the npm packages (each package's own
// self-contained browser ES build, copied with a header), and their licences
// beside them. markdown-it's browser build carries its dependencies inside it,
// so their licences are written too.
//   npm ci && node tools/vendor-markdown.mjs
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const modules = path.join(root, 'node_modules');
// Another folder as the first argument: the check that ui/vendor matches the lock file writes there.
const out = path.resolve(process.argv[2] ?? path.join(root, 'ui/vendor'));
mkdirSync(out, { recursive: true });

/** @param {string} name */
const manifest = (name) => JSON.parse(readFileSync(path.join(modules, name, 'package.json'), 'utf8'));

/** The licence file of a package, whatever the package calls it. @param {string} name */
function licence(name) {
  for (const file of ['LICENSE', 'LICENSE.txt', 'LICENSE-MIT.txt', 'LICENSE.md', 'license']) {
    try {
      return readFileSync(path.join(modules, name, file), 'utf8');
    } catch { /* the next name */ }
  }
  throw new Error(`${name}: no licence file`);
}

/**
 * @param {string} name the npm package
 * @param {string} build its browser ES build, relative to the package
 * @param {string} target the file written into ui/vendor
 * @param {string[]} bundled packages whose code the build carries
 */
function vendor(name, build, target, bundled = []) {
  const { version, license, repository } = manifest(name);
  const home = typeof repository === 'string' ? repository : repository?.url ?? '';
  let code = readFileSync(path.join(modules, name, build), 'utf8');
  // The source map is not shipped.
  code = code.replace(/\n\/\/# sourceMappingURL=\S+\s*$/, '\n');
  if (/^\s*import\s/m.test(code) || /\brequire\(/.test(code)) throw new Error(`${name}: the build imports other modules`);
  const licenceFile = target.replace(/\.js$/, '-LICENSE.txt');
  const header = `// ${name} ${version} (${home.replace(/^git\+/, '')}), ${license}: see ${licenceFile}.
// Written by tools/vendor-markdown.mjs from ${build} of the package; do not edit.
// @ts-nocheck
`;
  writeFileSync(path.join(out, target), header + code.trimEnd() + '\n');
  let text = licence(name);
  for (const dependency of bundled) {
    text += `\n\n---- ${dependency} ${manifest(dependency).version}, bundled in this build ----\n\n${licence(dependency)}`;
  }
  writeFileSync(path.join(out, licenceFile), text);
  console.log(`${path.join(out, target)}: ${name} ${version}`);
}

vendor('turndown', 'lib/turndown.browser.es.js', 'turndown.js');
vendor('turndown-plugin-gfm', 'lib/turndown-plugin-gfm.browser.es.js', 'turndown-plugin-gfm.js');
vendor('markdown-it', 'dist/browser/markdown-it.esm.min.mjs', 'markdown-it.js',
  Object.keys(manifest('markdown-it').dependencies ?? {}));
