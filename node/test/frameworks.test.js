'use strict';
// Express 4 and 5, Fastify, Koa and plain http, each a real application in its own process on a
// real server: ordinary requests pass, attacks are refused before the application, and a call
// stopped at a sink is answered 403 exactly once, whatever the application's error handling,
// with no error stack from the framework.
const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const path = require('node:path');
const { spawn } = require('node:child_process');

const SQLI = "1' OR '1'='1' --";
const UNION = '1 UNION SELECT name FROM items';

function start(framework, handler) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(__dirname, 'apps', 'app.js'), framework, handler], {
      env: { ...process.env, NODE_ENV: 'production' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (d) => {
      stderr += d;
    });
    child.stdout.once('data', (d) => resolve({ port: Number(String(d).trim()), stderr: () => stderr, stop: () => child.kill() }));
    child.on('exit', (code) => reject(new Error(`${framework} exited ${code}: ${stderr}`)));
  });
}

// Everything the server writes on one connection until it closes: how many answers it gave.
function exchange(port, method, target, body = '') {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let raw = '';
    socket.on('data', (d) => {
      raw += d.toString('latin1');
    });
    socket.on('error', reject);
    socket.on('close', () => {
      const answers = raw.match(/(^|\r\n)HTTP\/1\.1 \d{3}/g) || [];
      const status = Number((raw.match(/^HTTP\/1\.1 (\d{3})/) || [0, 0])[1]);
      resolve({ status, answers: answers.length, body: Buffer.from(raw.slice(raw.indexOf('\r\n\r\n') + 4), 'latin1').toString('utf8'), raw });
    });
    const head = `${method} ${target} HTTP/1.1\r\nHost: app\r\nConnection: close\r\n`;
    // Written, not ended: a client that half-closes is one that went away.
    socket.write(body ? `${head}Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}` : `${head}\r\n`);
  });
}

const FRAMEWORKS = ['express5', 'express4', 'fastify', 'koa', 'http'];
const HANDLERS = ['own', 'default'];

for (const framework of FRAMEWORKS) {
  test(`${framework}: refused before the application, or at the sink with one 403 and no stack`, async (t) => {
    for (const handler of HANDLERS) {
      const app = await start(framework, handler);
      t.after(app.stop);
      const cases = [
        // [what, method, target, body, status, body check]
        ['an ordinary query', 'GET', '/items?id=1', '', 200, (b) => assert.deepEqual(JSON.parse(b), [{ name: 'lamp' }])],
        ['an ordinary JSON body', 'POST', '/echo', '{"note":"Zoë O\'Brien"}', 200, (b) => assert.deepEqual(JSON.parse(b), { note: "Zoë O'Brien" })],
        ['an ordinary command', 'GET', '/ping?host=localhost', '', 200, (b) => assert.deepEqual(JSON.parse(b), { out: 'localhost\n' })],
        ['an attack in the query', 'GET', `/items?id=${encodeURIComponent(SQLI)}`, '', 403, null],
        ['an attack in the JSON body', 'POST', '/echo', JSON.stringify({ q: SQLI }), 403, null],
        ['a value that breaks out of the SQL statement', 'GET', `/items?id=${encodeURIComponent(UNION)}`, '', 403, null],
        ['a value that breaks out of the command (callback API)', 'GET', `/ping?host=${encodeURIComponent('localhost; id')}`, '', 403, null],
      ];
      for (const [what, method, target, body, status, check] of cases) {
        const r = await exchange(app.port, method, target, body);
        const where = `${framework} (${handler} error handling): ${what}`;
        assert.equal(r.status, status, `${where}: ${r.raw}`);
        assert.equal(r.answers, 1, `${where}: one answer on the connection`);
        if (check) check(r.body);
        else assert.equal(JSON.parse(r.body).error, 'request blocked', where);
      }
      // Give the framework the time to log what it would log.
      await new Promise((r) => setTimeout(r, 100));
      const stderr = app.stderr();
      assert.doesNotMatch(stderr, /BlockedError|\n\s+at |"stack"/, `${framework} (${handler}) logged: ${stderr}`);
    }
  });
}
