// How long the test NAS takes from loading its code to listening with the demo
// data, against a bare Node.js HTTPS server with the same certificate, in the
// same run, interleaved. Both print their figure themselves.
//   node bench/test-nas-start.mjs [RUNS]
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv[2] ?? 15);
const certs = path.join(here, '..', 'tests', 'nas', 'certs');

const bare = `const t0 = performance.now();
const fs = require('node:fs');
const server = require('node:https').createServer({ key: fs.readFileSync(process.argv[1] + '/server.key'), cert: fs.readFileSync(process.argv[1] + '/server.pem') }, (q, r) => r.end());
server.listen(0, '127.0.0.1', () => { console.log(JSON.stringify({ startup_ms: performance.now() - t0 })); server.close(); });`;

function firstLine(args) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let buf = '';
    child.stdout.on('data', (c) => {
      buf += c;
      const nl = buf.indexOf('\n');
      if (nl >= 0) {
        child.kill();
        resolve(JSON.parse(buf.slice(0, nl)).startup_ms);
      }
    });
    child.on('error', reject);
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const nas = [];
const reference = [];
for (let i = 0; i < runs; i++) {
  nas.push(await firstLine([path.join(here, '..', 'tests', 'nas', 'server.js'), '--port', '0', '--seed', 'demo']));
  reference.push(await firstLine(['-e', bare, certs]));
}
console.log(`test NAS start: median ${median(nas).toFixed(1)} ms; bare HTTPS server: ${median(reference).toFixed(1)} ms; ratio ${(median(nas) / median(reference)).toFixed(2)}x (${runs} runs each)`);
