'use strict';
// Seed data sets: "demo" (enough to develop the interface against), "minimal"
// (one notebook, one note) and "empty" (accounts and default notebooks only).
// Ids of seeded items are fixed so tests can name them.

const fs = require('node:fs');
const path = require('node:path');

// Made by fixtures/make-fixtures.js; read once per process.
let fixtureCache = null;
function fixtures() {
  if (!fixtureCache) {
    const dir = path.join(__dirname, '..', 'fixtures');
    fixtureCache = {};
    for (const name of fs.readdirSync(dir).filter((n) => !n.endsWith('.js'))) fixtureCache[name] = fs.readFileSync(path.join(dir, name));
  }
  return fixtureCache;
}
const { encryptNote } = require('./notecrypt');

const ACCOUNTS = {
  alice: { name: 'alice', uid: 1026, password: 'Harbour-7', displayName: 'Alice Moreau' },
  bob: { name: 'bob', uid: 1027, password: 'Garden-9', displayName: 'Bob Lindqvist' },
  carol: { name: 'carol', uid: 1028, password: 'Lantern-3', displayName: 'Carol Nakamura', otp: '246810' },
};
const ENCRYPTED_NOTE_PASSWORD = 'opensesame';
const DAY = 86400;

function baseAccounts(store) {
  for (const a of Object.values(ACCOUNTS)) store.addUser(a);
  store.addGroup('family', 65540, ['alice', 'bob']);
  store.addGroup('team', 65541, ['alice', 'carol']);
  store.addNotebook('alice', { object_id: 'nb-default', title: '', preset: true });
  store.addNotebook('bob', { object_id: 'nb-bob-default', title: '', preset: true });
  store.addNotebook('carol', { object_id: 'nb-carol-default', title: '', preset: true });
}

function empty(store) {
  baseAccounts(store);
}

function minimal(store) {
  baseAccounts(store);
  store.addNote('alice', {
    object_id: 'note-first', parent_id: 'nb-default', title: 'First note',
    content: '<p>Hello from the test NAS.</p>', tag: ['hello'],
  });
  store.addNote('carol', {
    object_id: 'note-carol', parent_id: 'nb-carol-default', title: 'Carol\'s note',
    content: '<p>Signed in with a two-step code.</p>',
  });
}

const PLAIN_NOTES = [
  ['nb-travel', 'Lisbon in spring', ['travel', 'portugal'], '<h2>Lisbon</h2><p>Trams up to <b>Alfama</b>, pastéis in Belém, sunset at the Miradouro.</p><ul><li>Tram 28 early</li><li>LX Factory on Sunday</li></ul>'],
  ['nb-travel', 'Packing list', ['travel', 'lists'], '<ul><li>Passport</li><li>Chargers &amp; adapters</li><li>Rain jacket</li><li>Book for the train</li></ul>'],
  ['nb-travel', 'Kyoto temples', ['travel', 'japan'], '<p>Fushimi Inari before 7am; Kinkaku-ji; the moss garden needs a reservation by post.</p>'],
  ['nb-travel', 'Train times Oslo–Bergen', ['travel'], '<table><tr><th>Dep</th><th>Arr</th></tr><tr><td>08:25</td><td>15:05</td></tr><tr><td>12:01</td><td>18:50</td></tr></table>'],
  ['nb-recipes', 'Sourdough starter', ['baking', 'recipes'], '<ol><li>Mix 50 g flour and 50 g water</li><li>Feed daily for a week</li><li>Use when it doubles in 6 hours</li></ol>'],
  ['nb-recipes', 'Tomato soup', ['recipes', 'quick'], '<p>Roast tomatoes, garlic and onion at 200°C for 40 minutes, blend with stock, season.</p>'],
  ['nb-recipes', 'Lemon tart', ['baking', 'recipes'], '<p>Sweet pastry, blind bake; filling of 4 eggs, 150 g sugar, 3 lemons, 150 ml cream.</p>'],
  ['nb-recipes', 'Weeknight curry', ['recipes', 'quick'], '<p>Onion, ginger, garlic, <i>garam masala</i>, chickpeas, spinach, coconut milk.</p>'],
  ['nb-work', 'Quarterly planning', ['planning', 'work'], '<h3>Goals</h3><ol><li>Ship the sync rewrite</li><li>Hire two engineers</li></ol><p>Review on <u>Friday</u>.</p>'],
  ['nb-work', 'Meeting notes 3 March', ['meetings', 'work'], '<p>Attendees: Ana, Ben, Chloé.</p><ul><li>Budget approved</li><li>Launch moved to May</li></ul>'],
  ['nb-work', 'Interview questions', ['hiring', 'work'], '<ol><li>Tell me about a bug you were proud to fix.</li><li>How do you review code?</li></ol>'],
  ['nb-work', 'Release checklist', ['work', 'lists'], '<ul><li>Changelog</li><li>Version bump</li><li>Sign the installer</li><li>Announce</li></ul>'],
  ['nb-work', 'Architecture sketch', ['work'], '<p>Client → request layer → NAS. Offline copy encrypted at rest. <code>ver</code> guards every save.</p>'],
  ['nb-journal', 'Morning pages', ['journal'], '<p>Woke early; the light over the harbour was pink and grey. Wrote for twenty minutes.</p>'],
  ['nb-journal', 'Books to read', ['lists', 'reading'], '<ul><li>The Left Hand of Darkness</li><li>Middlemarch</li><li>Piranesi</li></ul>'],
  ['nb-journal', 'Running log', ['health'], '<p>5 km in 27:40. Knee fine. Next: intervals on Thursday.</p>'],
  ['nb-journal', 'Gift ideas', ['lists'], '<ul><li>Mum: pottery class</li><li>Sam: a good chef\'s knife</li></ul>'],
  ['nb-default', 'Wi-Fi at the cabin', [], '<p>Network: <b>cabin-5g</b>. The router is behind the bookshelf.</p>'],
  ['nb-default', 'Quotes', ['reading'], '<blockquote>"We are what we repeatedly do."</blockquote><p>— often attributed to Aristotle</p>'],
  ['nb-default', 'Car service', ['home'], '<p>Next service at 60 000 km. Winter tyres in the garage, left side.</p>'],
  ['nb-default', 'Garden plan', ['home', 'garden'], '<p>Beans along the fence, tomatoes in the sunny corner, herbs by the door.</p>'],
  ['nb-default', 'Emoji and symbols ✓', ['misc'], '<p>Unicode check: ✓ café naïve 日本語 😀 — “quotes” &amp; ampersands.</p>'],
];

function demo(store) {
  baseAccounts(store);
  const now = store.now();
  let t = now - 90 * DAY;
  const tick = () => (t += 3 * 3600);

  for (const [id, title] of [['nb-travel', 'Travel'], ['nb-recipes', 'Recipes'], ['nb-work', 'Work'], ['nb-journal', 'Journal']]) {
    store.addNotebook('alice', { object_id: id, title, ctime: tick() });
  }
  store.addNotebook('bob', { object_id: 'nb-family', title: 'Family Recipes', ctime: tick(), shared: { alice: 'ro' } });
  store.addNotebook('bob', { object_id: 'nb-shared-plans', title: 'Shared Plans', ctime: tick(), shared: { alice: 'rw' } });

  const welcome = store.addNote('alice', {
    object_id: 'note-welcome', parent_id: 'nb-default', title: 'Welcome to the test NAS',
    content: '<p>This NAS runs on your own machine for development.</p><ul><li>Notes, tags and notebooks</li><li>Photos in the text</li><li>An encrypted note (password <i>opensesame</i>)</li></ul>',
    tag: ['welcome'], ctime: tick(),
  });

  PLAIN_NOTES.forEach(([parent, title, tag, content], i) => {
    const ct = tick();
    store.addNote('alice', { object_id: `note-${String(i + 1).padStart(2, '0')}`, parent_id: parent, title, tag, content, ctime: ct, mtime: ct + 600 });
  });

  // Photos placed in the text, and other attachments.
  const photo = store.addNote('alice', {
    object_id: 'note-photos', parent_id: 'nb-travel', title: 'Harbour walk',
    content: '', tag: ['travel', 'photos'], ctime: tick(),
  });
  const harbourRef = Buffer.from('1700000000000harbour.jpg').toString('base64');
  const gardenRef = Buffer.from('1700000000001garden.jpg').toString('base64');
  const f = fixtures();
  store.addFile(photo, {
    fileId: 'file-harbour', name: 'harbour.jpg', ref: harbourRef,
    data: f['harbour.jpg'], thumb: { data: f['harbour-thumb.jpg'], mime: 'image/jpeg' },
  });
  store.addFile(photo, {
    fileId: 'file-garden', name: 'garden.jpg', ref: gardenRef,
    data: f['garden.jpg'], thumb: { data: f['garden-thumb.jpg'], mime: 'image/jpeg' },
  });
  store.addFile(photo, { fileId: 'file-map', name: 'route map.pdf', data: f['route-map.pdf'] });
  store.addFile(photo, {
    fileId: 'file-diagram', name: 'diagram.png',
    data: f['diagram.png'], thumb: { data: f['diagram-thumb.png'], mime: 'image/png' },
  });
  const img = (ref) => `<div><img class="syno-notestation-image-object" src="webman/3rdparty/NoteStation/images/transparent.gif" ref="${ref}"></div>`;
  photo.content = `<p>A walk along the harbour at dusk.</p>${img(harbourRef)}<p>The community garden on the way back.</p>${img(gardenRef)}<p>Route map attached.</p>`;
  photo.brief = 'A walk along the harbour at dusk. The community garden on the way back. Route map attached.';
  store.bump(photo, { device: 'desktop' }, 'alice', tick());

  // Archived note.
  store.addNote('alice', {
    object_id: 'note-archived', parent_id: 'nb-work', title: 'Old project: Atlas',
    content: '<p>Finished last year. Kept for reference.</p>', tag: ['work', 'Archived'], ctime: tick(),
  });

  // Recycle bin: one whose notebook still exists, one whose notebook is gone.
  store.addNote('alice', {
    object_id: 'note-trash-1', parent_id: 'nb-default', title: 'Shopping list',
    content: '<ul><li>Milk</li><li>Eggs</li></ul>', recycle: true, ctime: tick(),
  });
  store.addNote('alice', {
    object_id: 'note-trash-2', parent_id: 'nb-deleted', title: 'Draft from a deleted notebook',
    content: '<p>Its notebook was deleted; restoring puts it in the default notebook.</p>', recycle: true, ctime: tick(),
  });

  // Encrypted note.
  store.addNote('alice', {
    object_id: 'note-secret', parent_id: 'nb-default', title: 'Bank details',
    encrypt: true, password: ENCRYPTED_NOTE_PASSWORD,
    content: encryptNote('<p>Account: 12-3456-789. The note password is <b>opensesame</b>.</p>', ENCRYPTED_NOTE_PASSWORD),
    ctime: tick(),
  });

  // Notes with several versions; one with enough for three pages of history.
  const essay = store.addNote('alice', {
    object_id: 'note-essay', parent_id: 'nb-journal', title: 'Essay draft',
    content: '<p>Draft 1.</p>', tag: ['writing'], ctime: tick(),
  });
  for (let i = 2; i <= 5; i++) {
    essay.content = `<p>Draft ${i}.</p>`;
    essay.brief = `Draft ${i}.`;
    essay.mtime = tick();
    store.bump(essay, { device: 'desktop' }, 'alice', essay.mtime);
  }
  const log = store.addNote('alice', {
    object_id: 'note-log', parent_id: 'nb-work', title: 'Build log',
    content: '<p>Entry 1</p>', tag: ['work'], ctime: now - 130 * DAY,
  });
  for (let i = 2; i <= 120; i++) {
    log.content = `<p>Entry ${i}</p>`;
    log.brief = `Entry ${i}`;
    log.mtime = now - (130 - i) * DAY;
    store.bump(log, { device: i % 3 ? 'desktop' : 'mobile' }, i % 5 ? 'alice' : 'bob', log.mtime);
  }

  // Shared with alice by bob: read-only notebook and a writable one.
  store.addNote('bob', {
    object_id: 'note-bob-pancakes', parent_id: 'nb-family', title: 'Grandma\'s pancakes',
    content: '<ol><li>2 eggs</li><li>250 ml milk</li><li>125 g flour</li><li>Pinch of salt</li></ol>', tag: ['recipes'], ctime: tick(),
  });
  store.addNote('bob', {
    object_id: 'note-bob-stew', parent_id: 'nb-family', title: 'Winter stew',
    content: '<p>Beef, carrots, barley, thyme; three hours on low.</p>', ctime: tick(),
  });
  store.addNote('bob', {
    object_id: 'note-bob-plans', parent_id: 'nb-shared-plans', title: 'Summer house rota',
    content: '<p>July: Alice. August: Bob.</p>', ctime: tick(),
  });

  // A note alice already shares.
  store.addNote('alice', {
    object_id: 'note-shared-out', parent_id: 'nb-travel', title: 'Road trip plan',
    content: '<p>Day 1: coast road. Day 2: mountains.</p>', tag: ['travel'], ctime: tick(),
    acl: { enabled: true, public: { perm: 'ro' }, dsm_user: { 1027: { name: 'bob', perm: 'rw' } }, dsm_group: { 65540: { name: 'family', perm: 'ro' } } },
  });

  store.shortcuts.get('alice').push({ id: welcome.object_id, category: 'note' }, { id: 'note-05', category: 'note' }, { id: 'nb-work', category: 'notebook' });

  const trip = store.addTodo('alice', {
    object_id: 'todo-trip', title: 'Book the Lisbon trip', star: true, due_date: now + 3 * DAY, priority: 300,
    reminder_offset: 86400, note_id: 'note-01', comment: 'Flights before the 10th are cheaper.',
  });
  store.addTodo('alice', { object_id: 'todo-trip-flights', title: 'Flights', done: true, parent_id: trip.object_id });
  store.addTodo('alice', { object_id: 'todo-trip-hotel', title: 'Hotel in Alfama', parent_id: trip.object_id });
  store.addTodo('alice', { object_id: 'todo-tax', title: 'File the tax return', due_date: now - DAY, priority: 200 });
  store.addTodo('alice', { object_id: 'todo-plants', title: 'Water the plants', priority: 100 });
  store.addTodo('alice', { object_id: 'todo-done', title: 'Renew passport', done: true });
}

const SEEDS = { demo, minimal, empty };

function seed(store, name) {
  const fn = SEEDS[name];
  if (!fn) throw new Error(`unknown seed ${name}; use ${Object.keys(SEEDS).join(', ')}`);
  store.clear();
  fn(store);
}

module.exports = { seed, ACCOUNTS, ENCRYPTED_NOTE_PASSWORD, SEEDS };
