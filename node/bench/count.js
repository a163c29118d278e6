'use strict';
// One plain pass of N calls, for instruction counts: `node bench/count.js VALUE N [entry]`.
const { native } = require('../lib/native');
const { evaluateInput } = require('..');
const [value, n, what] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
if (what === 'entry') for (let i = 0; i < n; i++) native.convertOnly(value);
else for (let i = 0; i < n; i++) evaluateInput(value);
