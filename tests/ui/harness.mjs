// Interface tests in Debian's Chromium: ui/ is served from a local server with
// the command bridge replaced by a stand-in that each test programs.
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, '../../ui');
const standIn = path.join(here, 'bridge-standin.js');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

// Serves ui/ on 127.0.0.1, with bridge.js swapped for the stand-in.
export async function serveUi() {
  const server = http.createServer(async (req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const rel = urlPath === '/' ? 'index.html' : urlPath.slice(1);
    const file = rel === 'bridge.js' ? standIn : path.join(uiDir, rel);
    if (!file.startsWith(uiDir) && file !== standIn) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end('Not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: [
      '--no-sandbox', '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// Opens the interface with `handlers` answering bridge calls: an object from
// command name to a function (args) => value, run in the page. A missing name rejects
// like the native side does for unknown commands; a handler that throws a string rejects with it.
export async function openUi(browser, baseUrl, { handlers = {}, version = '1.1.4' } = {}) {
  const page = await browser.newPage();
  const source = Object.entries(handlers).map(([name, fn]) => `${JSON.stringify(name)}: ${fn.toString()}`).join(',\n');
  await page.addInitScript(`window.__qhStandIn = { version: ${JSON.stringify(version)}, calls: [], handlers: {${source}} };`);
  await page.goto(baseUrl);
  return page;
}
