'use strict';
// The longest the server's event loop stalls while it takes a body at the reading limit (8 MiB of
// JSON: many short values), bare and behind wrapHandler in block mode. The client is another
// process, so only the server's work is on this loop. `node bench/stall.js [ROUNDS]`
const http = require('node:http');
const { spawn } = require('node:child_process');
const { monitorEventLoopDelay } = require('node:perf_hooks');
const tessaryn = require('..');

const ROUNDS = Number(process.argv[2] || 5);
const LIMIT = 8 * 1024 * 1024;
const CLIENT = `
  const http = require('node:http');
  const values = [];
  let size = 2;
  // Values of some 60 bytes: the body is at the byte limit and well within the value limit.
  for (let i = 0; size < ${LIMIT} - 128; i++) { const v = '"garden chair, teak, folding, weatherproof finish, model ' + i + '"'; values.push(v); size += v.length + 1; }
  const body = '[' + values.join(',') + ']';
  let left = ${ROUNDS};
  const once = () => {
    const req = http.request({ port: Number(process.argv[1]), method: 'POST', headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) } }, (res) => {
      res.resume();
      res.on('end', () => (--left > 0 ? once() : process.exit(0)));
    });
    req.end(body);
  };
  once();
`;

function drain(req, res) {
  req.on('data', () => {});
  req.on('end', () => res.end('ok'));
}

async function measure(name, handler) {
  const server = http.createServer(handler);
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const histogram = monitorEventLoopDelay({ resolution: 1 });
  const client = spawn(process.execPath, ['-e', CLIENT, String(server.address().port)], { stdio: 'inherit' });
  await new Promise((r) => setTimeout(r, 300)); // the client builds its body
  histogram.enable();
  await new Promise((r) => client.on('exit', r));
  histogram.disable();
  server.close();
  console.log(`| ${name} | ${(histogram.max / 1e6).toFixed(1)} | ${(histogram.percentile(99) / 1e6).toFixed(1)} |`);
}

(async () => {
  console.log(`| server (${ROUNDS} POSTs of an 8 MiB JSON body) | longest stall (ms) | p99 (ms) |`);
  console.log('|---|---:|---:|');
  await measure('bare', drain);
  await measure('wrapHandler, block mode', tessaryn.wrapHandler(drain, { mode: 'block', log: false }));
})();
