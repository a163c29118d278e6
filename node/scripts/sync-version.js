#!/usr/bin/env node
'use strict';
// The package's version is the library's: read from the TESSARYN_VERSION_* macros of the public
// header (the one place it is written) into package.json and package-lock.json.
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const header = fs.readFileSync(path.join(root, '..', 'include', 'tessaryn_c.h'), 'utf8');
const part = (name) => {
  const m = header.match(new RegExp(`^#define TESSARYN_VERSION_${name} (\\d+)$`, 'm'));
  if (!m) throw new Error(`TESSARYN_VERSION_${name} not found in include/tessaryn_c.h`);
  return m[1];
};
const version = `${part('MAJOR')}.${part('MINOR')}.${part('PATCH')}`;

for (const file of ['package.json', 'package-lock.json']) {
  const p = path.join(root, file);
  const text = fs.readFileSync(p, 'utf8');
  const doc = JSON.parse(text);
  let changed = doc.version !== version;
  doc.version = version;
  if (doc.packages && doc.packages['']) {
    changed = changed || doc.packages[''].version !== version;
    doc.packages[''].version = version;
  }
  if (changed) {
    fs.writeFileSync(p, `${JSON.stringify(doc, null, 2)}\n`);
    console.log(`${file}: version ${version}`);
  }
}
