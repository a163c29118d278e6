'use strict';
// A real PostgreSQL 15 for the tests: initdb and postgres from Debian's packages, in a temporary
// directory, on a free loopback port, run as an unprivileged user (the server refuses root).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const net = require('node:net');
const { spawn, execFileSync } = require('node:child_process');

const BIN = process.env.TESSARYN_PG_BIN || '/usr/lib/postgresql/15/bin';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Root runs the server as `nobody` (set directly on the child, so that signals reach the server
// itself); anyone else runs it as themselves.
function serverUser() {
  return process.getuid() === 0 ? userIds('nobody') : {};
}

async function startPostgres() {
  if (!fs.existsSync(path.join(BIN, 'postgres'))) throw new Error(`PostgreSQL not found in ${BIN}`);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessaryn-pg-'));
  fs.chmodSync(dir, 0o700);
  const user = serverUser();
  if (user.uid !== undefined) fs.chownSync(dir, user.uid, user.gid);
  const data = path.join(dir, 'data');
  execFileSync(path.join(BIN, 'initdb'), ['-D', data, '-A', 'trust', '-U', 'postgres', '--no-sync', '-E', 'UTF8', '--locale=C'],
    { stdio: 'pipe', cwd: dir, ...user });
  const port = await freePort();
  const server = spawn(path.join(BIN, 'postgres'), [
    '-D', data, '-p', String(port), '-k', dir, '-c', 'listen_addresses=127.0.0.1', '-c', 'fsync=off',
  ], { stdio: ['ignore', 'ignore', 'pipe'], cwd: dir, ...user });
  let log = '';
  server.stderr.on('data', (d) => {
    log += d;
  });
  const { Client } = require('pg');
  const deadline = Date.now() + 30000;
  for (;;) {
    const client = new Client({ host: '127.0.0.1', port, user: 'postgres', database: 'postgres' });
    try {
      await client.connect();
      await client.end();
      break;
    } catch (error) {
      if (server.exitCode !== null || Date.now() > deadline) {
        server.kill('SIGKILL');
        throw new Error(`PostgreSQL did not start: ${error.message}\n${log}`);
      }
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  return {
    port,
    config: { host: '127.0.0.1', port, user: 'postgres', database: 'postgres' },
    async stop() {
      // A smart shutdown first: the server waits until the clients have closed their sessions.
      // A pool's end() resolves once it has asked its clients to close, not once they have, and a
      // fast shutdown racing that close sends the client an error nobody listens for any more.
      // Only a client that never leaves gets the fast shutdown, after five seconds.
      if (server.exitCode === null) {
        const exited = new Promise((r) => server.once('exit', r));
        server.kill('SIGTERM');
        const late = setTimeout(() => server.kill('SIGINT'), 5000);
        await exited;
        clearTimeout(late);
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

function userIds(name) {
  const line = fs.readFileSync('/etc/passwd', 'utf8').split('\n').find((l) => l.startsWith(`${name}:`));
  if (!line) throw new Error(`no user ${name}`);
  const [, , uid, gid] = line.split(':');
  return { uid: Number(uid), gid: Number(gid) };
}

module.exports = { startPostgres, freePort };
