'use strict';
// The request call: every value decoded as the application sees it, labelled by where it came
// from, evaluated in one batch.
const test = require('node:test');
const assert = require('node:assert/strict');
const { evaluateRequest } = require('..');

const SQLI = "1' OR '1'='1' --";

function labelsOf(result, rule) {
  return result.findings.filter((f) => !rule || f.rule === rule).map((f) => f.label);
}

function multipart(boundary, parts) {
  let body = '';
  for (const p of parts) {
    body += `--${boundary}\r\nContent-Disposition: form-data; name="${p.name}"`;
    if (p.filename !== undefined) body += `; filename="${p.filename}"\r\nContent-Type: application/octet-stream`;
    body += `\r\n\r\n${p.value ?? ''}\r\n`;
  }
  return Buffer.from(`${body}--${boundary}--\r\n`, 'latin1');
}

test('labels say where each value came from', () => {
  const json = (body) => ({ method: 'POST', url: '/api', headers: { 'Content-Type': 'application/json' }, body });
  const form = (body) => ({ method: 'POST', url: '/f', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body });
  const cases = [
    [{ method: 'GET', url: `/s?q=${encodeURIComponent(SQLI)}` }, ['query q']],
    [{ method: 'GET', url: `/s?a=1&q=ok&q=${encodeURIComponent(SQLI)}` }, ['query q']],
    [{ method: 'GET', url: `/s?${encodeURIComponent(SQLI)}=1` }, ['query name ' + SQLI]],
    [{ method: 'GET', url: '/s', headers: { Cookie: `session=abc; pref=${encodeURIComponent(SQLI)}` } }, ['cookie pref']],
    [{ method: 'GET', url: '/s', headers: [['X-Search', SQLI]] }, ['header X-Search']],
    [{ method: 'GET', url: '/s', headers: ['User-Agent', 'masscan/1.0'] }, ['header User-Agent']],
    [json(`{"user":{"name":${JSON.stringify(SQLI)}}}`), ['json $.user.name']],
    [json(`{"a.b":${JSON.stringify(SQLI)}}`), ['json $["a.b"]']],
    [json(`{"list":["x",{"q":${JSON.stringify(SQLI)}}]}`), ['json $.list[1].q']],
    [json(`[${JSON.stringify(SQLI)}]`), ['json $[0]']],
    [json('{"a":{"__proto__":{"isAdmin":true}}}'), ['json key $.a.__proto__']],
    [json('{"constructor":{"prototype":{"x":1}}}'), ['json key $.constructor', 'json key $.constructor.prototype']],
    [form(`q=${encodeURIComponent(SQLI)}&n=1`), ['form q']],
    [{
      method: 'POST',
      url: '/up',
      headers: { 'content-type': 'multipart/form-data; boundary=XyZ' },
      body: multipart('XyZ', [{ name: 'note', value: SQLI }, { name: 'upload', filename: 'shell.php', value: '<?php system($_GET[1]);' }]),
    }, ['multipart note', 'multipart file name upload']],
    [{ method: 'GET', url: '/files/..%2f..%2f..%2fetc%2fpasswd' }, ['path']],
    [{ method: 'FOO', url: '/' }, ['method']],
  ];
  for (const [request, expected] of cases) {
    const result = evaluateRequest(request);
    assert.deepEqual([...new Set(labelsOf(result).filter((l) => expected.includes(l)))].sort(), [...expected].sort(), JSON.stringify(request.url) + String(request.body ?? ''));
    for (const f of result.findings) assert.ok(expected.includes(f.label), `unexpected ${f.label} (${f.rule}) in ${request.url}`);
  }
});

test('JSON is decoded before evaluation: escapes cannot hide a quote, special keys stay keys', () => {
  const escaped = '{"name":"1\\u0027 OR \\u00271\\u0027=\\u00271\\u0027 --"}';
  const result = evaluateRequest({ method: 'POST', url: '/', headers: { 'content-type': 'application/json' }, body: escaped });
  assert.deepEqual(labelsOf(result, 'sql-injection'), ['json $.name']);

  const proto = evaluateRequest({ method: 'POST', url: '/', headers: { 'content-type': 'application/json' }, body: '{"__proto__":{"isAdmin":true}}' });
  assert.deepEqual(proto.findings.map((f) => [f.rule, f.label, f.ids[0]]), [['prototype-pollution', 'json key $.__proto__', 'PROTO-POLLUTION-1']]);

  // A body the application's JSON parser already decoded (Express's req.body) is walked the same.
  const parsed = evaluateRequest({ method: 'POST', url: '/', headers: { 'content-type': 'application/json' }, parsedBody: JSON.parse('{"__proto__":{"isAdmin":true}}') });
  assert.deepEqual(labelsOf(parsed), ['json key $.__proto__']);

  // Nesting deeper than any recursion could follow.
  const deep = `${'['.repeat(100000)}${JSON.stringify(SQLI)}${']'.repeat(100000)}`;
  const d = evaluateRequest({ method: 'POST', url: '/', headers: { 'content-type': 'application/json' }, body: deep });
  assert.equal(d.findings.length, 1);
  assert.ok(d.findings[0].label.startsWith('json $[0][0]'));
});

test('invalid UTF-8 is repaired and flagged, and does not hide the value next to it', () => {
  const result = evaluateRequest({ method: 'GET', url: `/s?z=%ff&q=${encodeURIComponent(SQLI)}` });
  assert.equal(result.repaired, true);
  assert.deepEqual(labelsOf(result, 'sql-injection'), ['query q']);
  const z = result.values[result.labels.indexOf('query z')];
  assert.equal(z, '\ufffd');
  // Maximal subparts: a truncated three-byte sequence is one U+FFFD, as WHATWG decoders give.
  const m = evaluateRequest({ method: 'GET', url: '/s?m=%e2%82A&ok=fine' });
  assert.equal(m.values[m.labels.indexOf('query m')], '\ufffdA');
  assert.equal(m.values[m.labels.indexOf('query ok')], 'fine');
  const attack = evaluateRequest({ method: 'GET', url: `/s?q=%ff${encodeURIComponent(SQLI)}` });
  assert.equal(attack.findings[0].label, 'query q');
  assert.equal(attack.findings[0].repaired, true);
  const body = evaluateRequest({ method: 'POST', url: '/', headers: { 'content-type': 'application/json' }, body: Buffer.concat([Buffer.from('{"a":"\xff","q":' , 'latin1'), Buffer.from(JSON.stringify(SQLI)), Buffer.from('}')]) });
  assert.equal(body.repaired, true);
  assert.deepEqual(labelsOf(body, 'sql-injection'), ['json $.q']);
});

test('a value holding NUL is evaluated whole; a body over the cap is evaluated up to it', () => {
  const nul = evaluateRequest({ method: 'GET', url: `/s?q=ok%00${encodeURIComponent(SQLI)}` });
  assert.deepEqual(labelsOf(nul, 'sql-injection'), ['query q']);

  const big = `q=${encodeURIComponent(SQLI)}&pad=${'a'.repeat(5000)}&late=${encodeURIComponent(SQLI)}`;
  const capped = evaluateRequest({ method: 'POST', url: '/', headers: { 'content-type': 'application/x-www-form-urlencoded' }, body: big }, { bodyLimit: 1000 });
  assert.equal(capped.truncated, true);
  assert.deepEqual(labelsOf(capped, 'sql-injection'), ['form q']);
  const whole = evaluateRequest({ method: 'POST', url: '/', headers: { 'content-type': 'application/x-www-form-urlencoded' }, body: big });
  assert.equal(whole.truncated, false);
  assert.deepEqual(labelsOf(whole, 'sql-injection'), ['form q', 'form late']);
});

test('exclusions by parameter name and by rule', () => {
  const request = {
    method: 'POST',
    url: `/s?password=${encodeURIComponent(SQLI)}&q=${encodeURIComponent(SQLI)}`,
    headers: { 'content-type': 'application/json', cookie: `password=${encodeURIComponent(SQLI)}` },
    body: JSON.stringify({ password: SQLI, nested: { password: SQLI }, x: '__proto__' }),
  };
  const result = evaluateRequest(request, { exclude: { parameters: ['password'] } });
  assert.deepEqual([...new Set(labelsOf(result))].sort(), ['json $.x', 'query q']);
  const noSql = evaluateRequest(request, { exclude: { parameters: ['password'], rules: ['sql-injection'] } });
  assert.deepEqual([...new Set(labelsOf(noSql))], ['json $.x']);
  assert.ok(noSql.findings.every((f) => f.rule !== 'sql-injection'));
});
