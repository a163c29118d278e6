'use strict';
// Express middleware and a wrapper for plain http handlers: every request is evaluated before the
// application sees it; in block mode an attack is answered with 403, in monitor mode only
// reported. The values of the request stay available to the sink guards while it is handled.
const crypto = require('node:crypto');
const { AsyncLocalStorage } = require('node:async_hooks');
const { RULE_IDS } = require('./core');
const { readingOptions, evaluateRequestAsync } = require('./reading');

const MODES = new Set(['monitor', 'block']);
const BLOCK_SCORE = 90;

/** The request being handled, for the sink guards. */
const requestContext = new AsyncLocalStorage();

function emptyCounters() {
  const rules = {};
  for (const id of Object.values(RULE_IDS)) rules[id] = 0;
  return { requests: 0, blocked: 0, errors: 0, truncated: 0, ambiguous: 0, rules, sinks: { 'sql-injection': 0, 'cmd-injection': 0 } };
}

/** Where event lines go: a function, a stream, or nowhere (false). */
function eventWriter(log) {
  if (log === false || log === null) return () => {};
  if (typeof log === 'function') return log;
  const stream = log && typeof log.write === 'function' ? log : process.stderr;
  return (line) => stream.write(`${line}\n`);
}

/**
 * Reads the body of an http.IncomingMessage without taking it from the application: the bytes
 * read are pushed back (unshift) before the stream ends, so a body parser or a 'data' listener
 * later gets the whole body. Reads at most `limit` + 1 bytes; more is left in the stream.
 */
function readBody(req, limit) {
  const state = req._readableState;
  if (state.ended && state.length === 0) return Promise.resolve({ body: Buffer.alloc(0), truncated: false });
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    let done = false;
    const finish = (truncated, error) => {
      if (done) return;
      done = true;
      req.removeListener('readable', onReadable);
      req.removeListener('end', onEnd);
      req.removeListener('error', onError);
      req.removeListener('close', onClose);
      if (error) {
        reject(error);
        return;
      }
      const body = chunks.length === 1 ? chunks[0] : Buffer.concat(chunks, size);
      if (body.length > 0 && !state.endEmitted) req.unshift(body);
      resolve({ body, truncated });
    };
    const onReadable = () => {
      // read() is never called on an empty ended stream: that would emit 'end' before the
      // bytes are pushed back.
      while (state.length > 0) {
        const chunk = req.read();
        if (chunk === null) break;
        chunks.push(chunk);
        size += chunk.length;
        if (size > limit) {
          finish(true);
          return;
        }
      }
      if (state.ended) finish(false);
    };
    const onEnd = () => finish(false);
    const onError = (e) => finish(false, e);
    const onClose = () => finish(false, Object.assign(new Error('request closed before its body was read'), { code: 'ECONNRESET' }));
    req.on('readable', onReadable);
    req.on('end', onEnd);
    req.on('error', onError);
    req.on('close', onClose);
  });
}

function hasBody(req) {
  const h = req.headers;
  return h['transfer-encoding'] !== undefined || (h['content-length'] !== undefined && h['content-length'] !== '0');
}

// A parser before the middleware took the body from the stream (body-parser marks it with _body).
function bodyConsumed(req) {
  const state = req._readableState;
  return state === undefined || state.endEmitted || req._body === true;
}

function pathOf(url) {
  const q = url.indexOf('?');
  return q < 0 ? url : url.slice(0, q);
}

// What block mode answers: an attack 403; a request past a reading limit 413 (its rest was not
// read, so it cannot be judged clean); a request its readers can honestly read differently 400,
// the answer its own framework gives a body it cannot parse (a 403 would claim an attack was
// seen; 400 tells a client with an honest but odd request what to fix).
const REFUSALS = {
  attack: { status: 403, error: 'request blocked' },
  truncated: { status: 413, error: 'request too large to be checked' },
  ambiguous: { status: 400, error: 'request cannot be read one way' },
};

/**
 * middleware({ mode, rules, exclude: { paths, parameters, rules }, bodyLimit, log, onEvent,
 * blockScore, requestId }) -> (req, res, next)
 */
function middleware(options = {}) {
  const mode = options.mode ?? 'monitor';
  if (!MODES.has(mode)) throw new TypeError(`mode must be 'monitor' or 'block', not ${mode}`);
  const exclude = options.exclude || {};
  const excludedPaths = [...(exclude.paths || [])];
  const reading = readingOptions(options);
  const bodyLimit = reading.bodyLimit;
  const blockScore = options.blockScore ?? BLOCK_SCORE;
  const write = eventWriter(options.log);
  const onEvent = typeof options.onEvent === 'function' ? options.onEvent : null;
  const requestIdOf = typeof options.requestId === 'function' ? options.requestId : () => crypto.randomUUID();
  let counters = emptyCounters();

  const emit = (event) => {
    if (onEvent) onEvent(event);
    write(JSON.stringify(event));
  };

  async function evaluate(req) {
    const request = { method: req.method, url: req.originalUrl ?? req.url ?? '', headers: req.rawHeaders, latin1: true };
    if (!bodyConsumed(req)) {
      if (hasBody(req)) request.body = (await readBody(req, bodyLimit)).body;
    } else if (req.body !== undefined && req.body !== null) {
      request.parsedBody = req.body;
    } else if (hasBody(req)) {
      // Read by someone before the check, and nothing decoded of it is left to judge.
      request.unread = true;
    }
    const result = await evaluateRequestAsync(request, reading);
    if (request.unread) {
      result.reasons.push('body was read before the check and is not available');
      result.ambiguous = true;
    }
    return result;
  }

  function verdict(req, result, path, requestId) {
    let attack = false;
    for (const f of result.findings) {
      counters.rules[f.rule] = (counters.rules[f.rule] || 0) + 1;
      const blocks = mode === 'block' && f.score >= blockScore;
      attack = attack || blocks;
      // Labels and pattern ids only: a value (a cookie, a credential) is never written out.
      emit({
        event: 'finding',
        action: blocks ? 'blocked' : 'monitored',
        rule: f.rule,
        label: f.label,
        ids: f.ids,
        score: f.score,
        repaired: f.repaired,
        truncated: result.truncated,
        method: req.method,
        path,
        requestId,
      });
    }
    if (result.truncated) counters.truncated++;
    if (result.ambiguous) counters.ambiguous++;
    if (result.truncated || result.ambiguous) {
      emit({
        event: 'reading',
        action: mode === 'block' && !attack ? 'blocked' : 'monitored',
        ambiguous: result.reasons,
        truncated: result.limits,
        method: req.method,
        path,
        requestId,
      });
    }
    if (mode !== 'block') return null;
    if (attack) return REFUSALS.attack;
    if (result.truncated) return REFUSALS.truncated;
    if (result.ambiguous) return REFUSALS.ambiguous;
    return null;
  }

  function refuse(res, refusal, requestId) {
    counters.blocked++;
    const body = JSON.stringify({ error: refusal.error, requestId });
    res.statusCode = refusal.status;
    res.setHeader('content-type', 'application/json');
    res.setHeader('content-length', Buffer.byteLength(body));
    res.setHeader('x-request-id', requestId);
    // The unread rest of a body is not worth reading; the connection ends with the answer.
    if (refusal.status === 413) res.setHeader('connection', 'close');
    res.end(body);
  }

  function context(req, result, path, requestId) {
    return {
      mode,
      requestId,
      method: req.method,
      path,
      request: result,
      report(event) {
        counters.sinks[event.rule] = (counters.sinks[event.rule] || 0) + 1;
        emit({ ...event, method: req.method, path, requestId });
      },
    };
  }

  async function handle(req, res, next) {
    const url = req.originalUrl ?? req.url ?? '';
    const path = pathOf(url);
    for (const prefix of excludedPaths) {
      if (path.startsWith(prefix)) {
        next();
        return;
      }
    }
    counters.requests++;
    const requestId = requestIdOf(req);
    let result;
    try {
      result = await evaluate(req);
    } catch (error) {
      // The application keeps running when the check itself fails; the failure is reported.
      counters.errors++;
      emit({ event: 'error', message: String(error && error.message), method: req.method, path, requestId });
      next();
      return;
    }
    const refusal = verdict(req, result, path, requestId);
    if (refusal) {
      result.free();
      refuse(res, refusal, requestId);
      return;
    }
    // The handle lives as long as the request: freed when the response is done or the
    // connection goes, whichever comes first.
    const free = () => result.free();
    res.once('finish', free);
    res.once('close', free);
    requestContext.run(context(req, result, path, requestId), next);
  }

  const fn = (req, res, next) => {
    handle(req, res, next).catch(next);
  };
  fn.mode = mode;
  fn.counters = () => structuredClone(counters);
  fn.resetCounters = () => {
    counters = emptyCounters();
  };
  return fn;
}

/** A plain http request handler behind the same checks: http.createServer(wrapHandler(h, opts)). */
function wrapHandler(handler, options = {}) {
  const mw = middleware(options);
  const wrapped = (req, res) => {
    mw(req, res, (error) => {
      if (error) {
        res.statusCode = 500;
        res.end();
        return;
      }
      handler(req, res);
    });
  };
  wrapped.counters = mw.counters;
  wrapped.resetCounters = mw.resetCounters;
  return wrapped;
}

module.exports = { middleware, wrapHandler, requestContext, readBody };
