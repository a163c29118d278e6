'use strict';
// A real MariaDB for the tests: mariadb-install-db and mariadbd from Debian's packages, in a
// temporary directory, on a free loopback port, run as an unprivileged user. Grants are not
// loaded (a throwaway server that only this test reaches on loopback).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { freePort } = require('./postgres');

function userIds(name) {
  const line = fs.readFileSync('/etc/passwd', 'utf8').split('\n').find((l) => l.startsWith(`${name}:`));
  const [, , uid, gid] = line.split(':');
  return { uid: Number(uid), gid: Number(gid) };
}

async function startMariadb() {
  if (!fs.existsSync('/usr/sbin/mariadbd')) throw new Error('MariaDB not found (scripts/bootstrap installs mariadb-server)');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessaryn-mariadb-'));
  fs.chmodSync(dir, 0o755);
  const user = process.getuid() === 0 ? userIds('nobody') : {};
  if (user.uid !== undefined) fs.chownSync(dir, user.uid, user.gid);
  const data = path.join(dir, 'data');
  execFileSync('/usr/bin/mariadb-install-db', ['--no-defaults', `--datadir=${data}`, '--auth-root-authentication-method=normal', '--skip-test-db', '--skip-name-resolve'],
    { stdio: 'pipe', cwd: dir, ...user });
  const port = await freePort();
  const server = spawn('/usr/sbin/mariadbd', [
    '--no-defaults', `--datadir=${data}`, `--port=${port}`, '--bind-address=127.0.0.1', `--socket=${path.join(dir, 'sock')}`,
    '--skip-grant-tables', '--skip-name-resolve', '--innodb-buffer-pool-size=16M', '--skip-log-bin', `--pid-file=${path.join(dir, 'pid')}`,
  ], { stdio: ['ignore', 'ignore', 'pipe'], cwd: dir, ...user });
  let log = '';
  server.stderr.on('data', (d) => {
    log += d;
  });
  const mysql = require('mysql2/promise');
  const config = { host: '127.0.0.1', port, user: 'root' };
  const deadline = Date.now() + 30000;
  for (;;) {
    try {
      const c = await mysql.createConnection(config);
      await c.query('CREATE DATABASE IF NOT EXISTS test');
      await c.end();
      break;
    } catch (error) {
      if (server.exitCode !== null || Date.now() > deadline) {
        server.kill('SIGKILL');
        throw new Error(`MariaDB did not start: ${error.message}\n${log}`);
      }
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  return {
    config: { ...config, database: 'test' },
    async stop() {
      if (server.exitCode === null) {
        const exited = new Promise((r) => server.once('exit', r));
        server.kill('SIGTERM');
        const late = setTimeout(() => server.kill('SIGKILL'), 10000);
        await exited;
        clearTimeout(late);
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

module.exports = { startMariadb };
