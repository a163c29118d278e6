'use strict';
// Every guarded sink in block mode on real parts: shells run by child_process in each of its
// forms, better-sqlite3, a PostgreSQL and a MariaDB started here; guards that hold however the
// application required its sinks (before install(), with the register entry, as ES modules);
// worker threads.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const util = require('node:util');
const { spawn } = require('node:child_process');
const { Worker } = require('node:worker_threads');
const tessaryn = require('..');
const { listen, request } = require('./support/http');
const { startPostgres } = require('./support/postgres');
const { startMariadb } = require('./support/mariadb');

const MARKER = path.join(os.tmpdir(), `tessaryn-guards-${process.pid}`);
const SHELL_ATTACK = `x; touch ${MARKER}`;
const SQL_ATTACK = '1 OR 1=1';

// Loaded before install(), as an application that requires its drivers first does.
const Database = require('better-sqlite3');
const pg = require('pg');
const mysql = require('mysql2');
const mysqlPromise = require('mysql2/promise');

const collect = (child) => new Promise((resolve, reject) => {
  let out = '';
  child.stdout.on('data', (d) => {
    out += d;
  });
  child.on('error', reject);
  child.on('close', () => resolve(out));
});
const callback = (fn) => new Promise((resolve, reject) => fn((error, result) => (error ? reject(error) : resolve(result))));

function shellCalls(cp) {
  return {
    'exec with a callback': (v) => callback((cb) => cp.exec(`echo ${v}`, cb)),
    'exec promisified': (v) => util.promisify(cp.exec)(`echo ${v}`).then((r) => r.stdout),
    execSync: (v) => cp.execSync(`echo ${v}`).toString(),
    'spawn with shell': (v) => collect(cp.spawn('echo', [v], { shell: true })),
    'spawnSync with shell': (v) => cp.spawnSync('echo', [v], { shell: true }).stdout.toString(),
    'execFile sh -c': (v) => callback((cb) => cp.execFile('sh', ['-c', `echo ${v}`], cb)),
    'execFileSync bash -c': (v) => cp.execFileSync('bash', ['-c', `echo ${v}`]).toString(),
    'execFile with shell': (v) => callback((cb) => cp.execFile('echo', [v], { shell: true }, cb)),
    'spawn env sh -c': (v) => collect(cp.spawn('env', ['A=1', 'sh', '-c', `echo ${v}`])),
    'spawnSync timeout bash -lc': (v) => cp.spawnSync('timeout', ['5', 'bash', '-lc', `echo ${v}`]).stdout.toString(),
    'spawn nice sh -ec': (v) => collect(cp.spawn('nice', ['-n', '1', 'sh', '-ec', `echo ${v}`])),
  };
}

test('every guarded sink stops a break-out before it runs and runs an ordinary call', async (t) => {
  const postgres = await startPostgres();
  const maria = await startMariadb();
  const sqlite = new Database(':memory:');
  const pool = new pg.Pool({ ...postgres.config, max: 2 });
  const client = new pg.Client(postgres.config);
  await client.connect();
  const mconn = mysql.createConnection(maria.config);
  const mpool = mysql.createPool({ ...maria.config, connectionLimit: 2 });
  const mpromise = await mysqlPromise.createConnection(maria.config);
  t.after(async () => {
    sqlite.close();
    await client.end();
    await pool.end();
    await postgres.stop();
    await new Promise((r) => mconn.end(r));
    await new Promise((r) => mpool.end(r));
    await mpromise.end();
    await maria.stop();
  });
  const seed = ['CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)', "INSERT INTO items VALUES (1, 'lamp'), (2, 'chair')"];
  for (const sql of seed) {
    sqlite.exec(sql);
    await pool.query(sql);
    await mpromise.query(sql);
  }

  tessaryn.sinks.install();
  t.after(() => tessaryn.sinks.uninstall());
  // Taken after install(): the guarded functions, both ways.
  const { execSync } = require('node:child_process');
  const esm = await import('node:child_process');
  const select = (v) => `SELECT name FROM items WHERE id = ${v}`;
  const CALLS = {
    ...shellCalls(require('node:child_process')),
    'execSync destructured after install': (v) => execSync(`echo ${v}`).toString(),
    'execSync of the ES module': (v) => esm.execSync(`echo ${v}`).toString(),
    'better-sqlite3 prepare': (v) => sqlite.prepare(select(v)).all(),
    'better-sqlite3 exec': (v) => sqlite.exec(`UPDATE items SET name = name WHERE id = ${v}`) && 'ok',
    'better-sqlite3 pragma': (v) => sqlite.pragma(`user_version = ${v}`),
    'pg client, a string': (v) => client.query(select(v)).then((r) => r.rows),
    'pg client, { text }': (v) => client.query({ text: select(v) }).then((r) => r.rows),
    'pg pool, a promise': (v) => pool.query(select(v)).then((r) => r.rows),
    'pg pool, a callback': (v) => callback((cb) => pool.query(select(v), cb)).then((r) => r.rows),
    'mysql2 query, a callback': (v) => callback((cb) => mconn.query(select(v), cb)),
    'mysql2 execute, a callback': (v) => callback((cb) => mconn.execute(select(v), cb)),
    'mysql2 query, { sql }': (v) => callback((cb) => mconn.query({ sql: select(v) }, cb)),
    'mysql2 pool query': (v) => callback((cb) => mpool.query(select(v), cb)),
    'mysql2 pool execute': (v) => callback((cb) => mpool.execute(select(v), cb)),
    'mysql2/promise query': (v) => mpromise.query(select(v)).then(([rows]) => rows),
    'mysql2/promise execute': (v) => mpromise.execute(select(v)).then(([rows]) => rows),
  };
  const server = await listen(tessaryn.wrapHandler(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    try {
      const out = await CALLS[decodeURIComponent(url.pathname.slice(1))](url.searchParams.get('v'));
      res.end(JSON.stringify(out));
    } catch (error) {
      res.statusCode = 500;
      res.end(error.message);
    }
  }, { mode: 'block', log: false, excludeRules: ['cmd-injection', 'path-traversal', 'sql-injection'] }));
  t.after(server.close);

  fs.rmSync(MARKER, { force: true });
  for (const name of Object.keys(CALLS)) {
    const shell = !/sqlite|pg|mysql2/.test(name);
    const ok = await request(server.base, `/${encodeURIComponent(name)}?v=${shell ? 'hello' : '1'}`);
    assert.equal(ok.status, 200, `${name}: ${ok.text}`);
    if (shell) assert.equal(String(ok.json).trim(), 'hello', `${name}: ${ok.text}`);
    const attack = await request(server.base, `/${encodeURIComponent(name)}?v=${encodeURIComponent(shell ? SHELL_ATTACK : SQL_ATTACK)}`);
    assert.equal(attack.status, 403, `${name}: ${attack.text}`);
    assert.equal(attack.json.error, 'request blocked', name);
  }
  assert.equal(fs.existsSync(MARKER), false, 'no refused command ran');
});

function startApp(args) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, args, { cwd: path.join(__dirname, '..'), stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => {
      stderr += d;
    });
    child.stdout.once('data', (d) => resolve({ base: `http://127.0.0.1:${String(d).trim()}`, stderr: () => stderr, stop: () => child.kill() }));
    child.on('exit', (code) => reject(new Error(`exited ${code}: ${stderr}`)));
  });
}

test('guards that do not depend on require order: the register entry for CommonJS and ES modules, a warning when install() comes late', async (t) => {
  const cases = [
    // [how it starts, the attack's status, a late-install warning]
    [['--require', 'tessaryn/register', 'test/apps/early.js'], 403, false],
    [['--import', 'tessaryn/register', 'test/apps/early.mjs'], 403, false],
    [['test/apps/early.js', 'late'], 200, true],
  ];
  for (const [args, status, warning] of cases) {
    fs.rmSync(MARKER, { force: true });
    const app = await startApp(args);
    t.after(app.stop);
    assert.equal((await request(app.base, '/?host=hello')).text, 'hello\n', args.join(' '));
    const r = await request(app.base, `/?host=${encodeURIComponent(SHELL_ATTACK)}`);
    assert.equal(r.status, status, args.join(' '));
    assert.equal(fs.existsSync(MARKER), status !== 403, args.join(' '));
    const warnings = app.stderr().match(/TESSARYN_LATE_INSTALL/g) || [];
    assert.equal(warnings.length, warning ? 1 : 0, `${args.join(' ')}: ${app.stderr()}`);
  }
  fs.rmSync(MARKER, { force: true });
});

test('worker threads load the package and install the guards cleanly; their calls are not a request\'s', async () => {
  const code = `
    const { parentPort } = require('node:worker_threads');
    const t = require(${JSON.stringify(path.join(__dirname, '..'))});
    t.sinks.install();
    const out = require('node:child_process').execSync('echo worker').toString();
    parentPort.postMessage({ rule: t.evaluateInput("1' OR '1'='1' --")[0].rule, out, current: t.currentRequest() });
  `;
  const worker = new Worker(code, { eval: true });
  const message = await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  assert.deepEqual(message, { rule: 'sql-injection', out: 'worker\n', current: null });
  await worker.terminate();
});
