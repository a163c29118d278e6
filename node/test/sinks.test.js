'use strict';
// Sink guards on real parts: better-sqlite3, a PostgreSQL 15 server started here, and shells run
// by child_process, reached from an Express application and a plain http server over loopback.
// The middleware leaves out the command-injection input rules here, so that the shell value
// reaches the sink, which is what these tests are about.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const childProcess = require('node:child_process');
const express = require('express');
const Database = require('better-sqlite3');
const pg = require('pg');
const tessaryn = require('..');
const { listen, request, settle } = require('./support/http');
const { startPostgres } = require('./support/postgres');

const UNION = '1 UNION SELECT password FROM users';
const SHELL = '127.0.0.1; cat /etc/passwd';

const SEED = [
  'CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)',
  "INSERT INTO items (id, name) VALUES (1, 'lamp'), (2, 'chair')",
  'CREATE TABLE users (id INTEGER PRIMARY KEY, password TEXT)',
  "INSERT INTO users (id, password) VALUES (1, 'hunter2')",
];

function sqliteDatabase(t) {
  const db = new Database(':memory:');
  t.after(() => db.close());
  for (const sql of SEED) db.exec(sql);
  return db;
}

function routes(app, { sqlite, pool }) {
  // Vulnerable on purpose: the value is written into the statement text.
  app.get('/sqlite/items', (req, res) => res.json(sqlite.prepare(`SELECT name FROM items WHERE id = ${req.query.id}`).all()));
  app.get('/sqlite/bound', (req, res) => res.json(sqlite.prepare('SELECT name FROM items WHERE id = ?').all(req.query.id)));
  app.get('/pg/items', async (req, res, next) => {
    try {
      res.json((await pool.query(`SELECT name FROM items WHERE id = ${req.query.id}`)).rows);
    } catch (e) {
      next(e);
    }
  });
  app.get('/pg/bound', async (req, res, next) => {
    try {
      res.json((await pool.query({ text: 'SELECT name FROM items WHERE id::text = $1', values: [req.query.id] })).rows);
    } catch (e) {
      next(e);
    }
  });
  app.get('/exec', (req, res, next) => {
    try {
      childProcess.exec(`echo checking ${req.query.host}`, (error, stdout) => res.json({ error: !!error, stdout }));
    } catch (e) {
      next(e);
    }
  });
  app.get('/execSync', (req, res) => res.json({ stdout: childProcess.execSync(`echo checking ${req.query.host}`).toString() }));
  app.get('/spawn', (req, res) => {
    const child = childProcess.spawn('echo', ['checking', req.query.host], { shell: true });
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
    });
    child.on('close', () => res.json({ stdout: out }));
  });
  app.use((error, req, res, next) => {
    if (error instanceof tessaryn.BlockedError) {
      res.status(403).json({ blocked: error.label, sink: error.sink, rule: error.rule });
      return;
    }
    next(error);
  });
}

test('sink guards', async (t) => {
  const postgres = await startPostgres();
  const pool = new pg.Pool({ ...postgres.config, max: 2 });
  t.after(async () => {
    await pool.end();
    await postgres.stop();
  });
  const sqlite = sqliteDatabase(t);
  for (const sql of SEED) await pool.query(sql);

  tessaryn.sinks.install();
  t.after(() => tessaryn.sinks.uninstall());

  const events = [];
  const app = express();
  const guard = tessaryn.middleware({ mode: 'block', exclude: { rules: ['cmd-injection', 'path-traversal'] }, log: (l) => events.push(JSON.parse(l)) });
  app.use(guard);
  routes(app, { sqlite, pool });
  const server = await listen(app);
  t.after(server.close);

  await t.test('the UNION value passes the middleware and is stopped at the query in both databases', async () => {
    for (const db of ['sqlite', 'pg']) {
      const ok = await request(server.base, `/${db}/items?id=1`);
      assert.equal(ok.status, 200, ok.text);
      assert.deepEqual(ok.json, [{ name: 'lamp' }]);

      events.length = 0;
      const r = await request(server.base, `/${db}/items?id=${encodeURIComponent(UNION)}`);
      assert.equal(r.status, 403, `${db}: ${r.text}`);
      // The guard's answer, whatever the application's error handler would have made of it.
      assert.equal(r.json.error, 'request blocked');
      assert.ok(!r.text.includes('hunter2'));
      await settle();
      const [record] = events;
      assert.equal(events.length, 1);
      assert.deepEqual(record.findings, [{ rule: 'sql-injection', label: 'query id', sink: 'sql', action: 'blocked' }], 'no input finding: the middleware let it pass');
      assert.deepEqual([record.action, record.status, record.requestId], ['blocked', 403, r.json.requestId]);

      // The same value bound as a parameter runs (and finds nothing).
      const bound = await request(server.base, `/${db}/bound?id=${encodeURIComponent(UNION)}`);
      assert.equal(bound.status, 200, `${db}: ${bound.text}`);
      assert.deepEqual(bound.json, []);
    }
  });

  await t.test('a shell value is stopped at child_process before the command runs', async () => {
    const marker = path.join(os.tmpdir(), `tessaryn-marker-${process.pid}`);
    fs.rmSync(marker, { force: true });
    for (const route of ['exec', 'execSync', 'spawn']) {
      const ok = await request(server.base, `/${route}?host=127.0.0.1`);
      assert.equal(ok.status, 200, ok.text);
      assert.equal(ok.json.stdout, 'checking 127.0.0.1\n');
      for (const value of [SHELL, `127.0.0.1; touch ${marker}`, '127.0.0.1 && id', '$(id)']) {
        const r = await request(server.base, `/${route}?host=${encodeURIComponent(value)}`);
        assert.equal(r.status, 403, `${route} ${value}: ${r.text}`);
        assert.equal(r.json.error, 'request blocked');
      }
    }
    assert.equal(fs.existsSync(marker), false, 'the blocked command never ran');
    assert.equal(guard.counters().sinks['cmd-injection'], 12);
  });

  await t.test('outside a request and after uninstall nothing is checked', async () => {
    assert.deepEqual(sqlite.prepare(`SELECT name FROM items WHERE id = ${UNION}`).all().map((row) => row.name).sort(), ['hunter2', 'lamp']);
    tessaryn.sinks.uninstall();
    const r = await request(server.base, `/sqlite/items?id=${encodeURIComponent(UNION)}`);
    assert.equal(r.status, 200);
    assert.deepEqual(r.json.map((row) => row.name).sort(), ['hunter2', 'lamp']);
    tessaryn.sinks.install();
  });
});

test('sink guards under a plain http server in monitor mode report and let the call run', async (t) => {
  const sqlite = sqliteDatabase(t);
  tessaryn.sinks.install();
  t.after(() => tessaryn.sinks.uninstall());
  const events = [];
  const handler = tessaryn.wrapHandler((req, res) => {
    const id = new URL(req.url, 'http://x').searchParams.get('id');
    let rows;
    try {
      rows = sqlite.prepare(`SELECT name FROM items WHERE id = ${id}`).all();
    } catch (e) {
      res.statusCode = e instanceof tessaryn.BlockedError ? 403 : 500;
      res.end(e.message);
      return;
    }
    res.setHeader('content-type', 'application/json');
    res.end(JSON.stringify(rows));
  }, { mode: 'monitor', log: (l) => events.push(JSON.parse(l)) });
  const server = await listen(handler);
  t.after(server.close);
  const r = await request(server.base, `/items?id=${encodeURIComponent(UNION)}`);
  assert.equal(r.status, 200);
  assert.deepEqual(r.json.map((row) => row.name).sort(), ['hunter2', 'lamp']);
  await settle();
  assert.deepEqual(events.map((e) => [e.action, e.status, e.findings]), [['monitored', 200, [{ rule: 'sql-injection', label: 'query id', sink: 'sql', action: 'monitored' }]]]);
  assert.equal(handler.counters().sinks['sql-injection'], 1);

  // Block mode through the same wrapper.
  const blocking = tessaryn.wrapHandler((req, res) => {
    try {
      sqlite.prepare(`SELECT name FROM items WHERE id = ${new URL(req.url, 'http://x').searchParams.get('id')}`).all();
      res.end('ran');
    } catch (e) {
      res.statusCode = e instanceof tessaryn.BlockedError ? 403 : 500;
      res.end(e.label);
    }
  }, { mode: 'block', log: false });
  const second = await listen(blocking);
  t.after(second.close);
  // The application's own answer to the error it caught (403 with the label) goes nowhere: the
  // guard's refusal is the answer.
  const b = await request(second.base, `/items?id=${encodeURIComponent(UNION)}`);
  assert.deepEqual([b.status, b.json.error], [403, 'request blocked']);
});
