'use strict';
// The request-level decision, shared by every framework adapter: read the request through the
// library, refuse it in block mode when it must be refused, keep its handle for the sink guards
// while it is handled, and write one audit record when it ends.
const crypto = require('node:crypto');
const { AsyncLocalStorage } = require('node:async_hooks');
const { RULE_IDS, InputType, version } = require('./core');
const { readingOptions, evaluateRequest, evaluateRequestAsync } = require('./reading');
const { configure, underPath, segmentsOf } = require('./config');

const INPUT_TYPE_NAMES = Object.fromEntries(Object.entries(InputType).map(([k, v]) => [v, k.toLowerCase().replace(/(^|_)([a-z])/g, (_, __, c) => c.toUpperCase())]));

/** The request being handled, for the sink guards. */
const requestContext = new AsyncLocalStorage();

// What block mode answers: an attack 403; a request past a reading limit 413 (its rest was not
// read, so it cannot be judged clean); a request its readers can honestly read differently 400,
// the answer its own framework gives a body it cannot parse (a 403 would claim an attack was
// seen; 400 tells a client with an honest but odd request what to fix); a request that could not
// be checked at all, with onError 'closed', 503.
const REFUSALS = {
  attack: { status: 403, error: 'request blocked' },
  sink: { status: 403, error: 'request blocked' },
  truncated: { status: 413, error: 'request too large to be checked' },
  ambiguous: { status: 400, error: 'request cannot be read one way' },
  error: { status: 503, error: 'request could not be checked' },
};

// A request id from the client is taken only in a shape that cannot carry anything else.
const REQUEST_ID = /^[A-Za-z0-9._:@/+=-]{1,128}$/;
const TRACEPARENT = /^[0-9a-f]{2}-([0-9a-f]{32})-[0-9a-f]{16}-[0-9a-f]{2}$/;

function requestIdOf(req) {
  const given = req.headers['x-request-id'];
  if (typeof given === 'string' && REQUEST_ID.test(given)) return given;
  const trace = req.headers.traceparent;
  const m = typeof trace === 'string' ? TRACEPARENT.exec(trace.trim()) : null;
  if (m && !/^0+$/.test(m[1])) return m[1];
  return newRequestId();
}

// Made ids: unique per process start and request, without a random draw per request.
const ID_PREFIX = crypto.randomBytes(6).toString('hex');
let idCounter = 0;
function newRequestId() {
  idCounter++;
  return ID_PREFIX + idCounter.toString(16).padStart(10, '0');
}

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
 * later gets the whole body. Reads at most `limit` + 1 bytes; more is left in the stream. With a
 * Content-Length the body is copied into one buffer as it arrives, so no single step copies
 * megabytes (the event loop keeps serving while a body at the limit comes in).
 */
function readBody(req, limit) {
  const state = req._readableState;
  if (state.ended && state.length === 0) return Promise.resolve({ body: Buffer.alloc(0), truncated: false });
  const announced = Number(req.headers['content-length']);
  const whole = req.headers['transfer-encoding'] === undefined && Number.isSafeInteger(announced) && announced > 0
    ? Buffer.allocUnsafe(Math.min(announced, limit + 1))
    : null;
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
      let body;
      if (whole !== null && chunks.length === 0) body = size === whole.length ? whole : whole.subarray(0, size);
      else body = chunks.length === 1 ? chunks[0] : Buffer.concat(chunks, size);
      if (body.length > 0 && !state.endEmitted) req.unshift(body);
      resolve({ body, truncated });
    };
    const take = (chunk) => {
      if (whole !== null && chunks.length === 0 && size + chunk.length <= whole.length) {
        chunk.copy(whole, size);
      } else {
        // More than announced (or no announcement): the rest is kept in pieces.
        if (whole !== null && chunks.length === 0 && size > 0) chunks.push(whole.subarray(0, size));
        chunks.push(chunk);
      }
      size += chunk.length;
    };
    const onReadable = () => {
      // read() is never called on an empty ended stream: that would emit 'end' before the
      // bytes are pushed back.
      while (state.length > 0) {
        const chunk = req.read();
        if (chunk === null) break;
        take(chunk);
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

/**
 * The body when all of it has arrived and waits in the stream (most small requests: it came with
 * the headers), read and given back at once; null when it has to be waited for.
 */
function bodyArrived(req, limit) {
  const state = req._readableState;
  if (!state || !state.ended || state.endEmitted || state.length === 0 || state.length > limit || state.objectMode) return null;
  // read() takes the whole buffer; unshift() in the same tick puts it back before 'end' can be
  // emitted (end is only emitted on a later tick, for a stream left empty).
  const body = req.read();
  if (body === null) return null;
  req.unshift(body);
  return body;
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

function pathOf(url) {
  const q = url.indexOf('?');
  return q < 0 ? url : url.slice(0, q);
}

/** One request being handled: what the sink guards see (requestContext) and its audit record. */
class RequestState {
  constructor(guard, req, res, requestId, path) {
    this.guard = guard;
    this.req = req;
    this.res = res;
    this.mode = guard.config.mode;
    this.requestId = requestId;
    this.method = req.method;
    this.path = path;
    this.request = null;
    this.findings = [];
    this.sinkFindings = [];
    this.reasons = [];
    this.limits = [];
    this.errors = [];
    this.refusal = null;
    this.done = false;
    this.started = Date.now();
    this.read = false; // the reading has settled, with a result or a failure
    this.onRefuse = null; // what a framework adapter does when the guard answers for it
  }

  /** A sink guard's finding; in block mode the request is answered 403 here, once. */
  report(event) {
    const counters = this.guard.counters;
    counters.sinks[event.rule] = (counters.sinks[event.rule] || 0) + 1;
    this.sinkFindings.push(event);
    if (event.action === 'blocked' && this.refusal === null) {
      counters.blocked++;
      this.guard.refuse(this, REFUSALS.sink);
    }
  }

  /** A failure of a check during the request (a sink check the library could not answer). */
  failed(error) {
    this.guard.counters.errors++;
    this.errors.push(String(error && error.message));
  }

  end() {
    if (this.done) return;
    this.done = true;
    if (this.request) this.request.free();
    // A request that ends while it is read (the client went away) is recorded once the reading
    // has settled, failure included.
    if (this.read) this.guard.record(this);
  }

  settled() {
    this.read = true;
    if (this.done) {
      if (this.request) this.request.free();
      this.guard.record(this);
    }
  }
}

class Guard {
  constructor(options) {
    const config = configure(options);
    this.config = config;
    this.off = config.mode === 'off';
    const base = { ...config };
    this.reading = readingOptions(base);
    // Per route, its own exclusions on top of the global ones, converted once.
    this.routes = config.routes.map((r) => ({
      ...r,
      reading: readingOptions({ ...base, excludeParams: [...config.excludeParams, ...r.params], excludeRules: [...config.excludeRules, ...r.rules] }),
    }));
    this.write = eventWriter(config.log);
    this.onEvent = config.onEvent ?? null;
    this.requestId = config.requestId ?? requestIdOf;
    this.counters = emptyCounters();
  }

  emit(event) {
    if (this.onEvent) this.onEvent(event);
    this.write(JSON.stringify(event));
  }

  /** The reading options of a path, or null when the path is excluded. */
  readingFor(path) {
    if (this.config.excludePaths.length === 0 && this.routes.length === 0) return this.reading;
    const segments = segmentsOf(path);
    for (const pattern of this.config.excludePaths) if (underPath(segments, pattern)) return null;
    for (const r of this.routes) if (underPath(segments, r.path)) return r.reading;
    return this.reading;
  }

  /**
   * Reads and judges a request. Gives its RequestState (a promise of it when the body has still
   * to arrive or is large), or null when the request is not checked (mode off, an excluded
   * path). When state.refusal is set the request was answered and the application must not see
   * it. Most requests are read without a promise: the body of a small request has arrived with
   * its headers.
   */
  begin(req, res, parsedBody) {
    if (this.off) return null;
    const url = req.originalUrl ?? req.url ?? '';
    const path = pathOf(url);
    const options = this.readingFor(path);
    if (options === null) return null;
    this.counters.requests++;
    const state = new RequestState(this, req, res, this.requestId(req), path);
    // 'close' comes for every response, after 'finish' or when the connection went first.
    res.once('close', () => state.end());
    const request = { method: req.method, url, headers: req.rawHeaders, latin1: true };
    let unread = false;
    let pending = null;
    try {
      const body = parsedBody !== undefined ? parsedBody : req.body;
      if (!bodyConsumed(req)) {
        if (hasBody(req)) {
          const arrived = bodyArrived(req, options.bodyLimit);
          if (arrived !== null) request.body = arrived;
          else pending = readBody(req, options.bodyLimit);
        }
      } else if (body !== undefined && body !== null) {
        request.parsedBody = body;
      } else if (hasBody(req)) {
        // Read by someone before the check, and nothing decoded of it is left to judge.
        unread = true;
      }
      if (pending === null && (request.body === undefined || request.body.length < this.config.offloadBytes)) {
        return this.conclude(state, evaluateRequest(request, options), unread);
      }
    } catch (error) {
      return this.failure(state, error);
    }
    const evaluate = () => (request.body !== undefined && request.body.length >= this.config.offloadBytes
      ? evaluateRequestAsync(request, { ...options, offloadBytes: this.config.offloadBytes })
      : evaluateRequest(request, options));
    const read = pending === null ? Promise.resolve().then(evaluate) : pending.then(({ body }) => {
      request.body = body;
      return evaluate();
    });
    return read.then((result) => this.conclude(state, result, unread), (error) => this.failure(state, error));
  }

  conclude(state, result, unread) {
    state.request = result;
    if (unread) {
      result.reasons.push('body was read before the check and is not available');
      result.ambiguous = true;
    }
    this.judge(state);
    state.settled();
    return state;
  }

  /** A check that failed: an error record at once, then on (onError 'open') or 503 ('closed'). */
  failure(state, error) {
    this.counters.errors++;
    const closed = this.config.onError === 'closed';
    this.emit({
      event: 'error',
      time: new Date().toISOString(),
      requestId: state.requestId,
      method: state.method,
      path: state.path,
      mode: state.mode,
      action: closed ? 'refused' : 'unchecked',
      status: closed ? REFUSALS.error.status : null,
      error: String(error && error.message),
      libraryVersion: version,
    });
    if (closed) {
      this.counters.blocked++;
      this.refuse(state, REFUSALS.error);
    }
    state.settled();
    return state;
  }

  judge(state) {
    const result = state.request;
    const counters = this.counters;
    const block = this.config.mode === 'block';
    let attack = false;
    for (const f of result.findings) {
      counters.rules[f.rule] = (counters.rules[f.rule] || 0) + 1;
      attack = attack || (block && f.score >= this.config.blockScore);
      state.findings.push(f);
    }
    state.reasons = result.reasons;
    state.limits = result.limits;
    if (result.truncated) counters.truncated++;
    if (result.ambiguous) counters.ambiguous++;
    if (!block) return;
    const refusal = attack ? REFUSALS.attack : result.truncated ? REFUSALS.truncated : result.ambiguous ? REFUSALS.ambiguous : null;
    if (refusal) {
      counters.blocked++;
      this.refuse(state, refusal);
    }
  }

  /**
   * Answers the request with the refusal, once. Whatever the application does with the response
   * afterwards (an error page of its own, a second answer) goes nowhere: the refusal is the
   * answer, and nothing of the application's reaches the client.
   */
  refuse(state, refusal) {
    state.refusal = refusal;
    if (state.onRefuse) state.onRefuse();
    const res = state.res;
    if (res.headersSent) {
      // Too late for an answer of our own: the connection is cut rather than let the rest of the
      // application's answer through.
      res.destroy();
      return;
    }
    const body = JSON.stringify({ error: refusal.error, requestId: state.requestId });
    for (const name of res.getHeaderNames()) res.removeHeader(name);
    res.statusCode = refusal.status;
    res.setHeader('content-type', 'application/json');
    res.setHeader('content-length', Buffer.byteLength(body));
    res.setHeader('x-request-id', state.requestId);
    // The unread rest of a body is not worth reading; the connection ends with the answer.
    if (refusal.status === 413) res.setHeader('connection', 'close');
    res.end(body);
    silence(res);
  }

  /**
   * One record per request that had findings, was refused or could not be read whole (the
   * Python package's record, its names in camelCase); labels, rule and pattern ids and scores,
   * never a value.
   */
  record(state) {
    if (state.findings.length === 0 && state.sinkFindings.length === 0 && state.reasons.length === 0 && state.limits.length === 0 && state.errors.length === 0) return;
    const all = [
      ...state.findings.map((f) => ({ rule: f.rule, label: f.label, inputType: INPUT_TYPE_NAMES[f.inputType], ids: f.ids, score: f.score, repaired: f.repaired })),
      ...state.sinkFindings.map((e) => ({ rule: e.rule, label: e.label, sink: e.sink, action: e.action })),
    ];
    // A finding on the path means the path is a value: it is left out, not written.
    const pathIsValue = state.findings.some((f) => f.label === 'path' || f.label === 'path (decoded)');
    const record = {
      event: 'request',
      time: new Date(state.started).toISOString(),
      requestId: state.requestId,
      client: state.req.socket?.remoteAddress ?? null,
      method: state.method,
      path: pathIsValue ? null : state.path,
      mode: state.mode,
      action: state.refusal ? 'blocked' : 'monitored',
      status: state.res.headersSent ? state.res.statusCode : null,
      findings: all.length > this.config.maxFindings ? all.slice(0, this.config.maxFindings) : all,
      findingsTotal: all.length,
      ambiguous: state.reasons,
      limits: state.limits,
      repaired: state.request ? state.request.repaired : false,
      libraryVersion: version,
    };
    if (state.errors.length > 0) record.errors = state.errors;
    this.emit(record);
  }
}

// After a refusal the response takes nothing more from the application: writes and ends are
// accepted (their callbacks run) and dropped.
function silence(res) {
  const done = (args) => {
    const cb = args.find((a) => typeof a === 'function');
    if (cb) process.nextTick(cb);
    return res;
  };
  res.writeHead = function writeHead() {
    return res;
  };
  res.setHeader = function setHeader() {
    return res;
  };
  res.write = (...args) => {
    done(args);
    return true;
  };
  res.end = (...args) => done(args);
}

module.exports = { Guard, REFUSALS, requestContext, readBody, pathOf, emptyCounters };
