'use strict';
// The shared fixture of raw requests (tests/hosts/requests/*.http and expected.jsonl), framed as
// the command-line tool frames them: request line, header lines (continuations joined), then a
// body by chunked coding or Content-Length.
const fs = require('node:fs');
const path = require('node:path');

const DIR = path.join(__dirname, '..', '..', '..', 'tests', 'hosts', 'requests');

function lineAt(raw, pos) {
  const nl = raw.indexOf(0x0a, pos);
  const end = nl < 0 ? raw.length : nl;
  const text = raw.subarray(pos, end > pos && raw[end - 1] === 0x0d ? end - 1 : end);
  return { text, next: nl < 0 ? raw.length : nl + 1 };
}

const trim = (b) => Buffer.from(b.toString('latin1').trim(), 'latin1');

function dechunk(raw, pos, headers) {
  const parts = [];
  for (;;) {
    const { text, next } = lineAt(raw, pos);
    const size = parseInt(text.toString('latin1'), 16);
    pos = next;
    if (!(size > 0)) break;
    parts.push(raw.subarray(pos, pos + size));
    pos = lineAt(raw, pos + size).next;
  }
  for (;;) {
    const { text, next } = lineAt(raw, pos);
    pos = next;
    if (text.length === 0) break;
    const colon = text.indexOf(0x3a);
    headers.push([trim(text.subarray(0, colon)), trim(text.subarray(colon + 1))]);
  }
  return Buffer.concat(parts);
}

/** { method, target, headers: [[name, value] as Buffers], body } of one raw request. */
function frame(raw) {
  let { text: line, next: pos } = lineAt(raw, 0);
  const words = line.toString('latin1').split(' ');
  const headers = [];
  for (;;) {
    const { text, next } = lineAt(raw, pos);
    pos = next;
    if (text.length === 0) break;
    if ((text[0] === 0x20 || text[0] === 0x09) && headers.length > 0) {
      const last = headers[headers.length - 1];
      last[1] = Buffer.concat([last[1], Buffer.from(' '), trim(text)]);
      continue;
    }
    const colon = text.indexOf(0x3a);
    headers.push([trim(text.subarray(0, colon)), trim(text.subarray(colon + 1))]);
  }
  const value = (name) => headers.filter(([n]) => n.toString('latin1').toLowerCase() === name).map(([, v]) => v.toString('latin1').toLowerCase());
  let body;
  const codings = value('transfer-encoding').join(',').split(',');
  if (codings[codings.length - 1].trim() === 'chunked') {
    body = dechunk(raw, pos, headers);
  } else if (value('content-length').length > 0) {
    body = raw.subarray(pos, pos + Number(value('content-length')[0]));
  } else {
    body = raw.subarray(pos);
  }
  return { method: Buffer.from(words[0], 'latin1'), target: Buffer.from(words[1], 'latin1'), headers, body };
}

/** Every fixture request: { name, raw, request, expected }. */
function fixture() {
  const expected = new Map(fs.readFileSync(path.join(DIR, 'expected.jsonl'), 'utf8').trim().split('\n').map((l) => {
    const e = JSON.parse(l);
    return [e.request, e];
  }));
  return fs.readdirSync(DIR).filter((n) => n.endsWith('.http')).sort().map((name) => {
    const raw = fs.readFileSync(path.join(DIR, name));
    return { name, raw, request: frame(raw), expected: expected.get(name) };
  });
}

module.exports = { fixture, frame };
