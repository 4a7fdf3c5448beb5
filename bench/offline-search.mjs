// The search without the NAS over 10,000 notes kept in the offline copy:
// `cache_search` through qh-bridge, against the same call with no words (every
// entry read and decrypted, nothing matched) as the reference. Run inside the
// keyring session (the cache key lives in the keychain):
//   tests/keyring-session.sh node bench/offline-search.mjs [notes] [runs]
import { Bridge } from '../tests/connection/harness.mjs';

const count = Number(process.argv[2] ?? 10000);
const runs = Number(process.argv[3] ?? 5);
const bridge = new Bridge({});
try {
  await bridge.ok('use_account', { url: 'https://bench.example', user: 'bench', ticket: 1 });
  const para = (i) => `<p>Day ${i}: the ferry from the harbour left at nine; trams up to Alfama, lunch by the river, a long walk back through the gardens.</p>`;
  const ids = [];
  for (let i = 0; i < count; i++) {
    const id = `note-${i}`;
    ids.push(id);
    const content = Array.from({ length: 12 }, (_, k) => para(i * 12 + k)).join('') + (i % 500 === 0 ? '<p>needle marker</p>' : '');
    await bridge.ok('cache_put', { name: `note:${id}`, text: JSON.stringify({ object_id: id, title: `Note ${i}`, content, ver: 'v1', encrypt: false }) });
  }
  const time = async (words) => {
    const all = [];
    let answer;
    for (let r = 0; r < runs; r++) {
      const t0 = process.hrtime.bigint();
      answer = await bridge.ok('cache_search', { ids, words });
      all.push(Number(process.hrtime.bigint() - t0) / 1e6);
    }
    all.sort((a, b) => a - b);
    return { median: all[Math.floor(all.length / 2)], answer };
  };
  // Interleaved, so a busy moment of the machine weighs on both.
  const ref = await time([]);
  const search = await time(['needle', 'marker']);
  const ref2 = await time([]);
  const reference = Math.min(ref.median, ref2.median);
  console.log(`entries: ${count} (${Math.round(JSON.stringify(ids).length)} bytes of ids), runs: ${runs}`);
  console.log(`search "needle marker": median ${search.median.toFixed(1)} ms, ${search.answer.matches.length} matches, ${search.answer.searched} searched`);
  console.log(`reference (decrypt and read every entry, no words): median ${reference.toFixed(1)} ms`);
  console.log(`ratio search / reference: ${(search.median / reference).toFixed(2)}`);
} finally {
  await bridge.close();
}
