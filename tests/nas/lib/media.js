'use strict';
// Small but real image and document files for the seed data, made in code so
// that nothing binary has to be kept in the repository: baseline JPEG (every
// 8x8 block one flat colour, so only DC coefficients are coded), PNG and PDF.

const zlib = require('node:zlib');

// ---------- PNG ----------

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

// pixel(x, y) -> [r, g, b]
function png(width, height, pixel) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  let o = 0;
  for (let y = 0; y < height; y++) {
    raw[o++] = 0;
    for (let x = 0; x < width; x++) {
      const [r, g, b] = pixel(x, y);
      raw[o++] = r; raw[o++] = g; raw[o++] = b;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; ihdr[9] = 2; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', ihdr),
    pngChunk('IDAT', zlib.deflateSync(raw)),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

// ---------- JPEG (baseline, DC only) ----------

const DC_LUM = { bits: [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], vals: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11] };
const DC_CHR = { bits: [0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], vals: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11] };
// Only end-of-block is ever coded; a second symbol keeps the table ordinary.
const AC_MIN = { bits: [1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], vals: [0x00, 0x01] };

function huffCodes(table) {
  const codes = {};
  let code = 0;
  let k = 0;
  for (let len = 1; len <= 16; len++) {
    for (let i = 0; i < table.bits[len - 1]; i++) {
      codes[table.vals[k++]] = { code, len };
      code++;
    }
    code <<= 1;
  }
  return codes;
}

class BitWriter {
  constructor() { this.bytes = []; this.acc = 0; this.n = 0; }
  put(value, len) {
    for (let i = len - 1; i >= 0; i--) {
      this.acc = (this.acc << 1) | ((value >> i) & 1);
      if (++this.n === 8) this.flushByte();
    }
  }
  flushByte() {
    this.bytes.push(this.acc);
    if (this.acc === 0xff) this.bytes.push(0x00);
    this.acc = 0; this.n = 0;
  }
  finish() {
    while (this.n !== 0) this.put(1, 1);
    return Buffer.from(this.bytes);
  }
}

function segment(marker, body) {
  const head = Buffer.from([0xff, marker, 0, 0]);
  head.writeUInt16BE(body.length + 2, 2);
  return Buffer.concat([head, body]);
}

function dhtBody(cls, id, table) {
  return Buffer.from([(cls << 4) | id, ...table.bits, ...table.vals]);
}

// width and height are multiples of 8; pixel(x, y) -> [r, g, b]
function jpeg(width, height, pixel) {
  const QUANT = 8;
  const dcCodes = [huffCodes(DC_LUM), huffCodes(DC_CHR), huffCodes(DC_CHR)];
  const acCodes = [huffCodes(AC_MIN), huffCodes(AC_MIN), huffCodes(AC_MIN)];
  const w = new BitWriter();
  const prev = [0, 0, 0];
  for (let by = 0; by < height; by += 8) {
    for (let bx = 0; bx < width; bx += 8) {
      const sum = [0, 0, 0];
      for (let y = 0; y < 8; y++) {
        for (let x = 0; x < 8; x++) {
          const [r, g, b] = pixel(bx + x, by + y);
          sum[0] += 0.299 * r + 0.587 * g + 0.114 * b;
          sum[1] += -0.168736 * r - 0.331264 * g + 0.5 * b + 128;
          sum[2] += 0.5 * r - 0.418688 * g - 0.081312 * b + 128;
        }
      }
      for (let c = 0; c < 3; c++) {
        // DC of a flat block is 8 * (value - 128); quantised by 8.
        const dc = Math.max(-1023, Math.min(1023, Math.round((8 * (sum[c] / 64 - 128)) / QUANT)));
        const diff = dc - prev[c];
        prev[c] = dc;
        const mag = Math.abs(diff);
        const cat = mag === 0 ? 0 : 32 - Math.clz32(mag);
        const hc = dcCodes[c][cat];
        w.put(hc.code, hc.len);
        if (cat) w.put(diff >= 0 ? diff : diff + (1 << cat) - 1, cat);
        const eob = acCodes[c][0x00];
        w.put(eob.code, eob.len);
      }
    }
  }
  const scan = w.finish();
  const sof = Buffer.from([8, height >> 8, height & 0xff, width >> 8, width & 0xff, 3,
    1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1]);
  const sos = Buffer.from([3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0]);
  return Buffer.concat([
    Buffer.from([0xff, 0xd8]),
    segment(0xe0, Buffer.from([0x4a, 0x46, 0x49, 0x46, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0])),
    segment(0xdb, Buffer.concat([Buffer.from([0x00]), Buffer.alloc(64, QUANT), Buffer.from([0x01]), Buffer.alloc(64, QUANT)])),
    segment(0xc0, sof),
    segment(0xc4, Buffer.concat([dhtBody(0, 0, DC_LUM), dhtBody(1, 0, AC_MIN), dhtBody(0, 1, DC_CHR), dhtBody(1, 1, AC_MIN)])),
    segment(0xda, sos),
    scan,
    Buffer.from([0xff, 0xd9]),
  ]);
}

// ---------- PDF ----------

function pdf(text) {
  const safe = String(text).replace(/[\\()]/g, (c) => '\\' + c);
  const stream = `BT /F1 18 Tf 72 720 Td (${safe}) Tj ET`;
  const objs = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let out = '%PDF-1.4\n';
  const offsets = [];
  objs.forEach((o, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n`;
  for (const off of offsets) out += `${String(off).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

// ---------- pictures ----------

function mix(a, b, t) {
  return a.map((v, i) => Math.round(v + (b[i] - v) * t));
}

// A sky-to-sand gradient with a sun, scaled to any size.
function harbour(width, height) {
  return (x, y) => {
    const base = mix([42, 111, 151], [244, 162, 97], y / height);
    const dx = x - width / 2, dy = y - height / 2;
    return dx * dx + dy * dy < (height / 4) ** 2 ? [255, 255, 255] : base;
  };
}

function garden(width, height) {
  return (x, y) => {
    const inBox = x > width / 6 && x < (width * 5) / 6 && y > height / 4 && y < (height * 3) / 4;
    return inBox ? [188, 108, 37] : mix([96, 108, 56], [254, 250, 224], x / width);
  };
}

function diagram(width, height) {
  return (x, y) => {
    const edge = x < width / 10 || x > (width * 9) / 10 || y < height / 6 || y > (height * 5) / 6;
    return edge ? [142, 202, 230] : [2, 48, 71];
  };
}

// Reduced image served for uploaded pictures, whose pixels the NAS cannot
// scale without an image library: a fixed 16x16 violet PNG.
const FIXED_THUMB = png(16, 16, () => [123, 44, 191]);

module.exports = { png, jpeg, pdf, crc32, harbour, garden, diagram, FIXED_THUMB };
