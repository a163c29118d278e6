'use strict';
// The request call from JavaScript: parts in every form a host has them, the handle's sink checks
// with JavaScript's positions, and bodies a parser already decoded, however hostile the object.
const test = require('node:test');
const assert = require('node:assert/strict');
const { evaluateRequest, evaluateRequestAsync, DbType } = require('..');
const { UNREADABLE } = require('../lib/parsed');

const SQLI = "1' OR '1'='1' --";
const JSON_TYPE = { 'content-type': 'application/json' };

function labelsOf(reading, rule) {
  return reading.findings.filter((f) => !rule || f.rule === rule).map((f) => f.label);
}

function read(request, options) {
  const reading = evaluateRequest(request, options);
  reading.free();
  return reading;
}

test('headers as an object, [name, value] pairs or a flat list; bodies as strings or Buffers', () => {
  const cases = [
    [{ url: '/s', headers: { 'X-Search': SQLI } }, ['header X-Search']],
    [{ url: '/s', headers: [['X-Search', SQLI]] }, ['header X-Search']],
    [{ url: '/s', headers: ['User-Agent', 'masscan/1.0'] }, ['header User-Agent']],
    [{ url: '/s', headers: { cookie: ['a=1', `b=${encodeURIComponent(SQLI)}`] } }, ['cookie b (decoded)']],
    [{ method: 'POST', url: '/', headers: JSON_TYPE, body: JSON.stringify({ q: SQLI }) }, ['json $.q']],
    [{ method: 'POST', url: '/', headers: JSON_TYPE, body: Buffer.from(JSON.stringify({ q: SQLI }), 'utf16le') }, ['json $.q']],
    // A JavaScript string is text: 'ë' is one character, sent as UTF-8.
    [{ url: '/s?name=Zo%C3%AB', headers: { 'X-Name': 'Zoë' } }, []],
  ];
  for (const [request, expected] of cases) {
    const reading = read(request);
    assert.deepEqual(labelsOf(reading), expected, JSON.stringify(request));
    assert.equal(reading.repaired, false);
  }
  // Strings from Node's HTTP parser hold one byte per character: the same name arrives as 'ZoÃ«'.
  const latin1 = read({ url: '/s', headers: ['X-Name', Buffer.from('Zoë').toString('latin1')], latin1: true });
  assert.equal(latin1.repaired, false);
  const broken = read({ url: '/s', headers: ['X-Name', '\xff'], latin1: true });
  assert.equal(broken.repaired, true);
});

test('the handle answers sink checks in UTF-16 positions, and nothing once freed', () => {
  const reading = evaluateRequest({ method: 'GET', url: `/s?id=${encodeURIComponent('1 OR 1=1')}&name=${encodeURIComponent('😀😀')}` });
  const sql = "SELECT * FROM t WHERE name = '😀😀' AND id = 1 OR 1=1";
  const found = reading.checkSqlQuery(sql, DbType.SQLITE);
  assert.equal(found.label, 'query id');
  assert.equal(sql.slice(found.startIndex, found.endIndex), '1 OR 1=1');
  assert.equal(reading.checkSqlQuery("SELECT * FROM t WHERE name = '😀😀'"), null);
  const cmd = reading.checkCmdQuery('echo 😀😀; ls');
  assert.equal(cmd, null, 'a value that stays one word does not break out');
  reading.free();
  reading.free();
  assert.equal(reading.checkSqlQuery(sql), null);
  assert.throws(() => require('../lib/native').native.requestCheckSql({}, sql, 7), TypeError);
});

test('a large body is read off the main thread with the same answer', async () => {
  const body = JSON.stringify({ pad: 'x'.repeat(300000), q: SQLI });
  const request = { method: 'POST', url: '/', headers: JSON_TYPE, body: Buffer.from(body) };
  const sync = read(request);
  const off = await evaluateRequestAsync(request);
  off.free();
  assert.deepEqual(off.findings, sync.findings);
  assert.deepEqual(labelsOf(off), ['json $.q']);
});

function selfReferring() {
  const o = { q: SQLI, list: [] };
  o.self = o;
  o.list.push(o, o.list);
  return o;
}

function throwingGetter() {
  const o = { q: SQLI };
  Object.defineProperty(o, 'secret', { enumerable: true, get() { throw new Error('no'); } });
  return o;
}

// Every property read makes a new, deeper Proxy: a walk that follows it never ends.
function bottomless() {
  const make = () => new Proxy({}, { ownKeys: () => ['next'], getOwnPropertyDescriptor: () => ({ enumerable: true, configurable: true }), get: () => make() });
  return { q: SQLI, deep: make() };
}

function deepNesting(levels) {
  let node = { q: SQLI };
  for (let i = 0; i < levels; i++) node = [node];
  return node;
}

test('parsed bodies are read whole or flagged, never walked forever and never let through', () => {
  const revoked = Proxy.revocable({}, {});
  revoked.revoke();
  const sparse = [];
  sparse.length = 2 ** 32 - 1;
  sparse[0] = SQLI;
  const cases = [
    // [name, parsed body, options, labels found, ambiguous, limits]
    ['a cycle and a shared part', selfReferring(), {}, ['json $.q'], false, []],
    ['a getter that throws', throwingGetter(), {}, ['json $.q'], true, []],
    ['a revoked Proxy', { q: SQLI, p: revoked.proxy }, {}, ['json $.q'], true, []],
    ['a Proxy whose traps throw', { q: SQLI, p: new Proxy({}, { ownKeys() { throw new Error('no'); } }) }, {}, ['json $.q'], true, []],
    ['a Proxy with no bottom', bottomless(), {}, ['json $.q'], false, ['depth']],
    ['nesting deeper than any stack', deepNesting(100000), {}, [], false, ['depth']],
    ['nesting within the depth limit', deepNesting(100), {}, [`json $${'[0]'.repeat(100)}.q`], false, []],
    ['an array of four billion elements', { list: sparse }, { maxValues: 1000 }, ['json $.list[0]'], false, ['values']],
    ['scalars of every type', { a: 1n, b: new Date(0), c: undefined, d: () => 1, e: Symbol('s'), f: NaN, g: Buffer.from(SQLI), q: SQLI }, {}, ['json $.q'], false, []],
    ['prototype pollution keys', JSON.parse('{"__proto__":{"isAdmin":true}}'), {}, ['json key $.__proto__'], false, []],
  ];
  for (const [name, parsedBody, options, labels, ambiguous, limits] of cases) {
    const reading = read({ method: 'POST', url: '/', headers: { ...JSON_TYPE, 'content-length': '99999' }, parsedBody }, options);
    assert.deepEqual(labelsOf(reading), labels, name);
    assert.equal(reading.ambiguous, ambiguous, name);
    if (ambiguous) assert.deepEqual(reading.reasons, [UNREADABLE], name);
    assert.deepEqual(reading.limits, limits, `${name}: the framing headers of the bytes that are gone are not read`);
  }
});

test('a parsed body is written back in the form its request had', () => {
  const form = { 'content-type': 'application/x-www-form-urlencoded' };
  const cases = [
    [form, { q: SQLI, n: '1' }, ['form q']],
    [form, { q: ['ok', SQLI] }, ['form q']],
    [form, { user: { name: SQLI } }, ['form user[name]']],
    [form, Object.assign(Object.create(null), { q: `\ud800${SQLI}` }), ['form q']],
    [JSON_TYPE, { user: { 'e-mail': SQLI } }, ['json $.user["e-mail"]']],
    [{ 'content-type': 'text/plain' }, `q=${encodeURIComponent(SQLI)}`, ['form q']],
    // A multipart parser's fields, or a JSON parser told to take any type: read as JSON, and the
    // Content-Type value it replaces is still judged as the header it was.
    [{ 'content-type': 'multipart/form-data; boundary=X' }, { note: SQLI }, ['json $.note']],
    [{ 'content-type': `application/x-custom; v=${SQLI}` }, { note: 'fine' }, ['header content-type']],
  ];
  for (const [headers, parsedBody, labels] of cases) {
    const reading = read({ method: 'POST', url: '/', headers, parsedBody });
    assert.deepEqual([...new Set(labelsOf(reading))], labels, JSON.stringify([headers, parsedBody]));
    assert.equal(reading.ambiguous, false);
  }
  // No rule judges a raw body, but its text is the request's for the sink checks.
  const raw = evaluateRequest({ method: 'POST', url: '/', headers: { 'content-type': 'application/octet-stream' }, parsedBody: Buffer.from('1 OR 1=1') });
  assert.equal(raw.checkSqlQuery('SELECT * FROM t WHERE id = 1 OR 1=1').label, 'body');
  raw.free();
});

test('exclusions by parameter name and by rule', () => {
  const request = {
    method: 'POST',
    url: `/s?password=${encodeURIComponent(SQLI)}&q=${encodeURIComponent(SQLI)}`,
    headers: { ...JSON_TYPE, cookie: `password=${encodeURIComponent(SQLI)}` },
    body: JSON.stringify({ password: SQLI, nested: { password: SQLI }, x: '__proto__' }),
  };
  const result = read(request, { exclude: { parameters: ['password'] } });
  assert.deepEqual([...new Set(labelsOf(result))].sort(), ['json $.x', 'query q']);
  const noSql = read(request, { exclude: { parameters: ['password'], rules: ['sql-injection'] } });
  assert.deepEqual([...new Set(labelsOf(noSql))], ['json $.x']);
  assert.ok(noSql.findings.every((f) => f.rule !== 'sql-injection'));
});
