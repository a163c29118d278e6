'use strict';
// The shared fixture of raw requests, replayed through this package: once straight through the
// addon (the parts as the command-line tool frames them), once as bytes on a socket to a real
// http server behind the middleware, where Node's own parser frames them.
const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const tessaryn = require('..');
const { listen, settle } = require('./support/http');
const { fixture } = require('./support/raw_http');

const TYPE_NAMES = Object.fromEntries(Object.entries(tessaryn.InputType).map(([k, v]) => [v, k.toLowerCase().replace(/(^|_)([a-z])/g, (_, __, c) => c.toUpperCase())]));
const CASES = fixture();

function observed(reading) {
  return {
    findings: reading.findings.map((f) => [f.label, f.rule, TYPE_NAMES[f.inputType], f.score, f.ids]),
    ambiguous: reading.reasons.length > 0 ? reading.reasons.join('; ') : null,
    truncated: reading.limits,
  };
}

function wanted(e) {
  return { findings: e.findings, ambiguous: e.ambiguous, truncated: e.truncated };
}

test('the shared fixture through the addon gives the expected findings, ambiguities and limits', () => {
  assert.ok(CASES.length >= 20);
  for (const c of CASES) {
    assert.ok(c.expected, `${c.name} has an expected line`);
    const r = c.request;
    const reading = tessaryn.evaluateRequest({ method: r.method, url: r.target, headers: r.headers.flat(), body: r.body });
    try {
      assert.deepEqual(observed(reading), wanted(c.expected), c.name);
    } finally {
      reading.free();
    }
  }
});

// One raw request on its own connection; resolves to the status code of the answer (0 when the
// server closed without one). The connection stays open until the answer is complete: a client
// that half-closes early is a client that went away.
function send(port, raw) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let answer = Buffer.alloc(0);
    const status = () => Number((answer.toString('latin1').match(/^HTTP\/1\.1 (\d{3})/) || [0, 0])[1]);
    socket.on('data', (d) => {
      answer = Buffer.concat([answer, d]);
      const head = answer.indexOf('\r\n\r\n');
      const length = head < 0 ? null : answer.toString('latin1', 0, head).match(/\r\ncontent-length: *(\d+)/i);
      if (length && answer.length >= head + 4 + Number(length[1])) {
        socket.destroy();
        resolve(status());
      }
    });
    socket.on('error', reject);
    socket.on('close', () => resolve(status()));
    socket.write(raw);
  });
}

// Answers 403 for an attack, 413 past a limit, 400 for an ambiguous request; Node's own parser
// refuses some framings itself with 400 before any handler runs.
function blockStatus(e) {
  if (e.findings.some((f) => f[3] >= 90)) return 403;
  if (e.truncated.length > 0) return 413;
  if (e.ambiguous !== null) return 400;
  return 200;
}

test('the shared fixture on a real server: the middleware sees what the addon sees, block mode refuses what it must', async (t) => {
  let events = [];
  let seen = null;
  const app = async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    seen = Buffer.concat(chunks);
    res.end('ok');
  };
  const monitor = await listen(tessaryn.wrapHandler(app, { mode: 'monitor', log: false, onEvent: (e) => events.push(e) }));
  const block = await listen(tessaryn.wrapHandler(app, { mode: 'block', log: false }));
  t.after(monitor.close);
  t.after(block.close);
  const port = (s) => Number(new URL(s.base).port);
  const refusedByNode = [];
  for (const c of CASES) {
    events = [];
    seen = null;
    const status = await send(port(monitor), c.raw);
    if (status === 400 && events.length === 0) {
      refusedByNode.push(c.name);
      assert.equal(await send(port(block), c.raw), 400, c.name);
      continue;
    }
    assert.equal(status, 200, c.name);
    assert.deepEqual(seen, c.request.body, `${c.name}: the application got the whole body`);
    await settle();
    // One record for a request with anything to say, none for a clean one.
    assert.ok(events.length <= 1, c.name);
    const record = events[0] ?? { findings: [] };
    assert.deepEqual(record.findings.map((f) => [f.label, f.rule, f.score, f.ids]), c.expected.findings.map(([label, rule, , score, ids]) => [label, rule, score, ids]), c.name);
    assert.deepEqual([record.ambiguous?.length ? record.ambiguous.join('; ') : null, record.limits ?? []], [c.expected.ambiguous, c.expected.truncated], c.name);
    assert.equal(await send(port(block), c.raw), blockStatus(c.expected), `${c.name} in block mode`);
  }
  // Node's parser answers these 400 itself before any handler runs (both framings at once, a
  // method it does not know): nothing reaches an application, so nothing needs judging.
  assert.deepEqual(refusedByNode, ['content_length_and_transfer_encoding.http', 'method_tampering.http']);
});
