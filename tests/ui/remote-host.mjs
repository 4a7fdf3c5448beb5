// Another host for notes to refer to, on loopback: it answers every image with
// a one-pixel GIF and every style sheet with a rule, and keeps the paths it was
// asked for, in order. Shared by the interface tests and the window tests.
import http from 'node:http';

const GIF = Buffer.from('R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==', 'base64');

/** Every image path `trackedContent` refers to, sorted. */
export const IMAGES = ['/bg.gif', '/pixel.gif', '/poster.gif', '/rule.gif', '/set.gif', '/svg.gif'];
/** The style sheets it refers to: never to be fetched. */
export const SHEETS = ['/import.css', '/sheet.css'];

/** Starts the host; `hits` is the list of paths asked for (empty it with `hits.length = 0`). */
export async function startRemoteHost() {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(req.url);
    if (req.url.endsWith('.css')) res.writeHead(200, { 'content-type': 'text/css' }).end('body{color:red}');
    else res.writeHead(200, { 'content-type': 'image/gif' }).end(GIF);
  });
  // Connections count too: a connection opened ahead (a resource hint) asks for no path.
  const connections = { count: 0 };
  server.on('connection', () => { connections.count++; });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    hits,
    connections,
    close: () => new Promise((r) => server.close(r)),
  };
}

/**
 * A note body that shows images from `url` in every way a note can, and refers
 * to two style sheets there; `extra` goes at its end.
 * @param {string} url
 */
export function trackedContent(url, extra = '') {
  return `<p>Hello</p><img src="${url}/pixel.gif"><img srcset="${url}/set.gif 2x">`
    + `<div style="background-image:url('${url}/bg.gif');height:20px">x</div>`
    + `<video poster="${url}/poster.gif" width="20" height="20"></video>`
    + `<style>p { background: url(${url}/rule.gif) }</style>`
    + `<svg width="20" height="20"><image href="${url}/svg.gif" width="20" height="20"></image></svg>`
    + `<link rel="stylesheet" href="${url}/sheet.css"><style>@import url("${url}/import.css");</style>`
    + extra;
}
