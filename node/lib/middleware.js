'use strict';
// Express (and Connect-style) middleware and a wrapper for plain http handlers: every request is
// read and judged before the application sees it (guard.js); in block mode a refused request is
// answered here and never reaches the application, in monitor mode findings are only recorded.
// The request's handle stays available to the sink guards while it is handled.
const { Guard, requestContext } = require('./guard');

// Express applications whose router ends with our error handler (see expressFinal).
const finished = new WeakSet();

/**
 * A request stopped at a sink was answered 403 already; the BlockedError still travels up the
 * application's error handling, and Express's final handler would log its stack. An error handler
 * at the end of the application's stack, added once per application on its first request, takes
 * it there; any other error goes on as before.
 */
function expressFinal(app) {
  if (!app || typeof app.use !== 'function' || finished.has(app)) return;
  finished.add(app);
  // eslint-disable-next-line no-unused-vars
  app.use(function tessarynBlocked(error, req, res, next) {
    if (error && error.name === 'BlockedError' && error.requestId !== undefined) return;
    next(error);
  });
}

function attach(fn, guard) {
  fn.mode = guard.config.mode;
  fn.counters = () => structuredClone(guard.counters);
  fn.resetCounters = () => {
    guard.counters = require('./guard').emptyCounters();
  };
  return fn;
}

/**
 * middleware({ mode, rules, maxBody, excludePaths, excludeParams, excludeRules, excludeRoutes,
 * onError, log, onEvent, blockScore, requestId, maxFindings }) -> (req, res, next)
 */
function middleware(options = {}) {
  const guard = new Guard(options);
  const handle = async (req, res, next) => {
    const state = await guard.begin(req, res);
    if (state === null) {
      next();
      return;
    }
    if (state.refusal) return;
    expressFinal(req.app);
    requestContext.run(state, next);
  };
  return attach((req, res, next) => {
    handle(req, res, next).catch(next);
  }, guard);
}

/** A plain http request handler behind the same checks: http.createServer(wrapHandler(h, opts)). */
function wrapHandler(handler, options = {}) {
  const guard = new Guard(options);
  const run = async (req, res) => {
    const state = await guard.begin(req, res);
    if (state === null) return handler(req, res);
    if (state.refusal) return undefined;
    return requestContext.run(state, () => handler(req, res));
  };
  return attach((req, res) => {
    run(req, res).catch((error) => {
      if (error && error.name === 'BlockedError') return;
      if (!res.headersSent) {
        res.statusCode = 500;
        res.end();
      }
    });
  }, guard);
}

module.exports = { middleware, wrapHandler, requestContext };
