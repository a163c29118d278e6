'use strict';
// One application per framework for the framework tests, run in its own process so that what the
// framework itself writes to stderr (error stacks) can be read: `node app.js FRAMEWORK HANDLER`,
// HANDLER 'own' (the application answers errors itself, with their stack) or 'default' (the
// framework's own error handling). Prints the port when it listens.
const childProcess = require('node:child_process');
const Database = require('better-sqlite3');
const tessaryn = require('../..');

const [framework, handler] = process.argv.slice(2);
const options = { mode: 'block', log: false, excludeRules: ['cmd-injection', 'path-traversal'] };
tessaryn.sinks.install();
const db = new Database(':memory:');
db.exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO items VALUES (1, 'lamp'), (2, 'chair')");

// The vulnerable parts, written as applications write them.
const items = (id) => db.prepare(`SELECT name FROM items WHERE id = ${id}`).all();
const ping = (host, cb) => childProcess.exec(`echo ${host}`, (error, stdout) => cb(error, stdout));
const port = (server) => console.log(String(server.address().port));

function express(version) {
  const e = require(version);
  const app = e();
  app.use(tessaryn.middleware(options));
  app.use(e.json());
  app.get('/items', (req, res) => res.json(items(req.query.id)));
  app.get('/ping', (req, res, next) => ping(req.query.host, (error, out) => (error ? next(error) : res.json({ out }))));
  app.post('/echo', (req, res) => res.json(req.body));
  if (handler === 'own') app.use((error, req, res, next) => res.status(500).send(error.stack)); // eslint-disable-line no-unused-vars
  const server = app.listen(0, '127.0.0.1', () => port(server));
}

async function fastify() {
  // The framework's log on stderr, where the test reads it.
  const app = require('fastify')({ logger: { level: 'info', stream: process.stderr } });
  await app.register(tessaryn.fastify, options);
  app.get('/items', async (request) => items(request.query.id));
  app.get('/ping', (request, reply) => {
    ping(request.query.host, (error, out) => (error ? reply.send(error) : reply.send({ out })));
  });
  app.post('/echo', async (request) => request.body);
  if (handler === 'own') app.setErrorHandler((error, request, reply) => reply.code(500).send(error.stack));
  await app.listen({ port: 0, host: '127.0.0.1' });
  port(app.server);
}

function koa() {
  const Koa = require('koa');
  const { bodyParser } = require('@koa/bodyparser');
  const app = new Koa();
  if (handler === 'own') {
    app.use(async (ctx, next) => {
      try {
        await next();
      } catch (error) {
        ctx.status = 500;
        ctx.body = error.stack;
      }
    });
  }
  app.use(bodyParser());
  app.use(tessaryn.koa(options));
  app.use(async (ctx) => {
    if (ctx.path === '/items') ctx.body = items(ctx.query.id);
    else if (ctx.path === '/ping') ctx.body = { out: await new Promise((resolve, reject) => ping(ctx.query.host, (e, out) => (e ? reject(e) : resolve(out)))) };
    else if (ctx.path === '/echo') ctx.body = ctx.request.body;
  });
  const server = app.listen(0, '127.0.0.1', () => port(server));
}

function http() {
  const send = (res, status, body) => {
    res.statusCode = status;
    res.setHeader('content-type', 'application/json');
    res.end(JSON.stringify(body));
  };
  const server = require('node:http').createServer(tessaryn.wrapHandler(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    try {
      if (url.pathname === '/items') send(res, 200, items(url.searchParams.get('id')));
      else if (url.pathname === '/ping') ping(url.searchParams.get('host'), (error, out) => (error ? send(res, 500, { stack: error.stack }) : send(res, 200, { out })));
      else {
        const chunks = [];
        for await (const c of req) chunks.push(c);
        send(res, 200, JSON.parse(Buffer.concat(chunks)));
      }
    } catch (error) {
      if (handler === 'own') send(res, 500, { stack: error.stack });
      else throw error;
    }
  }, options));
  server.listen(0, '127.0.0.1', () => port(server));
}

({ express5: () => express('express'), express4: () => express('express4'), fastify, koa, http })[framework]();
