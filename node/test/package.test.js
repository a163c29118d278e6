'use strict';
// The package as applications consume it: the same names from require and import as the type
// declarations promise, the declarations compiled against a typed example, and a pack refused
// when the addon or the library is not there.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');

const ROOT = path.join(__dirname, '..');

// Value exports of index.d.ts (types and interfaces have no run-time name).
function declaredNames() {
  const text = fs.readFileSync(path.join(ROOT, 'index.d.ts'), 'utf8');
  return [...text.matchAll(/^export (?:const|function|class) ([A-Za-z_$][\w$]*)/gm)].map((m) => m[1]).filter((n, i, all) => all.indexOf(n) === i).sort();
}

test('require and import give the declared names, the same objects both ways', async () => {
  const declared = declaredNames();
  const cjs = require('tessaryn');
  const esm = await import('tessaryn');
  assert.deepEqual(Object.keys(cjs).sort(), declared);
  assert.deepEqual(Object.keys(esm).filter((n) => n !== 'default').sort(), declared);
  for (const name of declared) assert.equal(esm[name], cjs[name], name);
  assert.equal(esm.default, cjs);
  // An application importing it the way the report that found five names did.
  const out = execFileSync(process.execPath, ['--input-type=module', '-e', "import { sinks, evaluateInput } from 'tessaryn'; console.log(typeof sinks.install, evaluateInput(\"1' OR '1'='1' --\")[0].rule);"], { cwd: ROOT }).toString();
  assert.equal(out.trim(), 'function sql-injection');
});

test('the declarations type-check a typed example, CommonJS and ES module', () => {
  const tsc = path.join(ROOT, 'node_modules', 'typescript', 'bin', 'tsc');
  const run = spawnSync(process.execPath, [tsc, '-p', path.join(__dirname, 'types', 'tsconfig.json')], { cwd: ROOT });
  assert.equal(run.status, 0, run.stdout.toString() + run.stderr.toString());
});

test('package.json: license as LICENSE says, files that exist, an entry per condition', () => {
  const pkg = require('../package.json');
  assert.match(fs.readFileSync(path.join(ROOT, '..', 'LICENSE'), 'utf8'), /Apache License\s+Version 2\.0/);
  assert.equal(pkg.license, 'Apache-2.0');
  for (const target of [pkg.main, pkg.types, ...Object.values(pkg.exports['.'])]) assert.ok(fs.existsSync(path.join(ROOT, target)), target);
  assert.ok(fs.existsSync(path.join(ROOT, 'README.md')));
});

test('npm pack refuses a package without its addon and library', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessaryn-pack-'));
  try {
    for (const f of ['package.json', 'index.js', 'index.mjs', 'index.d.ts', 'README.md', 'lib', 'scripts']) {
      fs.cpSync(path.join(ROOT, f), path.join(dir, f), { recursive: true });
    }
    const run = spawnSync('npm', ['pack', '--pack-destination', dir], { cwd: dir, env: { ...process.env, npm_config_loglevel: 'error' } });
    assert.notEqual(run.status, 0);
    const said = run.stderr.toString();
    assert.match(said, /the addon \(native\/tessaryn\.node\) is missing/);
    assert.match(said, /the library \(native\/libtessaryn_c\.so\) is missing/);
    assert.deepEqual(fs.readdirSync(dir).filter((f) => f.endsWith('.tgz')), []);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
