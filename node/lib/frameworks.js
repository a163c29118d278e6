'use strict';
// Adapters for Fastify and Koa over the same guard as the Express middleware: the request is read
// from the framework's raw Node request before its body parser runs (or from what the parser
// made of it), refused in block mode before any handler, and its handle kept for the sink guards
// while the handler runs.
const { Guard, requestContext } = require('./guard');
const { emptyCounters } = require('./guard');

function counted(fn, guard) {
  fn.counters = () => structuredClone(guard.counters);
  fn.resetCounters = () => {
    guard.counters = emptyCounters();
  };
  return fn;
}

// Raw requests a Fastify guard answered itself (a call stopped at a sink).
const refusedByUs = new WeakSet();

/**
 * After a call stopped at a sink the guard has answered 403 and taken the reply over; the
 * BlockedError still travels up the handler, and Fastify logs it with its stack (a promise that
 * rejects after the reply was sent, a second send). Those three log lines of the server's log
 * controller are left out for such a request, and only for it.
 */
function quietAfterRefusal(instance) {
  let controller = null;
  for (let o = instance; o && controller === null; o = Object.getPrototypeOf(o)) {
    const key = Object.getOwnPropertySymbols(o).find((k) => k.description === 'fastify.logController');
    if (key !== undefined) controller = o[key];
  }
  if (controller === null || controller.tessarynQuiet) return;
  controller.tessarynQuiet = true;
  for (const name of ['promiseRejectedAfterSent', 'replyAlreadySent', 'defaultErrorLog']) {
    const original = controller[name];
    if (typeof original !== 'function') continue;
    controller[name] = function (error, request, reply, ...rest) {
      if (request && refusedByUs.has(request.raw)) return undefined;
      return original.call(this, error, request, reply, ...rest);
    };
  }
}

/**
 * A Fastify plugin: app.register(tessaryn.fastify, { mode: 'block' }). It applies to the whole
 * application (not only to its own encapsulation context), as a guard must.
 */
function fastify(instance, options, done) {
  const { prefix, logLevel, ...rest } = options || {};
  void prefix;
  void logLevel;
  const guard = new Guard(rest);
  const states = new WeakMap();
  quietAfterRefusal(instance);
  instance.addHook('onRequest', (request, reply, next) => {
    Promise.resolve(guard.begin(request.raw, reply.raw)).then((state) => {
      if (state === null) {
        next();
        return;
      }
      // Once refused, the raw response is the answer; Fastify must not send another.
      state.onRefuse = () => {
        refusedByUs.add(request.raw);
        reply.hijack();
      };
      if (state.refusal) {
        reply.hijack();
        return;
      }
      states.set(request, state);
      next();
    }, next);
  });
  // The handler runs inside the request's context, so the sink guards find its handle.
  instance.addHook('preHandler', (request, reply, next) => {
    const state = states.get(request);
    if (state === undefined) next();
    else requestContext.run(state, next);
  });
  instance.decorate('tessaryn', counted({}, guard));
  done();
}
fastify[Symbol.for('skip-override')] = true;
fastify[Symbol.for('fastify.display-name')] = 'tessaryn';

/**
 * Koa middleware: app.use(tessaryn.koa({ mode: 'block' })), before or after a body parser (what
 * the parser made, ctx.request.body, is read when it took the stream).
 */
function koa(options = {}) {
  const guard = new Guard(options);
  return counted(async (ctx, next) => {
    const state = await guard.begin(ctx.req, ctx.res, ctx.request.body);
    if (state === null) {
      await next();
      return;
    }
    if (state.refusal) {
      ctx.respond = false;
      return;
    }
    state.onRefuse = () => {
      ctx.respond = false;
    };
    await requestContext.run(state, next);
  }, guard);
}

module.exports = { fastify, koa };
