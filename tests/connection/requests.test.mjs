// The request layer and the api command, seen from the NAS's request log.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ALICE, assertQuietStderr, bridgeFor, field, logOf, sessionsOf, signedIn, withNas } from './harness.mjs';

const NOTE = 'SYNO.NoteStation.Note';

function apiArgs(api, version, method, params = {}, post = false) {
  return { api, version, method, params, post };
}

test('api sends api, version, method, the params sorted as JSON texts, then _sid', async (t) => {
  const { nas, bridge } = await signedIn(t, { config: { strictParams: false } });
  const [session] = sessionsOf(nas);
  const params = { title: 'a b&c=é', object_id: 'note-first', nested: { z: [true, null], a: 1.5 }, n: -3 };
  await bridge.call('api', apiArgs(NOTE, 3, 'get', params));
  await bridge.call('api', apiArgs(NOTE, 3, 'get', params, true));

  const [get, post] = logOf(nas, { path: '/webapi/entry.cgi' });
  const expected = [
    ['api', NOTE], ['version', '3'], ['method', 'get'],
    ['n', '-3'], ['nested', '{"a":1.5,"z":[true,null]}'], ['object_id', '"note-first"'], ['title', '"a b&c=é"'],
    ['_sid', session.sid],
  ];
  assert.equal(get.method, 'GET');
  assert.deepEqual(get.query, expected);
  assert.deepEqual(get.form, []);
  assert.equal(post.method, 'POST');
  assert.deepEqual(post.query, [], 'a POST carries nothing in its address');
  assert.deepEqual(post.form, expected);
  assert.match(post.contentType, /^application\/x-www-form-urlencoded/);
  for (const entry of [get, post]) {
    assert.equal(entry.headers['x-syno-token'], session.synotoken);
    assert.equal(entry.headers.origin, undefined);
    assert.match(entry.headers.cookie ?? '', new RegExp(`id=${session.sid}`), 'the NAS cookie goes back');
  }
});

test('api answers the data of the reply and passes DSM refusals on', async (t) => {
  const { nas, bridge } = await signedIn(t);
  const data = await bridge.ok('api', apiArgs(NOTE, 3, 'get', { object_id: 'note-first' }));
  assert.equal(data.title, 'First note');
  assert.equal(await bridge.err('api', apiArgs(NOTE, 3, 'get', { object_id: 'nope' })), 'DSM error 1001');
  nas.control.expireSessions({ code: 119 });
  assert.equal(await bridge.err('api', apiArgs(NOTE, 3, 'list')), 'DSM error 119');
});

test('an empty sid sends no _sid, and an empty SynoToken is still sent as a header', async (t) => {
  const nas = await withNas(t);
  const bridge = bridgeFor(t, { nas });
  nas.control.fault({ match: { api: 'SYNO.API.Auth' }, action: 'json', value: { success: true, data: { is_portal_port: false } } });
  const answer = await bridge.signIn(ALICE, { url: nas.url });
  assert.ok('ok' in answer, answer.err);
  nas.control.clearLog();

  assert.equal(await bridge.err('api', apiArgs(NOTE, 3, 'list')), 'DSM error 119');
  const [entry] = logOf(nas, { path: '/webapi/entry.cgi' });
  assert.deepEqual(entry.query.map(([k]) => k), ['api', 'version', 'method']);
  assert.ok(entry.rawHeaders.some(([k, v]) => k.toLowerCase() === 'x-syno-token' && v === ''), JSON.stringify(entry.rawHeaders));
});

test('the envelope, not the HTTP status, decides', async (t) => {
  const { nas, bridge } = await signedIn(t);
  const cases = [
    [{ action: 'json', status: 500, value: { success: true, data: 1 } }, { ok: 1 }],
    [{ action: 'json', value: { success: true } }, { ok: null }],
    [{ action: 'json', value: { success: false } }, { err: 'DSM error null' }],
    [{ action: 'json', value: { success: 'true', data: 1 } }, { err: 'DSM error null' }],
    [{ action: 'json', value: [{ success: true, data: 1 }] }, { err: 'DSM error null' }],
    [{ action: 'json', status: 404, value: { success: false, error: { code: 102 } } }, { err: 'DSM error 102' }],
    [{ action: 'status', status: 500 }, null],
  ];
  for (const [fault, expected] of cases) {
    nas.control.fault({ match: { api: NOTE }, ...fault });
    const answer = await bridge.call('api', apiArgs(NOTE, 3, 'get', { object_id: 'note-first' }));
    const { id, ...rest } = answer;
    if (expected) assert.deepEqual(rest, expected, JSON.stringify(fault));
    else assert.equal(rest.ok?.title, 'First note', 'a real reply sent with status 500 still counts');
  }
});

test('api refuses other APIs and calls without a sign-in, before any traffic', async (t) => {
  const nas = await withNas(t, { config: { apiTableOverride: { 'SYNO.NoteStation.Tag': null } } });
  const bridge = bridgeFor(t, { nas });
  assert.equal(await bridge.err('api', apiArgs(NOTE, 3, 'list')), 'Not signed in');
  assert.equal(await bridge.err('api', apiArgs('SYNO.API.Auth', 7, 'logout')), 'only Note Station APIs are allowed');
  assert.equal(await bridge.err('api', apiArgs('syno.notestation.Note', 3, 'list')), 'only Note Station APIs are allowed');
  assert.equal(nas.log.length, 0);

  assert.ok('ok' in (await bridge.signIn(ALICE, { url: nas.url })));
  nas.control.clearLog();
  assert.equal(await bridge.err('api', apiArgs('SYNO.NoteStation.Tag', 1, 'list')), 'SYNO.NoteStation.Tag is not available on this NAS');
  assert.equal(await bridge.err('api', apiArgs('SYNO.API.Auth', 7, 'logout')), 'only Note Station APIs are allowed');
  assert.equal(nas.log.length, 0);

  // Switching accounts drops the connection at once, even with an old ticket.
  assert.equal(await bridge.ok('use_account', { url: nas.url, user: 'bob', ticket: 0 }), null);
  assert.equal(await bridge.err('api', apiArgs(NOTE, 3, 'list')), 'Not signed in');
  assert.equal(nas.log.length, 0);
});

test('a transport failure never shows the query, the sid or the token', async (t) => {
  const { nas, bridge } = await signedIn(t);
  const [session] = sessionsOf(nas);
  nas.control.fault({ match: { api: NOTE }, action: 'cut', times: null });
  const text = await bridge.err('api', apiArgs(NOTE, 3, 'get', { object_id: 'note-first' }));
  nas.control.clearFaults();
  assert.match(text, new RegExp(`^error sending request for url \\(${nas.url}/webapi/entry\\.cgi\\): connection`));
  for (const secret of ['?', '_sid', session.sid, session.synotoken, 'note-first']) assert.ok(!text.includes(secret), text);

  await nas.close();
  const refused = await bridge.err('api', apiArgs(NOTE, 3, 'get', { object_id: 'note-first' }));
  assert.match(refused, /^error sending request for url \(https:\/\/127\.0\.0\.1:\d+\/webapi\/entry\.cgi\): connection failed/);
  assert.ok(!refused.includes(session.sid) && !refused.includes('?'), refused);
  assertQuietStderr(bridge, [session.sid, session.synotoken, ALICE.pass]);
});

test('a hostile NAS gets an error text, never a crash or a hang', async (t) => {
  const { nas, bridge } = await signedIn(t);
  const get = apiArgs(NOTE, 3, 'get', { object_id: 'note-first' });

  nas.control.fault({ match: { api: NOTE }, action: 'body', body: '<html><body>Bad gateway</body></html>' });
  assert.match(await bridge.err('api', get), /^error decoding response body for url \(https:\/\/127\.0\.0\.1:\d+\/webapi\/entry\.cgi\): expected JSON/);

  nas.control.fault({ match: { api: NOTE }, action: 'body', contentType: 'application/json', body: '[[[[[[[[[[' .repeat(20000) });
  assert.match(await bridge.err('api', get), /^error decoding response body/);

  nas.control.fault({ match: { api: NOTE }, action: 'large', bytes: 50 * 1024 * 1024 });
  assert.match(await bridge.err('api', get), /^error decoding response body for url \(.*\): the reply is larger than 32 MiB$/);

  // The client is still good for the next call.
  assert.equal((await bridge.ok('api', get)).title, 'First note');
});

test('a reply over 32 MiB is given up while it arrives: the client hangs up long before the end', async (t) => {
  const { nas, bridge } = await signedIn(t);
  const get = apiArgs(NOTE, 3, 'get', { object_id: 'note-first' });
  const MiB = 1024 * 1024;
  // A gigabyte, written only as fast as the client takes it, with and without a length.
  for (const withLength of [true, false]) {
    nas.control.clearLog();
    nas.control.fault({ match: { api: NOTE }, action: 'large', streamed: true, bytes: 1024 * MiB, withLength });
    assert.match(await bridge.err('api', get), /^error decoding response body for url \(.*\): the reply is larger than 32 MiB$/);
    const [entry] = logOf(nas, { path: '/webapi/entry.cgi' });
    for (let i = 0; entry.reply.cutShort === undefined; i++) {
      assert.ok(i < 300, 'the connection of the large reply was never closed');
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(entry.reply.cutShort, true, `with length ${withLength}: the whole body went out`);
    // What reached the socket: the 32 MiB the client read and what the socket
    // buffers on both sides hold (a few MiB on loopback), never the gigabyte.
    assert.ok(entry.reply.handed < 96 * MiB, `with length ${withLength}: ${entry.reply.handed} bytes written before the client hung up`);
  }
  assert.equal((await bridge.ok('api', get)).title, 'First note');
});

test('a reply that drips past the time-out fails with "timed out" and holds up no other call', async (t) => {
  const { nas, bridge } = await signedIn(t);
  nas.control.fault({ match: { api: NOTE, method: 'list' }, action: 'drip', chunkBytes: 1, intervalMs: 400 });
  const started = Date.now();
  let dripDone = false;
  const dripping = bridge.call('api', apiArgs(NOTE, 3, 'list')).finally(() => { dripDone = true; });
  // Meanwhile another call of the same connection answers, while the drip still runs.
  const quick = await bridge.ok('api', apiArgs(NOTE, 3, 'get', { object_id: 'note-first' }));
  assert.equal(quick.title, 'First note');
  assert.equal(dripDone, false, 'the other call waited for the dripping one');

  // The list's body would take far longer than 30 s at a byte every 400 ms: only the time-out ends it.
  const answer = await dripping;
  const took = Date.now() - started;
  assert.match(answer.err ?? '', /^error sending request for url \(.*\/webapi\/entry\.cgi\): operation timed out/);
  assert.ok(took >= 29000, `timed out after ${took} ms, before the 30 s time-out`);
});
