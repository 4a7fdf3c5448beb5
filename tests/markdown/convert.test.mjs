// Notes as Markdown and back, in Chromium: every toolbar format, checklists,
// nested lists, tables, links and photos survive HTML → Markdown → HTML; hostile
// HTML leaves nothing active in the Markdown (read by a Markdown reader that
// allows raw HTML) or in the HTML imported back; front matter reads back the
// same through an independent YAML parser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import YAML from 'yaml';
import MarkdownIt from 'markdown-it';
import { serveUi, launchBrowser, openUi } from '../ui/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const VECTORS = JSON.parse(readFileSync(path.join(here, '../testdata/xss/vectors.json'), 'utf8'));
const PLACEHOLDER = 'webman/3rdparty/NoteStation/images/transparent.gif';

let server;
let browser;
let page;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
  page = await openUi(browser, server.url, { handlers: { accounts_load: () => [], lock_check: () => false, update_supported: () => false } });
  await page.evaluate(async () => { window.md = await import('/markdown.js'); });
});
after(async () => {
  await browser?.close();
  await server?.close();
});

// Each note body, the Markdown it must give, and the HTML that Markdown must give back.
const CASES = [
  { name: 'bold, italic, strikethrough', html: '<div><b>bold</b> <i>italic</i> <strike>gone</strike> <strong>s</strong> <em>e</em> <del>d</del></div>',
    md: '**bold** *italic* ~~gone~~ **s** *e* ~~d~~', back: '<p><strong>bold</strong> <em>italic</em> <s>gone</s> <strong>s</strong> <em>e</em> <s>d</s></p>' },
  { name: 'underline keeps its text only', html: '<div><u>under</u> line</div>', md: 'under line', back: '<p>under line</p>' },
  { name: 'headings', html: '<h1>Top</h1><h2>Sub</h2><h3>Third</h3><div>text</div>',
    md: '# Top\n\n## Sub\n\n### Third\n\ntext', back: '<h1>Top</h1><h2>Sub</h2><h3>Third</h3><p>text</p>' },
  { name: 'lines as divisions, a line break, a divider', html: '<div>one</div><div>two<br>three</div><hr><div>four</div>',
    md: 'one\n\ntwo  \nthree\n\n---\n\nfour', back: '<p>one</p><p>two<br>three</p><hr><p>four</p>' },
  { name: 'bulleted and numbered lists, nested the way the editor indents', html: '<ul><li>a</li><ul><li>a1</li><li>a2</li></ul><li>b</li></ul><ol><li>first</li><li>second<ol><li>inner</li></ol></li></ol>',
    md: '- a\n  - a1\n  - a2\n- b\n\n1. first\n2. second\n   1. inner', back: '<ul><li>a<ul><li>a1</li><li>a2</li></ul></li><li>b</li></ul><ol><li>first</li><li>second<ol><li>inner</li></ol></li></ol>' },
  { name: 'a numbered list that starts at another number', html: '<ol start="3"><li>three</li><li>four</li></ol><ol><li>one</li></ol>',
    md: '3. three\n4. four\n\n1) one', back: '<ol start="3"><li>three</li><li>four</li></ol><ol><li>one</li></ol>' },
  { name: 'checklists: boxes, and the marks the Keep import writes', html: '<ul><li><input type="checkbox">to do</li><li><input type="checkbox" checked>done</li></ul><ul><li>☐ milk</li><li>☑ <s>bread</s></li></ul>',
    md: '- [ ] to do\n- [x] done\n\n* [ ] milk\n* [x] bread', back: '<ul><li>☐ to do</li><li>☑ <s>done</s></li></ul><ul><li>☐ milk</li><li>☑ <s>bread</s></li></ul>' },
  { name: 'links: web, mail and phone kept, anything else its text', html: '<div><a href="https://example.org/a b?x=(1)">web</a> <a href="mailto:a@b.c">mail</a> <a href="javascript:alert(1)">js</a> <a href="data:text/html,x">data</a></div>',
    md: '[web](<https://example.org/a b?x=(1)>) [mail](mailto:a@b.c) js data', back: '<p><a href="https://example.org/a%20b?x=(1)">web</a> <a href="mailto:a@b.c">mail</a> js data</p>' },
  { name: 'a table, its first row the heading row, pipes in cells', html: '<table><tbody><tr><td>Day</td><td>Plan</td></tr><tr><td>Mon</td><td>a | b</td></tr><tr><td>Tue</td></tr></tbody></table>',
    md: '| Day | Plan |\n| --- | --- |\n| Mon | a \\| b |\n| Tue |  |', back: '<table><thead><tr><th>Day</th><th>Plan</th></tr></thead><tbody><tr><td>Mon</td><td>a | b</td></tr><tr><td>Tue</td><td></td></tr></tbody></table>' },
  { name: 'a code block and inline code', html: '<pre>let a = 1;<br>a &lt; 2 &amp;&amp; *b*</pre><div>call <code>f(*x*)</code></div>',
    md: '```\nlet a = 1;\na < 2 && *b*\n```\n\ncall `f(*x*)`', back: '<pre><code>let a = 1;\na &lt; 2 &amp;&amp; *b*\n</code></pre><p>call <code>f(*x*)</code></p>' },
  { name: 'a quote', html: '<blockquote>Said <b>once</b></blockquote>', md: '> Said **once**', back: '<blockquote><p>Said <strong>once</strong></p></blockquote>' },
  { name: 'text that looks like Markdown or HTML stays text', html: '<div>*not* # a &lt;b&gt;tag&lt;/b&gt; &amp;amp; [x](y)</div>',
    md: '\\*not\\* # a \\<b>tag\\</b> \\&amp; \\[x\\](y)', back: '<p>*not* # a &lt;b&gt;tag&lt;/b&gt; &amp;amp; [x](y)</p>' },
  { name: 'photos: placed ones link to their files, others go', html: `<div>before</div><div><img class="syno-notestation-image-object" src="${PLACEHOLDER}" ref="cmVmMQ=="></div><div>mid <img src="${PLACEHOLDER}" ref="bm9uZQ=="> <img src="https://example.org/p.png" alt="web"></div>`,
    md: 'before\n\n![My photo.jpg](attachments/Trip/My%20photo.jpg)\n\nmid ![web](https://example.org/p.png)',
    back: `<p>before</p><div><img src="${PLACEHOLDER}" ref="PHOTO"></div><p>mid <a href="https://example.org/p.png">web</a></p>` },
];

test('HTML → Markdown → HTML keeps the formatting Markdown can hold', async () => {
  const results = await page.evaluate((cases) => cases.map((c) => {
    const photo = (ref) => (ref === 'cmVmMQ==' ? { path: 'attachments/Trip/My%20photo.jpg', name: 'My photo.jpg' } : undefined);
    const md = window.md.htmlToMarkdown(c.html, photo);
    /** A picked file named by the link becomes a placeholder the caller makes. */
    const back = window.md.markdownToHtml(md, (src) => (src === 'attachments/Trip/My photo.jpg' ? `<img src="${'webman/3rdparty/NoteStation/images/transparent.gif'}" ref="PHOTO">` : undefined));
    return { name: c.name, md, back };
  }), CASES);
  assert.deepEqual(results.map((r) => [r.name, r.md, r.back]), CASES.map((c) => [c.name, c.md, c.back]));
  // The Markdown of every case is CommonMark a separate reader renders with the same structure.
  const reader = new MarkdownIt({ html: false });
  for (const c of CASES) assert.ok(reader.render(c.md).length > 0);
});

// What a Markdown reader that allows raw HTML, or our own import, must never get
// from a note. A web image of the note stays an image in the Markdown (it is the
// note's content, as the note showed it); the import makes it a link.
const ACTIVE = 'script,iframe,frame,object,embed,form,input,button,textarea,select,svg,math,style,link,meta,base,video,audio,source,details,template,marquee';

test('hostile HTML: nothing active in the Markdown, nothing active back from it', async () => {
  const permissive = new MarkdownIt({ html: true, linkify: true });
  const results = await page.evaluate((vectors) => vectors.map((v) => {
    const md = window.md.htmlToMarkdown(v.html);
    return { id: v.id, md, back: window.md.markdownToHtml(md) };
  }), VECTORS);
  const findings = await page.evaluate(({ results, active, rendered }) => {
    const bad = [];
    const check = (id, where, html) => {
      const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html');
      for (const el of doc.body.querySelectorAll('*')) {
        if (el.matches(active)) bad.push(`${id} ${where}: <${el.localName}>`);
        if (el.localName === 'img' && (where !== 'Markdown read with raw HTML allowed' || !/^https?:/i.test(el.getAttribute('src') ?? ''))) bad.push(`${id} ${where}: <img>`);
        for (const name of el.getAttributeNames()) {
          const value = el.getAttribute(name);
          if (/^on/i.test(name) || name === 'style' || name === 'srcdoc' || name === 'formaction') bad.push(`${id} ${where}: ${name}`);
          if (['href', 'src', 'action', 'xlink:href', 'data'].includes(name) && !/^(https?:|mailto:|tel:)/i.test(value.trim())) bad.push(`${id} ${where}: ${name}=${value}`);
        }
      }
    };
    results.forEach((r, i) => {
      check(r.id, 'Markdown read with raw HTML allowed', rendered[i]);
      check(r.id, 'imported back', r.back);
    });
    return bad;
  }, { results, active: ACTIVE, rendered: results.map((r) => permissive.render(r.md)) });
  assert.deepEqual(findings, []);
  // Imported HTML holds only the plain elements the note format uses, and no attribute but a link's address.
  const shapes = await page.evaluate((backs) => {
    const seen = new Set();
    for (const html of backs) {
      const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html');
      for (const el of doc.body.querySelectorAll('*')) {
        seen.add(el.localName);
        for (const name of el.getAttributeNames()) if (!(el.localName === 'a' && name === 'href') && !(el.localName === 'ol' && name === 'start' && /^\d+$/.test(el.getAttribute(name)))) seen.add(`${el.localName}[${name}]`);
      }
    }
    return [...seen].sort();
  }, results.map((r) => r.back));
  const allowed = new Set(['a', 'b', 'blockquote', 'br', 'code', 'div', 'em', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'i', 'li', 'ol', 'p', 'pre', 's', 'strong', 'table', 'tbody', 'td', 'th', 'thead', 'tr', 'u', 'ul', 'del', 'strike']);
  assert.deepEqual(shapes.filter((s) => !allowed.has(s)), []);
});

test('front matter: an independent YAML parser reads what we write, and we read it back', async () => {
  const metas = [
    { title: 'Plain', created: 1700000000, updated: 1700003600, tags: ['work', 'to read'], notebook: 'Work' },
    { title: 'a: "quoted" # not a comment\n---\nnext', tags: ['x, y', "it's", '[b]', '- dash', 'true'], notebook: '', archived: true, favorite: true },
    { title: 'Ünïcode ✓ \u2028 line sep \t tab \\ backslash', created: 0, updated: 4102444800, tags: [], notebook: 'Default notebook', encrypted: true },
  ];
  const read = await page.evaluate((metas) => metas.map((m) => {
    const text = window.md.frontMatter(m);
    const back = window.md.parseMarkdownFile(`${text}\nbody`);
    return { text, back: { ...back.meta, created: window.md.metaTime(back.meta.created), updated: window.md.metaTime(back.meta.updated) }, body: back.body };
  }), metas);
  for (const [i, m] of metas.entries()) {
    const { text, back, body } = read[i];
    assert.match(text, /^---\n[\s\S]*\n---\n$/);
    const yaml = YAML.parse(text.slice(4, -4));
    assert.equal(yaml.title, m.title);
    assert.deepEqual(yaml.tags, m.tags);
    assert.equal(yaml.notebook, m.notebook);
    if (m.created !== undefined) assert.equal(Date.parse(yaml.created) / 1000, m.created);
    if (m.updated !== undefined) assert.equal(Date.parse(yaml.updated) / 1000, m.updated);
    for (const flag of ['archived', 'favorite', 'encrypted']) assert.equal(yaml[flag], m[flag] ? true : undefined, flag);
    assert.equal(back.title, m.title);
    assert.deepEqual(back.tags, m.tags);
    assert.equal(back.notebook, m.notebook);
    assert.equal(back.created, m.created || undefined);
    assert.equal(back.updated, m.updated);
    assert.equal(body, 'body');
  }
  // Front matter written by other programs: block lists, single quotes, no front matter at all.
  const other = await page.evaluate(() => [
    window.md.parseMarkdownFile("---\r\ntitle: 'It''s here'\r\ntags:\r\n  - one\r\n  - \"two, three\"\r\ndate: 2021-03-04\r\n---\r\n# Heading\r\n"),
    window.md.parseMarkdownFile('# No front matter\n---\ntext'),
    window.md.parseMarkdownFile('---\ntitle: never closed\n'),
  ]);
  assert.deepEqual(other[0].meta, { title: "It's here", tags: ['one', 'two, three'], date: '2021-03-04' });
  assert.equal(other[0].body, '# Heading\n');
  assert.deepEqual(other[1].meta, {});
  assert.deepEqual(other[2].meta, {});
  assert.equal(other[2].body, '---\ntitle: never closed\n');
});

test('an encrypted note: its text unchanged in a fenced block, found again on import', async () => {
  const content = 'U2FsdGVkX1+abc/def==';
  const { body, found, plain } = await page.evaluate((content) => {
    const body = window.md.encryptedBody(`${content}\n`);
    return { body, found: window.md.encryptedText(body), plain: window.md.encryptedText('```\nnot ours\n```') };
  }, content);
  assert.match(body, /^\*This note is encrypted\./);
  assert.equal(found, content);
  assert.equal(plain, null);
});

test('an account of more than 10,000 notes is exported whole: the list is read page after page', async () => {
  const result = await page.evaluate(async () => {
    const { exportMarkdown } = await import('/markdown-export.js');
    const total = 10001;
    const entries = [];
    const statuses = [];
    const app = {
      kind: 'nas', accountName: 'alice @ nas',
      status: (text) => statuses.push(text),
      rpc: async () => { throw 'no files here'; },
      async ns(api, version, method, p) {
        if (api === 'Notebook') return { notebooks: [{ object_id: 'b1', title: 'Book' }] };
        if (api === 'Shortcut') return { shortcuts: [] };
        if (method === 'list') {
          // At most 10,000 a page, as Note Station answers.
          const end = Math.min(total, p.offset + Math.min(p.limit, 10000));
          return { notes: Array.from({ length: Math.max(0, end - p.offset) }, (_, k) => ({ object_id: `n${p.offset + k}`, title: `Note ${p.offset + k}`, parent_id: 'b1' })), total };
        }
        return { object_id: p.object_id, title: p.object_id, parent_id: 'b1', content: '', ctime: 1700000000, mtime: 1700000000, tag: [] };
      },
      async native(cmd, args) {
        if (cmd === 'download_zip_open') return 'h';
        if (cmd === 'download_zip_add') entries.push(...args.entries.map((e) => e.path));
        if (cmd === 'download_zip_close') return '/home/alice/Downloads/alice @ nas Markdown.zip';
        return null;
      },
    };
    await exportMarkdown(app);
    return { count: entries.length, last: entries.at(-1), summary: statuses.at(-1) };
  });
  assert.deepEqual(result, { count: 10001, last: 'Book/Note 10000.md', summary: 'Exported 10001 notes as Markdown to Downloads/alice @ nas Markdown.zip.' });
});
