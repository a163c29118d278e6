'use strict';
// Options as the Python package names them, from the code or the environment, checked at
// start-up; exclusions by path segment and by route; onError on a real failure of the check.
const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const tessaryn = require('..');
const { configure, ConfigError } = require('../lib/config');
const { listen, request, settle } = require('./support/http');

const SQLI = "1' OR '1'='1' --";

test('options are checked at start-up with an error that names the mistake', () => {
  const cases = [
    [{ mode: 'on' }, /mode must be one of off, monitor, block/],
    [{ excludePaths: '/health' }, /excludePaths must be a list of strings, not a string/],
    [{ excludeParams: ['a', 1] }, /excludeParams must be a list of strings/],
    [{ excludeRules: ['sqli'] }, /excludeRules: unknown rule "sqli"/],
    [{ excludePaths: ['health'] }, /must start with \//],
    [{ rules: 'sql-injection,cmd-injection' }, /rules must be a list, not a string/],
    [{ maxBody: -1 }, /maxBody must be a positive whole number/],
    [{ onError: 'fail' }, /onError must be 'open' or 'closed'/],
    [{ routes: { '/a': { param: ['q'] } } }, /routes\["\/a"\]: unknown key param/],
    [{ routes: [{ path: '/a' }] }, /routes must be a mapping of path to \{ params, rules \}/],
    [{ exlude: {} }, /unknown option "exlude"/],
    [{ log: 'stderr' }, /log must be a function, a writable stream or false/],
  ];
  for (const [options, message] of cases) {
    assert.throws(() => tessaryn.middleware(options), (e) => e instanceof ConfigError && message.test(e.message), JSON.stringify(options));
  }
});

test('every option also from the environment, which wins over the code', () => {
  const env = {
    TESSARYN_MODE: 'block',
    TESSARYN_MAX_BODY: '4096',
    TESSARYN_EXCLUDE_PATHS: '/health, /metrics',
    TESSARYN_EXCLUDE_PARAMS: 'password',
    TESSARYN_EXCLUDE_RULES: 'bot-blocker',
    TESSARYN_ROUTES: '{"/search":{"params":["q"]},"/a/*/b":{"rules":["bot-blocker"]}}',
    TESSARYN_OFFLOAD_BYTES: '1024',
    TESSARYN_ON_ERROR: 'closed',
    TESSARYN_MAX_FINDINGS: '5',
    TESSARYN_RULES: 'sql-injection,bot-blocker',
  };
  const c = configure({}, env);
  assert.deepEqual(
    [c.mode, c.maxBody, c.excludePaths, c.excludeParams, c.excludeRules, c.routes, c.onError, c.maxFindings, c.rules, c.offloadBytes],
    ['block', 4096, [['health'], ['metrics']], ['password'], ['bot-blocker'], [{ path: ['a', '*', 'b'], params: [], rules: ['bot-blocker'] }, { path: ['search'], params: ['q'], rules: [] }], 'closed', 5, 8 | 64, 1024],
  );
  // An operator's environment wins over what the code says.
  assert.equal(configure({ mode: 'monitor' }, env).mode, 'block');
  assert.equal(configure({ mode: 'monitor' }, {}).mode, 'monitor');
  assert.throws(() => configure({}, { TESSARYN_MAX_BODY: '1 MiB' }), /TESSARYN_MAX_BODY must be a whole number/);
  assert.throws(() => configure({}, { TESSARYN_ROUTES: '/search' }), /TESSARYN_ROUTES must be JSON/);
  // The first edition's names still work.
  assert.deepEqual(configure({ bodyLimit: 10, exclude: { paths: ['/h'], parameters: ['p'], rules: ['bot-blocker'] } }, {}).excludePaths, [['h']]);
});

test('mode off, exclusions by path segment and by route', async (t) => {
  const attack = `?q=${encodeURIComponent(SQLI)}&id=${encodeURIComponent(SQLI)}`;
  const app = (req, res) => res.end('ran');
  const block = await listen(tessaryn.wrapHandler(app, {
    mode: 'block',
    log: false,
    excludePaths: ['/health', '/files/*/meta'],
    routes: { '/search': { params: ['q'] }, '/admin': { rules: ['sql-injection'] } },
  }));
  const off = await listen(tessaryn.wrapHandler(app, { mode: 'off', log: false }));
  t.after(block.close);
  t.after(off.close);
  const cases = [
    [off, `/anything${attack}`, {}, 200],
    [block, `/health${attack}`, {}, 200],
    [block, `/health/deep${attack}`, {}, 200],
    [block, `/healthz${attack}`, {}, 403],
    [block, `/search?q=${encodeURIComponent(SQLI)}`, {}, 200],
    [block, `/search/more?q=${encodeURIComponent(SQLI)}`, {}, 200],
    [block, `/search${attack}`, {}, 403],
    [block, `/admin${attack}`, {}, 200],
    [block, `/administrator${attack}`, {}, 403],
    [block, `/files/7/meta${attack}`, {}, 200],
    [block, `/files/7/data${attack}`, {}, 403],
  ];
  for (const [server, path, init, status] of cases) assert.equal((await request(server.base, path, init)).status, status, path);
});

// A client that announces a body and goes away in the middle of it: the check cannot read the
// request, and onError says what becomes of it.
function abandon(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.write('POST /x HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{"q":');
      setTimeout(() => socket.destroy(), 50);
    });
    socket.on('close', resolve);
    socket.on('error', () => {});
  });
}

test('onError: a check that fails lets the request through (open) or stops it (closed), with an error record either way', async (t) => {
  for (const [onError, action, ran] of [['open', 'unchecked', true], ['closed', 'refused', false]]) {
    const events = [];
    let called = false;
    const server = await listen(tessaryn.wrapHandler((req, res) => {
      called = true;
      res.end();
    }, { mode: 'block', onError, log: false, onEvent: (e) => events.push(e) }));
    t.after(server.close);
    await abandon(Number(new URL(server.base).port));
    await new Promise((r) => setTimeout(r, 50));
    await settle();
    assert.equal(called, ran, onError);
    assert.equal(events.length, 1, onError);
    assert.deepEqual([events[0].event, events[0].action, events[0].status], ['error', action, onError === 'closed' ? 503 : null]);
    assert.match(events[0].error, /aborted|closed before its body was read/);
  }
});

test('audit records: the request id a client may give, a cap on findings, a path that is itself a finding left out', async (t) => {
  const events = [];
  const server = await listen(tessaryn.wrapHandler((req, res) => res.end(), { mode: 'monitor', maxFindings: 3, log: false, onEvent: (e) => events.push(e) }));
  t.after(server.close);
  const q = `?q=${encodeURIComponent(SQLI)}`;
  const trace = '4bf92f3577b34da6a3ce929d0e0e4736';
  const cases = [
    [{ 'x-request-id': 'req-42.a:b' }, 'req-42.a:b'],
    [{ traceparent: `00-${trace}-00f067aa0ba902b7-01` }, trace],
    // Anything else a client sends there is not an id: one is made.
    [{ 'x-request-id': `id" ${SQLI}` }, null],
    [{ traceparent: `00-${'0'.repeat(32)}-00f067aa0ba902b7-01` }, null],
  ];
  for (const [headers, id] of cases) {
    events.length = 0;
    await request(server.base, `/a${q}`, { headers });
    await settle();
    if (id) assert.equal(events[0].requestId, id);
    else assert.match(events[0].requestId, /^[0-9a-f]{22}$/);
  }
  events.length = 0;
  const many = Array.from({ length: 6 }, (_, i) => `p${i}=${encodeURIComponent(SQLI)}`).join('&');
  await request(server.base, `/a?${many}`);
  await settle();
  assert.equal(events[0].findings.length, 3);
  assert.equal(events[0].findingsTotal, 6);
  assert.deepEqual(Object.keys(events[0].findings[0]), ['rule', 'label', 'inputType', 'ids', 'score', 'repaired']);
  assert.equal(events[0].findings[0].inputType, 'ParameterValue');

  events.length = 0;
  await request(server.base, '/files/..%2f..%2f..%2fetc%2fpasswd');
  await settle();
  assert.ok(events[0].findings.some((f) => f.label.startsWith('path')));
  assert.equal(events[0].path, null);
  assert.ok(!JSON.stringify(events[0]).includes('passwd'), 'the value is not in the record');
});
