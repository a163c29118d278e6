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
 * middleware({ mode, rules, maxBody, excludePaths, excludeParams, excludeRules, routes, onError,
 * log, onEvent, blockScore, requestId, maxFindings, offloadBytes }) -> (req, res, next)
 */
function middleware(options = {}) {
  const guard = new Guard(options);
  const proceed = (state, req, res, next) => {
    if (state === null) {
      next();
      return;
    }
    if (state.refusal) return;
    expressFinal(req.app);
    requestContext.run(state, next);
  };
  return attach((req, res, next) => {
    let begun;
    try {
      begun = guard.begin(req, res);
    } catch (error) {
      next(error);
      return;
    }
    if (begun instanceof Promise) begun.then((state) => proceed(state, req, res, next), next);
    else proceed(begun, req, res, next);
  }, guard);
}

/** A plain http request handler behind the same checks: http.createServer(wrapHandler(h, opts)). */
function wrapHandler(handler, options = {}) {
  const guard = new Guard(options);
  const failed = (res, error) => {
    if (error && error.name === 'BlockedError') return;
    if (!res.headersSent) {
      res.statusCode = 500;
      res.end();
    }
  };
  const proceed = (state, req, res) => {
    let out;
    try {
      if (state === null) out = handler(req, res);
      else if (!state.refusal) out = requestContext.run(state, () => handler(req, res));
    } catch (error) {
      failed(res, error);
      return;
    }
    if (out && typeof out.then === 'function') out.then(undefined, (error) => failed(res, error));
  };
  return attach((req, res) => {
    let begun;
    try {
      begun = guard.begin(req, res);
    } catch (error) {
      failed(res, error);
      return;
    }
    if (begun instanceof Promise) begun.then((state) => proceed(state, req, res), (error) => failed(res, error));
    else proceed(begun, req, res);
  }, guard);
}

module.exports = { middleware, wrapHandler, requestContext };
