'use strict';
// A server for the throughput figures: `node bench/server.js KIND MODE PORT`, KIND express|http,
// MODE off|monitor|block. GET / answers a small JSON document; POST /echo parses a JSON body.
const http = require('node:http');
const [kind, mode, port] = process.argv.slice(2);
const tessaryn = require('..');

function send(res, body) {
  res.setHeader('content-type', 'application/json');
  res.end(JSON.stringify(body));
}

let handler;
if (kind === 'express') {
  const express = require('express');
  const app = express();
  if (mode !== 'off') app.use(tessaryn.middleware({ mode, log: false }));
  app.use(express.json());
  app.get('/', (req, res) => send(res, { ok: true, q: req.query.q ?? null }));
  app.post('/echo', (req, res) => send(res, { keys: Object.keys(req.body || {}).length }));
  handler = app;
} else {
  const plain = (req, res) => {
    if (req.method === 'POST') {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => send(res, { keys: Object.keys(JSON.parse(Buffer.concat(chunks).toString())).length }));
      return;
    }
    send(res, { ok: true });
  };
  handler = mode === 'off' ? plain : tessaryn.wrapHandler(plain, { mode, log: false });
}
// CPU time per request is printed at SIGTERM: on a shared machine it moves far less than
// requests per second do.
let served = 0;
let start = null;
const server = http.createServer((req, res) => {
  if (req.headers['x-bench'] === 'start') {
    start = process.cpuUsage();
    served = 0;
    res.end();
    return;
  }
  served++;
  handler(req, res);
});
server.listen(Number(port), '127.0.0.1');
process.on('SIGTERM', () => {
  const cpu = process.cpuUsage(start ?? undefined);
  process.stdout.write(`${JSON.stringify({ served, cpuUsPerRequest: (cpu.user + cpu.system) / Math.max(served, 1) })}\n`);
  process.exit(0);
});
