// To-dos: order, lateness, changes sent with one-element ids, sub-tasks, deleting.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launchBrowser } from './harness.mjs';
import { openSignedIn, note, NOTEBOOKS, nsCalls, statusText } from './signed-in.mjs';

let server, browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const todo = (id, fields = {}) => ({ object_id: id, title: id, done: false, star: false, due_date: -1, priority: -1, reminder_offset: -1, note_id: '', comment: '', parent_id: '', ...fields });

async function open(t, seed) {
  const page = await openSignedIn(browser, server.url, { seed: { notebooks: NOTEBOOKS, notes: [note('n1', { title: 'Trip plan' })], ...seed } });
  t.after(() => page.close());
  await page.evaluate(async () => (await import('./todos.js')).wireTodos());
  await page.click('#notebooks .nav-item[data-key="todo"]');
  return page;
}

const rowIds = (page) => page.$$eval('#notes .todo', (rows) => rows.map((r) => r.dataset.todo));

test('rows sort open before done, starred, by priority, by due date, then title; lateness counts whole days', async (t) => {
  const page = await open(t, {
    todos: [
      todo('done-high', { done: true, priority: 300, star: true }),
      todo('high', { priority: 300 }),
      todo('starred', { star: true }),
      todo('b-nodue'),
      todo('a-nodue'),
      todo('due-later', { due_date: 2000000000 }),
      todo('due-sooner', { due_date: 1900000000 }),
    ],
  });
  assert.deepEqual(await rowIds(page), ['starred', 'high', 'due-sooner', 'due-later', 'a-nodue', 'b-nodue', 'done-high']);
  assert.equal(await page.textContent('#notebooks .nav-item[data-key="todo"] .count'), '6');

  const late = await page.evaluate(async () => {
    const { isLate } = await import('./todos.js');
    const at = (h, m = 0, dayOffset = 0) => {
      const d = new Date();
      return new Date(d.getFullYear(), d.getMonth(), d.getDate() + dayOffset, h, m).getTime();
    };
    const due = (ms) => ({ object_id: 'x', title: 'x', due_date: Math.floor(ms / 1000) });
    return [
      isLate(due(at(0)), at(23, 59)),            // today, no time: not late today
      isLate(due(at(0, 0, -1)), at(0, 1)),       // yesterday, no time: late
      isLate(due(at(9)), at(8, 59)),             // today 09:00, before
      isLate(due(at(9)), at(9)),                 // today 09:00, from 09:00
      isLate({ ...due(at(9)), done: true }, at(10)),
      isLate({ object_id: 'x', title: 'x', due_date: -1 }, at(10)),
    ];
  });
  assert.deepEqual(late, [false, true, false, true, false, false]);
});

test('changes go out with the id as a one-element list; clearing the due date also clears the reminder', async (t) => {
  const page = await open(t, { todos: [todo('trip', { due_date: 1900000000, reminder_offset: 86400, note_id: 'n1' })] });
  const row = '#notes .todo[data-todo="trip"]';
  assert.equal(await page.isDisabled(`${row} select[aria-label="Reminder"]`), false);
  assert.equal(await page.textContent(`${row} .todo-note`), 'Trip plan');
  await page.fill(`${row} input[aria-label="Due"]`, '');
  await page.waitForFunction(() => window.__ns.calls('Todo.set').length === 1);
  // The picker is drawn as a custom dropdown over the native select.
  await page.$eval(`${row} select[aria-label="Priority"]`, (sel) => {
    sel.value = '200';
    sel.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await page.click(`${row} .todo-star`);
  await page.waitForFunction(() => window.__ns.calls('Todo.set').length === 3);
  assert.deepEqual((await nsCalls(page, 'Todo.set')).map((c) => [c.version, c.params]), [
    [2, { object_id: ['trip'], due_date: -1, reminder_offset: -1 }],
    [2, { object_id: ['trip'], priority: 200 }],
    [2, { object_id: ['trip'], star: true }],
  ]);
  assert.equal(await page.isDisabled(`${row} select[aria-label="Reminder"]`), true);
  assert.equal(await page.getAttribute(`${row} select[aria-label="Reminder"]`, 'title'), 'Set a due date first');

  // A refused change is reported and the NAS's state fetched again.
  await page.evaluate(() => { window.__ns.fail['Todo.set'] = 'DSM error 1001'; });
  const lists = (await nsCalls(page, 'Todo.list')).length;
  await page.click(`${row} input[type=checkbox]`);
  await page.waitForFunction(() => /^Could not save the to-do/.test(document.getElementById('status').textContent));
  assert.equal(await statusText(page), 'Could not save the to-do: DSM error 1001');
  await page.waitForFunction((n) => window.__ns.calls('Todo.list').length > n, lists);
});

test('sub-tasks: add one, complete it; only done items can be deleted, with version 1', async (t) => {
  const page = await open(t, { todos: [todo('trip')], subs: [todo('flights', { parent_id: 'trip', done: true })] });
  const row = '#notes .todo[data-todo="trip"]';
  assert.equal(await page.$(`${row} > .todo-top .todo-delete`), null);
  await page.click(`${row} .todo-expand`);
  assert.match(await page.textContent(`${row} .todo-expand`), /1\/1/);
  await page.fill(`${row} .todo-sub-add`, 'Hotel');
  await page.press(`${row} .todo-sub-add`, 'Enter');
  await page.waitForFunction(() => document.querySelectorAll('.todo-sub').length === 2);
  assert.deepEqual((await nsCalls(page, 'Todo.create')).map((c) => [c.version, c.params]), [[2, { title: 'Hotel', parent_id: 'trip' }]]);
  const focused = await page.evaluate(() => document.activeElement?.className);
  assert.equal(focused, 'todo-sub-add');

  const hotel = `${row} .todo-sub:not(.done)`;
  await page.click(`${hotel} input[type=checkbox]`);
  await page.waitForFunction(() => window.__ns.calls('Todo.set').length === 1);
  const [done] = await nsCalls(page, 'Todo.set');
  assert.equal(done.params.done, true);
  assert.equal(done.params.object_id.length, 1);
  assert.match(await page.textContent(`${row} .todo-expand`), /2\/2/);

  await page.click(`${row} .todo-sub .todo-delete >> nth=0`);
  await page.waitForFunction(() => window.__ns.calls('Todo.delete').length === 1);
  const [del] = await nsCalls(page, 'Todo.delete');
  assert.equal(del.version, 1);
  assert.equal(del.params.object_id.length, 1);
});

test('a sub-task on its way keeps its text through any redraw, and its field is writable again after a failure', async (t) => {
  const page = await open(t, { todos: [todo('trip')] });
  const row = '#notes .todo[data-todo="trip"]';
  const field = `${row} .todo-sub-add`;
  await page.click(`${row} .todo-expand`);
  await page.evaluate(() => {
    window.__ns.hold('Todo.create');
    window.__ns.fail['Todo.create'] = 'DSM error 117';
  });
  await page.fill(field, 'Hotel');
  await page.press(field, 'Enter');
  await page.waitForFunction(() => window.__ns.calls('Todo.create').length === 1);
  // Anything may redraw the list meanwhile: an autosave, a refresh, another to-do's change.
  await page.evaluate(async () => (await import('./state.js')).notify('notes'));
  assert.deepEqual(await page.$eval(field, (f) => [f.value, f.readOnly]), ['Hotel', true]);
  await page.press(field, 'Enter');
  await page.evaluate(() => window.__ns.release('Todo.create'));
  await page.waitForFunction(() => /Could not add the sub-task/.test(document.getElementById('status').textContent));
  assert.equal(await statusText(page), 'Could not add the sub-task: DSM error 117');
  assert.deepEqual(await page.$eval(field, (f) => [f.value, f.readOnly]), ['Hotel', false]);
  assert.equal((await nsCalls(page, 'Todo.create')).length, 1, 'Return while on its way sends nothing');

  // Sent again, it arrives once; the field empties for the next one.
  await page.press(field, 'Enter');
  await page.waitForFunction(() => document.querySelectorAll('.todo-sub').length === 1);
  assert.deepEqual(await page.$eval(field, (f) => [f.value, f.readOnly]), ['', false]);
  assert.equal(await page.$eval(`${row} .todo-sub input:not([type=checkbox])`, (f) => f.value), 'Hotel');
});

test('Return twice quickly in "Add a to-do" creates one to-do', async (t) => {
  const page = await open(t, { todos: [] });
  assert.equal(await page.textContent('#notes'), 'No to-dos yet. Type one above and press Return.');
  await page.evaluate(() => window.__ns.hold('Todo.create'));
  await page.fill('#todo-add', 'Buy stamps');
  await page.press('#todo-add', 'Enter');
  await page.press('#todo-add', 'Enter');
  await page.evaluate(() => window.__ns.release('Todo.create'));
  await page.waitForFunction(() => document.querySelectorAll('#notes .todo').length === 1);
  assert.equal((await nsCalls(page, 'Todo.create')).length, 1);
  assert.equal(await page.inputValue('#todo-add'), '');
});
