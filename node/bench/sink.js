'use strict';
// A sink check against a request of many values: a form of 100,000 `a=co` pairs and a
// 563-character statement, through the request's handle (the first check of a request builds
// its index of values). Best of five rounds. `node bench/sink.js`
const { evaluateRequest, DbType } = require('..');

const form = Array.from({ length: 100000 }, () => 'a=co').join('&');
const request = { method: 'POST', url: '/search', headers: { 'content-type': 'application/x-www-form-urlencoded' }, body: form };
const statement = `SELECT id, name, description, price, stock, category, created_at FROM products WHERE ${Array.from({ length: 14 }, (_, i) => `(name LIKE '%co${i}%' OR description LIKE '%co%')`).join(' AND ')}`.slice(0, 563);

function best(fn) {
  let min = Infinity;
  for (let round = 0; round < 5; round++) {
    const start = process.hrtime.bigint();
    fn();
    min = Math.min(min, Number(process.hrtime.bigint() - start) / 1e6);
  }
  return min;
}

console.log(`| ${statement.length}-character statement, request of 100,000 values | ms |`);
console.log('|---|---:|');
let reading;
console.log(`| evaluateRequest (read and judge the form) | ${best(() => {
  if (reading) reading.free();
  reading = evaluateRequest(request);
}).toFixed(2)} |`);
let first = Infinity;
for (let round = 0; round < 5; round++) {
  reading.free();
  reading = evaluateRequest(request);
  const start = process.hrtime.bigint();
  reading.checkSqlQuery(statement, DbType.MYSQL);
  first = Math.min(first, Number(process.hrtime.bigint() - start) / 1e6);
}
console.log(`| the first checkSqlQuery of the request (builds its index of values) | ${first.toFixed(2)} |`);
console.log(`| a later checkSqlQuery | ${best(() => reading.checkSqlQuery(statement, DbType.MYSQL)).toFixed(3)} |`);
reading.free();
