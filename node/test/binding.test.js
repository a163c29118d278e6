'use strict';
// The exports through the addon: verdicts, strings as JavaScript holds them, positions in UTF-16
// code units, failures as TessarynError with the library's message.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const t = require('..');

test('version equals the library header and the package', () => {
  const header = fs.readFileSync(path.join(__dirname, '..', '..', 'include', 'tessaryn_c.h'), 'utf8');
  const part = (name) => header.match(new RegExp(`#define TESSARYN_VERSION_${name} (\\d+)`))[1];
  const expected = `${part('MAJOR')}.${part('MINOR')}.${part('PATCH')}`;
  assert.equal(t.version, expected);
  assert.equal(require('../package.json').version, expected);
});

test('verdicts carry rule, input type, score and pattern ids', () => {
  const [v, ...rest] = t.evaluateInput("1' OR '1'='1' --");
  assert.equal(rest.length, 0);
  assert.equal(v.rule, 'sql-injection');
  assert.equal(v.ruleType, t.RuleType.SQL_INJECTION);
  assert.equal(v.inputType, t.InputType.PARAMETER_VALUE);
  assert.equal(v.score, 90);
  assert.ok(v.ids.length > 0 && v.ids.every((id) => /^[A-Z0-9][A-Za-z0-9-]*$/.test(id)));
  assert.deepEqual([...t.evaluateInput('hello world')], []);
  assert.equal(t.evaluateInput('__proto__', { inputType: t.InputType.JSON_KEY })[0].ids[0], 'PROTO-POLLUTION-1');
  assert.deepEqual([...t.evaluateInput("1' OR '1'='1' --", { rules: ['cmd-injection', 'reflected-xss'] })], []);
  assert.equal(t.evaluateHeader('User-Agent', 'masscan/1.0')[0]?.rule, 'bot-blocker');
  assert.ok(t.evaluateUrlencoded("q=1'%20OR%20'1'%3D'1'%20--").some((v) => v.rule === 'sql-injection'));
  assert.ok(t.evaluateJson('{"q":"1\' OR \'1\'=\'1\' --"}').some((v) => v.rule === 'sql-injection'));
});

test('a value holding NUL is evaluated whole', () => {
  // Cut at the NUL, each of these would be harmless.
  const cases = [
    { value: "harmless\u0000' OR '1'='1' --", inputType: t.InputType.PARAMETER_VALUE, rule: 'sql-injection' },
    { value: 'photo\u0000/../../etc/passwd', inputType: t.InputType.PARAMETER_VALUE, rule: 'path-traversal' },
  ];
  for (const c of cases) {
    const cut = c.value.slice(0, c.value.indexOf('\u0000'));
    assert.deepEqual([...t.evaluateInput(cut, { inputType: c.inputType })], [], c.value);
    const verdicts = t.evaluateInput(c.value, { inputType: c.inputType });
    assert.ok(verdicts.some((v) => v.rule === c.rule), JSON.stringify(c.value));
    assert.equal(verdicts.repaired, false);
  }
  assert.ok(t.evaluateHeader('X-Note', "a\u0000' OR '1'='1' --").some((v) => v.rule === 'sql-injection'));
});

test('lone surrogates are evaluated as U+FFFD and flagged', () => {
  const table = [
    ['a\ud800b', true],
    ['a\udc00', true],
    ['\ud83d', true],
    ['\ud83d\ude00 ok', false], // a pair is a character, not a repair
    ['already \ufffd here', false],
  ];
  for (const [value, repaired] of table) {
    assert.equal(t.evaluateInput(value).repaired, repaired, JSON.stringify(value));
  }
  const verdicts = t.evaluateInput("\udfff1' OR '1'='1' --");
  assert.equal(verdicts.repaired, true);
  assert.equal(verdicts[0].rule, 'sql-injection');
});

test('sink spans are UTF-16 code units both ways, with supplementary-plane text', () => {
  const value = "bob' OR '1'='1";
  for (const prefix of ['', 'é', '😀', '😀𝄞😀', '中文']) {
    const query = `SELECT '${prefix}' AS x FROM users WHERE name = '${value}'`;
    const at = query.indexOf(value);
    const r = t.checkSqlQuery(query, at, value.length, t.DbType.POSTGRES);
    assert.ok(r, prefix);
    assert.equal(r.startIndex, at);
    assert.equal(r.endIndex, at + value.length);
    assert.equal(query[r.boundaryOverrunIndex - 1], "'", `the quote the input closed (${prefix})`);
    assert.equal(query[r.inputBoundaryIndex], "'", `the quote the input was placed in (${prefix})`);
    assert.equal(t.checkSqlQuery(query, at, 3, t.DbType.POSTGRES), null);
  }
  // The value itself holds supplementary-plane characters.
  const emoji = "😀' OR 1=1 --";
  const q = `SELECT * FROM t WHERE a = '${emoji}'`;
  const r = t.checkSqlQuery(q, q.indexOf(emoji), emoji.length, t.DbType.SQLITE);
  assert.equal(r.startIndex, q.indexOf(emoji));
  assert.equal(r.endIndex, q.indexOf(emoji) + emoji.length);
  assert.equal(r.boundaryOverrunIndex, q.indexOf(emoji) + 3, 'just after the emoji and the quote');

  const command = 'echo 😀😀 && ping -c 1 127.0.0.1; id';
  const input = '127.0.0.1; id';
  const c = t.checkCmdQuery(command, command.indexOf(input), input.length);
  assert.deepEqual(c, {
    startIndex: command.indexOf(input),
    endIndex: command.length,
    boundaryOverrunIndex: command.indexOf(';'),
    inputBoundaryIndex: command.indexOf(input),
  });
  for (const chained of ['echo a; id', 'echo 😀; id', 'echo 😀𝄞 && id']) {
    assert.match(chained[t.getIndexOfChainedCommand(chained)], /[;&]/, chained);
  }
  assert.equal(t.getIndexOfChainedCommand('ls -l'), null);
});

test('failures throw TessarynError with the library message', () => {
  const cases = [
    [() => t.evaluateInput('x', { rules: 5000 }), /Failed to convert rule_set|rules/],
    [() => t.evaluateInput('x', { inputType: 99 }), /input_type/],
    [() => t.evaluateJson('{"a":'), /./],
  ];
  for (const [call, message] of cases) {
    assert.throws(call, (e) => e instanceof t.TessarynError && e instanceof Error && message.test(e.message));
  }
  assert.throws(() => t.evaluateInput(42), TypeError);
  assert.throws(() => t.rulesMask('no-such-rule'), TypeError);
});

test('semantic checks', () => {
  assert.equal(t.isMethodTampering('FOO'), true);
  assert.equal(t.isMethodTampering('PROPFIND'), false);
  assert.equal(t.doesCommandContainDangerousPath('cat /etc/shadow'), true);
  assert.equal(t.doesCommandContainDangerousPath('ls'), false);
  assert.equal(t.doesFilePathBypassSecurity('/var/www/../../etc/passwd', true), true);
  assert.equal(t.doesFilePathBypassSecurity('images/cat.png', false), false);
});
