// The zip reader against the test archives of other zip implementations
// (yauzl, jszip, Go, libarchive, zip-rs, .NET), with Python's zipfile as the
// reference: where Python reads an entry that is stored or deflated, we must
// give the same name and the same bytes; everything else must end in one of
// our error sentences, quickly.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { unzip } from '../../ui/zip.js';
import { openSource } from './source.mjs';
import { DATA, NO_DATA } from './testdata.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const SAMPLES = path.join(DATA ?? '', 'zip/samples');

// Every archive the sample collection lists in its verdict table.
const archives = NO_DATA ? [] : readFileSync(path.join(DATA, 'zip/VERIFY.md'), 'utf8')
  .split('\n')
  .filter((line) => line.startsWith('| ') && !line.startsWith('| file '))
  .map((line) => line.split('|')[1].trim());

// Where we knowingly part from Python, and why.
const WE_REFUSE = new Map([
  // Damage Python does not look for: sizes that disagree with the data.
  ['thejoshwolfe__yauzl/test/failure/compressed uncompressed size mismatch for stored file 2147483647 5.zip', 'a.txt'],
  ['thejoshwolfe__yauzl/test/failure/not enough bytes in the stream expected 2048576 got only 1000000.zip', 'zeros.bin'],
  ['thejoshwolfe__yauzl/test/wrong-entry-sizes/wrong-entry-sizes.zip', 'a.txt'],
  ['Stuk__jszip/test/ref/invalid/bad_decompressed_size.zip', 'Hello.txt'],
  ['libarchive__libarchive/decoded/test_read_format_zip_uncompressed_size_off_by_4gib.zip', 'hello.txt'],
  ['dotnet__runtime-assets/src/System.IO.Compression.TestData/ZipTestData/badzipfiles/NORMAL.zip', 'first.txt'],
  ['dotnet__runtime-assets/src/System.IO.Compression.TestData/ZipTestData/badzipfiles/compressedSizeOutOfBounds.zip', 'first.txt'],
  // Whole archives Python lists although their directory cannot be trusted.
  ['thejoshwolfe__yauzl/test/failure/multi-disk zip files are not supported found disk number 1.zip', '*'],
  ['thejoshwolfe__yauzl/test/failure/unexpected EOF.zip', '*'],
  ['Stuk__jszip/test/ref/all_missing_bytes.zip', '*'],
  ['Stuk__jszip/test/ref/zip64_missing_bytes.zip', '*'],
  ['klauspost__compress/zip/testdata/test-badbase.zip', '*'],
]);
// Python refuses these over extra fields we never use, or takes a name that
// holds the zip64 signature for a second disk; the data itself checks out.
const WE_READ = new Set([
  'thejoshwolfe__yauzl/test/failure/extra field length exceeds extra field buffer size.zip',
  'zip-rs__zip2/tests/data/extended_timestamp_bad.zip',
  'zip-rs__zip2/tests/data/zip64_magic_in_filename_3.zip',
]);

// Our sentences, and nothing else (no TypeError text, no stack).
const OUR_ERROR = /^(.+ is not a zip file|.+ could not be read \(.*\)|.+: unsupported zip|.+ is damaged|.+: unsupported compression|.+ is encrypted|.+ is damaged in the archive)$/s;

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

async function ours(file) {
  const source = await openSource(path.join(SAMPLES, file));
  let entries;
  try {
    entries = await unzip(source);
  } catch (error) {
    return { open: error };
  }
  const read = [];
  for (const entry of entries) {
    try {
      const bytes = await entry.bytes();
      assert.equal(bytes.length, entry.size);
      read.push({ name: entry.name, sha256: sha256(bytes) });
    } catch (error) {
      read.push({ name: entry.name, error });
    }
  }
  return { entries: read };
}

test('every sample archive: Python\'s names and bytes, or one of our errors', { skip: NO_DATA }, async () => {
  assert.ok(archives.length > 250, `found ${archives.length} archives`);
  const python = JSON.parse(execFileSync('python3', [path.join(here, 'python_reads.py'),
    ...archives.map((f) => path.join(SAMPLES, f))], { maxBuffer: 1 << 26 }));
  const problems = [];
  let compared = 0;
  let refused = 0;
  for (const file of archives) {
    const expected = python[path.join(SAMPLES, file)];
    const started = performance.now();
    const got = await ours(file);
    const took = performance.now() - started;
    const say = (what) => problems.push(`${file}: ${what}`);
    if (took > 15000) say(`took ${took.toFixed(0)} ms`);
    const errors = [got.open, ...(got.entries ?? []).map((e) => e.error)].filter((e) => e !== undefined);
    for (const error of errors) if (typeof error !== 'string' || !OUR_ERROR.test(error)) say(`unclear error ${error}`);

    const refuse = WE_REFUSE.get(file);
    if (refuse === '*') {
      if (!got.open) say('was opened, expected an error');
      refused++;
      continue;
    }
    if (expected.open) {
      if (WE_READ.has(file)) {
        if (got.open || got.entries.some((e) => e.error)) say(`not read: ${got.open ?? JSON.stringify(got.entries)}`);
      } else if (!got.open) {
        say(`Python refuses it (${expected.open}) but we opened it`);
      } else {
        refused++;
      }
      continue;
    }
    if (got.open) {
      say(`not opened: ${got.open}`);
      continue;
    }
    assert.deepEqual(got.entries.map((e) => e.name), expected.entries.map((e) => e.name), file);
    expected.entries.forEach((want, i) => {
      const have = got.entries[i];
      const readable = want.data && (want.method === 0 || want.method === 8) && !want.encrypted;
      if (refuse === want.name) {
        if (!have.error) say(`${want.name} read, expected an error`);
        else refused++;
      } else if (readable) {
        if (have.error) say(`${want.name}: ${have.error}`);
        else if (have.sha256 !== want.data.sha256) say(`${want.name}: other bytes than Python`);
        else compared++;
      } else if (!have.error) {
        say(`${want.name} read although Python says ${want.error ?? `method ${want.method}, encrypted ${want.encrypted}`}`);
      } else {
        refused++;
      }
    });
  }
  assert.deepEqual(problems, []);
  // A change that made most samples fail "the same way" must not pass unnoticed.
  assert.ok(compared > 1400, `only ${compared} entries compared`);
  assert.ok(refused > 60, `only ${refused} refusals`);
});

test('sample errors name the file or the entry', { skip: NO_DATA }, async () => {
  const cases = [
    ['thejoshwolfe__yauzl/test/failure/End of central directory record signature not found Either not a zip file or file is truncated_1.zip', 'End of central directory record signature not found Either not a zip file or file is truncated_1.zip is not a zip file'],
    ['klauspost__compress/zip/testdata/readme.notzip', 'readme.notzip is not a zip file'],
    ['thejoshwolfe__yauzl/test/success/bogus-compression-method.zip', 'index.js: unsupported compression'],
    ['libarchive__libarchive/decoded/test_read_format_zip_lzma.zipx', /: unsupported compression$/],
    ['Stuk__jszip/test/ref/encrypted.zip', 'Hello.txt is encrypted'],
    ['libarchive__libarchive/decoded/test_read_format_zip_winzip_aes128.zip', /(is encrypted|unsupported compression)$/],
    ['Stuk__jszip/test/ref/invalid/crc32.zip', 'Hello.txt is damaged in the archive'],
    ['thejoshwolfe__yauzl/test/failure/invalid code lengths set.zip', 'index.js is damaged in the archive'],
    ['thejoshwolfe__yauzl/test/failure/invalid central directory file header signature 0x1014b50.zip', 'invalid central directory file header signature 0x1014b50.zip is damaged'],
    ['thejoshwolfe__yauzl/test/failure/invalid zip64 end of central directory record signature.zip', 'invalid zip64 end of central directory record signature.zip is damaged'],
  ];
  for (const [file, message] of cases) {
    const got = await ours(file);
    const error = got.open ?? got.entries.find((e) => e.error)?.error;
    if (message instanceof RegExp) assert.match(error, message, file);
    else assert.equal(error, message, file);
  }
});

test('an entry with another method is listed; only reading it fails', { skip: NO_DATA }, async () => {
  const source = await openSource(path.join(SAMPLES, 'thejoshwolfe__yauzl/test/success/bogus-compression-method.zip'));
  const [entry] = await unzip(source);
  assert.equal(entry.name, 'index.js');
  assert.equal(entry.size, 10689);
  await assert.rejects(entry.blob(), (e) => e === 'index.js: unsupported compression');
});

test('a comment of the greatest length does not hide the end record', { skip: NO_DATA }, async () => {
  const source = await openSource(path.join(SAMPLES,
    'dotnet__runtime-assets/src/System.IO.Compression.TestData/ZipTestData/StrangeZipFiles/extradata/emptyWith64KBComment.zip'));
  assert.deepEqual(await unzip(source), []);
});
