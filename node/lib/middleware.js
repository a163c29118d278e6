'use strict';
// Express middleware and a wrapper for plain http handlers: every request is evaluated before the
// application sees it; in block mode an attack is answered with 403, in monitor mode only
// reported. The values of the request stay available to the sink guards while it is handled.
const crypto = require('node:crypto');
const { AsyncLocalStorage } = require('node:async_hooks');
const { RULE_IDS, rulesMask } = require('./core');
const { DEFAULT_BODY_LIMIT, evaluateRequest } = require('./request');

const MODES = new Set(['monitor', 'block']);
const BLOCK_SCORE = 90;
// Values shorter than this cannot hold a token boundary strictly inside them.
const MIN_SINK_VALUE = 2;

/** The request being handled, for the sink guards. */
const requestContext = new AsyncLocalStorage();

function emptyCounters() {
  const rules = {};
  for (const id of Object.values(RULE_IDS)) rules[id] = 0;
  return { requests: 0, blocked: 0, errors: 0, truncated: 0, rules, sinks: { 'sql-injection': 0, 'cmd-injection': 0 } };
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

function pathOf(url) {
  const q = url.indexOf('?');
  return q < 0 ? url : url.slice(0, q);
}

/**
 * middleware({ mode, rules, exclude: { paths, parameters, rules }, bodyLimit, log, onEvent,
 * blockScore, requestId }) -> (req, res, next)
 */
function middleware(options = {}) {
  const mode = options.mode ?? 'monitor';
  if (!MODES.has(mode)) throw new TypeError(`mode must be 'monitor' or 'block', not ${mode}`);
  const exclude = options.exclude || {};
  const excludedPaths = [...(exclude.paths || [])];
  const excludeParameters = new Set(exclude.parameters || []);
  let mask = rulesMask(options.rules);
  for (const r of exclude.rules || []) mask &= ~rulesMask(r);
  const bodyLimit = options.bodyLimit ?? DEFAULT_BODY_LIMIT;
  const blockScore = options.blockScore ?? BLOCK_SCORE;
  const write = eventWriter(options.log);
  const onEvent = typeof options.onEvent === 'function' ? options.onEvent : null;
  const requestIdOf = typeof options.requestId === 'function' ? options.requestId : () => crypto.randomUUID();
  let counters = emptyCounters();

  const emit = (event) => {
    if (onEvent) onEvent(event);
    write(JSON.stringify(event));
  };

  function evaluate(req, body, truncated, requestId) {
    const url = req.originalUrl ?? req.url ?? '';
    const request = {
      method: req.method,
      url,
      headers: req.rawHeaders && req.rawHeaders.length > 0 ? req.rawHeaders : req.headers,
      body,
      truncated,
    };
    if (body === undefined && req.body !== undefined) request.parsedBody = req.body;
    const result = evaluateRequest(request, { rules: mask, excludeParameters, bodyLimit });
    const path = pathOf(url);
    let blocked = false;
    for (const f of result.findings) {
      counters.rules[f.rule] = (counters.rules[f.rule] || 0) + 1;
      const blocks = mode === 'block' && f.score >= blockScore;
      blocked = blocked || blocks;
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
    return { blocked, result, path };
  }

  function block(res, requestId) {
    counters.blocked++;
    const body = JSON.stringify({ error: 'request blocked', requestId });
    res.statusCode = 403;
    res.setHeader('content-type', 'application/json');
    res.setHeader('content-length', Buffer.byteLength(body));
    res.setHeader('x-request-id', requestId);
    res.end(body);
  }

  function context(req, result, path, requestId) {
    const values = [];
    const labels = [];
    for (let i = 0; i < result.values.length; i++) {
      if (result.values[i].length >= MIN_SINK_VALUE) {
        values.push(result.values[i]);
        labels.push(result.labels[i]);
      }
    }
    return {
      mode,
      requestId,
      method: req.method,
      path,
      values,
      labels,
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
    let evaluation;
    try {
      let body;
      let truncated = false;
      const consumed = req._readableState === undefined || req._readableState.endEmitted || req._body === true;
      if (!consumed && hasBody(req)) ({ body, truncated } = await readBody(req, bodyLimit));
      evaluation = evaluate(req, body, truncated, requestId);
    } catch (error) {
      // The application keeps running when the check itself fails; the failure is reported.
      counters.errors++;
      emit({ event: 'error', message: String(error && error.message), method: req.method, path, requestId });
      next();
      return;
    }
    if (evaluation.blocked) {
      block(res, requestId);
      return;
    }
    requestContext.run(context(req, evaluation.result, evaluation.path, requestId), next);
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
