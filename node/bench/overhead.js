'use strict';
// What the addon adds to a call of the library: evaluate_input on short values from JavaScript,
// against the same call made from C (bench/c_call.c), best of five rounds each.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { native } = require('../lib/native');
const { evaluateInput } = require('..');

const root = path.join(__dirname, '..', '..');
const N = Number(process.env.ITERATIONS || 1000000);
const VALUES = ['hello', 'garden chairs', '42', "1' OR '1'='1' --"];

function best(fn) {
  for (let i = 0; i < N / 10; i++) fn();
  let min = Infinity;
  for (let round = 0; round < 5; round++) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < N; i++) fn();
    min = Math.min(min, Number(process.hrtime.bigint() - start) / N);
  }
  return min;
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessaryn-bench-'));
const exe = path.join(dir, 'c_call');
const libDir = path.join(__dirname, '..', 'native');
execFileSync('cc', ['-O2', '-o', exe, path.join(__dirname, 'c_call.c'), `-I${path.join(root, 'include')}`,
  path.join(libDir, 'libtessaryn_c.so'), `-Wl,-rpath,${libDir}`]);

console.log('| value | C call (ns) | from JavaScript (ns) | addon overhead (ns) | binding entry + UTF-8 only (ns) |');
console.log('|---|---:|---:|---:|---:|');
for (const value of VALUES) {
  const c = Number(execFileSync(exe, [value, String(N)]).toString());
  const js = best(() => evaluateInput(value));
  const entry = best(() => native.convertOnly(value));
  console.log(`| \`${value}\` | ${c.toFixed(0)} | ${js.toFixed(0)} | ${(js - c).toFixed(0)} | ${entry.toFixed(0)} |`);
}
fs.rmSync(dir, { recursive: true, force: true });
