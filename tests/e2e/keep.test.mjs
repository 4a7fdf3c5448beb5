// The zip reader and the Keep conversion in the real window: WebKit's own
// raw-deflate stream and HTML parser, not Chromium's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startProgram, throwawayHome } from './webdriver.mjs';
import { buildZip } from '../zip/build.mjs';

let home, program, session;

before(async () => {
  home = throwawayHome();
  program = await startProgram({ home });
  session = program.session;
});

after(async () => {
  await program?.stop();
  home?.remove();
});

test('WebKit unzips deflated and stored entries, refuses a damaged one, and converts a Keep note', async () => {
  const text = 'Keep notes, labels and photos.\n'.repeat(5000);
  const note = JSON.stringify({
    title: '', createdTimestampUsec: 1700000000123456, userEditedTimestampUsec: 1700000100999999,
    textContent: 'hello', textContentHtml: '<p style="font-weight:700" onclick="x()">hello<script>alert(1)</script></p><a href="javascript:x">a</a>',
    labels: [{ name: 'Work' }], isArchived: true, attachments: [{ filePath: 'photo.jpeg', mimetype: 'image/jpeg' }],
  });
  const zip = buildZip([
    { name: 'Takeout/Keep/big.txt', data: text },
    { name: 'Takeout/Keep/stored.txt', data: 'stored bytes', method: 0 },
    { name: 'Takeout/Keep/note.json', data: note },
    { name: 'Takeout/Keep/photo.jpg', data: 'JPEG bytes', method: 0 },
    { name: 'Takeout/Keep/bad.txt', data: 'bad crc', crc: 1 },
  ]);
  const result = await session.run(`
    const { unzip } = await import('./zip.js');
    const { readKeep } = await import('./keep.js');
    const bytes = Uint8Array.from(atob(${JSON.stringify(zip.toString('base64'))}), (c) => c.charCodeAt(0));
    const file = new File([bytes], 'takeout.zip');
    const entries = await unzip(file);
    const out = { names: entries.map((e) => e.name) };
    out.big = (await entries[0].text()).length;
    out.stored = await entries[1].text();
    out.bad = await entries[4].bytes().then(() => 'read', (e) => e);
    const { notes } = await readKeep([file]);
    out.note = { ...notes[0], files: notes[0].files.map((f) => f.name) };
    return out;
  `);
  assert.deepEqual(result.names, ['Takeout/Keep/big.txt', 'Takeout/Keep/stored.txt', 'Takeout/Keep/note.json',
    'Takeout/Keep/photo.jpg', 'Takeout/Keep/bad.txt']);
  assert.equal(result.big, text.length);
  assert.equal(result.stored, 'stored bytes');
  assert.equal(result.bad, 'Takeout/Keep/bad.txt is damaged in the archive');
  assert.deepEqual(result.note, {
    title: 'hello', html: '<p><b>hello</b></p><a>a</a>', brief: 'hello', tags: ['Work', 'Archived'],
    ctime: 1700000000, mtime: 1700000100, files: ['photo.jpg'], missing: 0,
  });
});
