#!/usr/bin/env node
// Writes ui/vendor/diff.js, an ES module of the npm package "diff" (its browser
// build, wrapped so that it defines nothing global), and its licence beside it.
//   npm ci && node tools/vendor-diff.mjs
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const pkgDir = path.join(root, 'node_modules/diff');
const { version } = JSON.parse(readFileSync(path.join(pkgDir, 'package.json'), 'utf8'));
const build = readFileSync(path.join(pkgDir, 'dist/diff.min.js'), 'utf8');
// Another folder as the first argument: the check that ui/vendor matches the lock file writes there.
const out = path.resolve(process.argv[2] ?? path.join(root, 'ui/vendor'));
mkdirSync(out, { recursive: true });

const wrapped = `// diff ${version} (https://github.com/kpdecker/jsdiff), BSD-3-Clause: see diff-LICENSE.txt.
// Written by tools/vendor-diff.mjs from the package's browser build; do not edit.
// @ts-nocheck
const module = { exports: {} };
const exports = module.exports;
${build.trim()}
export const { diffWords, diffWordsWithSpace, diffChars, diffLines } = module.exports;
`;
writeFileSync(path.join(out, 'diff.js'), wrapped);
writeFileSync(path.join(out, 'diff-LICENSE.txt'), readFileSync(path.join(pkgDir, 'LICENSE')));
console.log(`${path.join(out, 'diff.js')}: diff ${version}`);
