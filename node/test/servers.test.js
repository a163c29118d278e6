'use strict';
// The middleware in front of real servers on loopback: an Express application and a plain http
// handler, driven by real HTTP requests.
const test = require('node:test');
const assert = require('node:assert/strict');
const express = require('express');
const tessaryn = require('..');
const { listen, request, settle } = require('./support/http');
const { SQLI, ORDINARY, ATTACKS } = require('./support/cases');

function readStream(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// What the application saw: its parsed body, or the raw bytes it read itself.
async function echo(req) {
  if (req.body !== undefined) return { body: req.body };
  const raw = await readStream(req);
  return { raw: raw.toString('latin1') };
}

// The JSON document the application received, parsed by Express or read raw by the http handler.
function jsonSeen(response) {
  return response.json.body ?? JSON.parse(Buffer.from(response.json.raw, 'latin1').toString('utf8'));
}

function expressApp(options) {
  const app = express();
  const guard = tessaryn.middleware(options);
  app.use(guard);
  app.use(express.json({ limit: '1mb' }));
  app.use(express.urlencoded({ extended: false }));
  app.all('/echo', async (req, res) => res.json(await echo(req)));
  app.get('/health', (req, res) => res.json({ ok: true }));
  return { handler: app, guard };
}

function httpApp(options) {
  const handler = tessaryn.wrapHandler(async (req, res) => {
    const body = JSON.stringify(await echo(req));
    res.setHeader('content-type', 'application/json');
    res.end(body);
  }, options);
  return { handler, guard: handler };
}

const SERVERS = [
  ['Express', expressApp],
  ['http', httpApp],
];

for (const [kind, make] of SERVERS) {
  test(`${kind}: block mode passes ordinary requests whole and stops attacks`, async (t) => {
    const events = [];
    const { handler, guard } = make({ mode: 'block', log: (line) => events.push(JSON.parse(line)), exclude: { paths: ['/health'] } });
    const server = await listen(handler);
    t.after(server.close);

    for (const c of ORDINARY) {
      const r = await request(server.base, c.path, c.init);
      assert.equal(r.status, 200, `${c.name}: ${r.text}`);
      if (c.init.body !== undefined) {
        assert.ok(r.json.body !== undefined || r.json.raw.length > 0, `${c.name}: the application saw the body`);
      }
    }
    // Every byte of the body reaches the application.
    const ordinary = await request(server.base, '/echo', ORDINARY[1].init);
    assert.deepEqual(jsonSeen(ordinary), JSON.parse(ORDINARY[1].init.body));
    const upload = await request(server.base, '/echo', ORDINARY[3].init);
    assert.match(upload.json.raw, /filename="photo\.png"[\s\S]*PNG\.\.\./);
    await settle();
    assert.deepEqual(events.filter((e) => e.action === 'blocked'), []);

    for (const c of ATTACKS) {
      const r = await request(server.base, c.path, c.init);
      assert.equal(r.status, 403, `${c.name}: ${r.text}`);
      assert.equal(r.headers.get('content-type'), 'application/json');
      assert.match(r.json.requestId, /^[0-9a-f]{22}$/);
      assert.equal(r.headers.get('x-request-id'), r.json.requestId);
      await settle();
      const record = events.find((e) => e.requestId === r.json.requestId);
      assert.ok(record.findings.some((f) => f.label === c.label && f.rule === c.rule && f.ids.length > 0), `${c.name}: ${JSON.stringify(record)}`);
      assert.deepEqual([record.event, record.action, record.status, record.mode], ['request', 'blocked', 403, 'block']);
      assert.equal(record.method, c.init.method ?? 'GET');
      assert.equal(record.path, c.path.split('?')[0]);
      assert.equal(record.client, '127.0.0.1');
      assert.equal(record.libraryVersion, tessaryn.version);
      assert.ok(!Number.isNaN(Date.parse(record.time)));
    }
    // Excluded paths are not checked at all.
    assert.equal((await request(server.base, `/health?q=${encodeURIComponent(SQLI)}`)).status, 200);

    const counters = guard.counters();
    assert.equal(counters.blocked, ATTACKS.length);
    assert.equal(counters.requests, ORDINARY.length + 2 + ATTACKS.length);
    assert.ok(counters.rules['sql-injection'] >= 3);
    assert.ok(counters.rules['unsafe-file-upload'] >= 1);
    assert.ok(counters.rules['prototype-pollution'] >= 1);
  });

  test(`${kind}: monitor mode lets attacks through and reports them as JSON lines without values`, async (t) => {
    const lines = [];
    const { handler, guard } = make({ mode: 'monitor', log: (line) => lines.push(line) });
    const server = await listen(handler);
    t.after(server.close);
    const secret = "s3cr3t' OR 'x'='x";
    const r = await request(server.base, `/echo?q=${encodeURIComponent(SQLI)}`, { headers: { cookie: `session=${encodeURIComponent(secret)}`, authorization: `Bearer ${secret}` } });
    assert.equal(r.status, 200);
    await settle();
    const events = lines.map((l) => JSON.parse(l));
    assert.equal(events.length, 1, 'one record for the request');
    const labels = events[0].findings.map((f) => f.label);
    assert.ok(labels.includes('query q'), labels.join(','));
    // The cookie was sent percent-encoded: its decoded reading is the one that finds it.
    assert.ok(labels.includes('cookie session (decoded)'), labels.join(','));
    assert.deepEqual([events[0].event, events[0].action, events[0].status], ['request', 'monitored', 200]);
    for (const line of lines) {
      assert.ok(!line.includes('s3cr3t'), `a secret was written: ${line}`);
      assert.ok(!line.includes(SQLI), `a value was written: ${line}`);
    }
    for (const c of ATTACKS) {
      const a = await request(server.base, c.path, c.init);
      assert.equal(a.status, 200, c.name);
    }
    const counters = guard.counters();
    assert.equal(counters.blocked, 0);
    assert.ok(counters.rules['sql-injection'] >= 3);
    guard.resetCounters();
    assert.equal(guard.counters().requests, 0);
  });

  test(`${kind}: exclusions by parameter and rule; past the body limit block mode answers 413, monitor mode passes the whole body`, async (t) => {
    const events = [];
    const { handler } = make({
      mode: 'block',
      log: (line) => events.push(JSON.parse(line)),
      exclude: { parameters: ['sql'], rules: ['unsafe-file-upload'] },
      bodyLimit: 1024,
    });
    const server = await listen(handler);
    t.after(server.close);
    assert.equal((await request(server.base, `/echo?sql=${encodeURIComponent(SQLI)}`)).status, 200);
    assert.equal((await request(server.base, `/echo?other=${encodeURIComponent(SQLI)}`)).status, 403);
    assert.equal((await request(server.base, '/echo', ATTACKS[3].init)).status, 200);

    // The attack sits past the limit, where nothing was read: the request cannot be judged clean.
    const big = JSON.stringify({ pad: 'x'.repeat(200000), tail: SQLI });
    const post = { method: 'POST', headers: { 'content-type': 'application/json' }, body: big };
    const refused = await request(server.base, '/echo', post);
    assert.equal(refused.status, 413);
    assert.equal(refused.json.error, 'request too large to be checked');
    await settle();
    assert.deepEqual(events.filter((e) => e.limits.length > 0).map((e) => [e.action, e.status, e.limits]), [['blocked', 413, ['body']]]);

    const { handler: monitoring } = make({ mode: 'monitor', log: false, bodyLimit: 1024 });
    const second = await listen(monitoring);
    t.after(second.close);
    const passed = await request(second.base, '/echo', post);
    assert.equal(passed.status, 200);
    assert.equal(jsonSeen(passed).tail, SQLI);
    assert.equal(jsonSeen(passed).pad.length, 200000);
  });
}

test('Express: a body an earlier parser already read is checked as that parser decoded it', async (t) => {
  const app = express();
  app.use(express.json());
  app.use(tessaryn.middleware({ mode: 'block', log: false }));
  app.post('/echo', (req, res) => res.json({ body: req.body }));
  const server = await listen(app);
  t.after(server.close);
  for (const c of ATTACKS.filter((a) => a.init.headers?.['content-type'] === 'application/json')) {
    const r = await request(server.base, c.path, c.init);
    assert.equal(r.status, 403, c.name);
  }
  const ok = await request(server.base, '/echo', ORDINARY[1].init);
  assert.equal(ok.status, 200);
  assert.deepEqual(ok.json.body, JSON.parse(ORDINARY[1].init.body));
});


test('Express: a req.body no parser could make is read whole or refused, and never hangs the server', async (t) => {
  const hostile = {
    cycle: () => {
      const o = { q: 'fine' };
      o.self = o;
      return o;
    },
    getter: () => Object.defineProperty({ q: 'fine' }, 'x', { enumerable: true, get() { throw new Error('no'); } }),
    proxy: () => new Proxy({}, { ownKeys() { throw new Error('no'); } }),
    attack: () => ({ q: SQLI }),
  };
  const app = express();
  app.use(express.json());
  app.use((req, res, next) => {
    req.body = hostile[req.query.kind]();
    next();
  });
  app.use(tessaryn.middleware({ mode: 'block', log: false }));
  app.post('/echo', (req, res) => res.json({ ok: true }));
  const server = await listen(app);
  t.after(server.close);
  const post = { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{"q":"fine"}' };
  const statuses = {};
  for (const kind of Object.keys(hostile)) statuses[kind] = (await request(server.base, `/echo?kind=${kind}`, post)).status;
  assert.deepEqual(statuses, { cycle: 200, getter: 400, proxy: 400, attack: 403 });
});

test('block mode refuses an ambiguous request with 400 and frees each request\'s handle when it ends', async (t) => {
  let seen = null;
  const handler = tessaryn.wrapHandler((req, res) => {
    seen = tessaryn.currentRequest();
    res.end('ok');
  }, { mode: 'block', log: false });
  const server = await listen(handler);
  t.after(server.close);
  const body = '--B--\r\n--B\r\nContent-Disposition: form-data; name="q"\r\n\r\nfine\r\n--B--\r\n';
  const r = await request(server.base, '/', { method: 'POST', headers: { 'content-type': 'multipart/form-data; boundary=B' }, body });
  assert.equal(r.status, 400);
  assert.equal(r.json.error, 'request cannot be read one way');

  const ok = await request(server.base, `/?id=${encodeURIComponent('1 OR 1=1')}`);
  assert.equal(ok.status, 200);
  // The response is done: the handle is freed and the request's values are gone with it.
  assert.equal(seen.request.checkSqlQuery('SELECT * FROM t WHERE id = 1 OR 1=1'), null);
});
