'use strict';
// A whole request read by the library in one call: the host hands over what it received (method,
// raw target, header pairs as bytes, body bytes) and gets findings back with a handle that the
// request's sink checks search. Reading a request is never done here, in JavaScript: one reader,
// in the library, for every host.
const { native } = require('./native');
const { ALL_RULES, rulesMask } = require('./core');
const { serializeParsedBody } = require('./parsed');

/** The library's own default body limit: a production application can keep it. */
const DEFAULT_BODY_LIMIT = 8 * 1024 * 1024;
/** Bodies from this size on are read off the main thread, so the event loop keeps serving. */
const ASYNC_BODY_BYTES = 64 * 1024;

const FLAG_AMBIGUOUS = 1;
const FLAG_TRUNCATED = 2;
const FLAG_REPAIRED = 4;
const LIMIT_NAMES = [[1, 'body'], [2, 'values'], [4, 'depth'], [8, 'labels']];

function limitNames(bits) {
  const names = [];
  for (const [bit, name] of LIMIT_NAMES) if (bits & bit) names.push(name);
  return names;
}

const NO_FINDINGS = Object.freeze([]);

/**
 * What the library read of one request, and its handle. `free()` when the request ends; sink
 * checks after that find nothing (the finalizer frees a handle nobody freed).
 */
class RequestReading {
  constructor(raw, extra) {
    this._handle = raw[0];
    this.findings = raw[1] ?? NO_FINDINGS;
    const flags = raw[2];
    this.reasons = raw[4] === null ? [] : raw[4].split('; ');
    this.limits = limitNames(raw[3]);
    this.repaired = (flags & FLAG_REPAIRED) !== 0;
    this.valueCount = raw[5];
    if (extra) {
      for (const r of extra.reasons) if (!this.reasons.includes(r)) this.reasons.push(r);
      for (const l of extra.limits) if (!this.limits.includes(l)) this.limits.push(l);
      if (extra.findings.length > 0) this.findings = [...this.findings, ...extra.findings];
    }
    this.ambiguous = (flags & FLAG_AMBIGUOUS) !== 0 || this.reasons.length > 0;
    this.truncated = (flags & FLAG_TRUNCATED) !== 0 || this.limits.length > 0;
  }

  /** The break-out of a request value in an SQL statement ({ label, inputType, startIndex, ... }), or null. */
  checkSqlQuery(query, dbType = 7) {
    return native.requestCheckSql(this._handle, query, dbType);
  }

  /** The break-out of a request value in a shell command line, or null. */
  checkCmdQuery(command) {
    return native.requestCheckCmd(this._handle, command);
  }

  free() {
    native.requestFree(this._handle);
  }
}

/**
 * Options once per middleware (or call): the native record, shared by every request. Takes the
 * middleware's names (excludeParams, excludeRules, maxBody) or the first edition's (exclude:
 * { parameters, rules }, bodyLimit).
 */
function readingOptions(options = {}) {
  const exclude = options.exclude || {};
  const mask = rulesMask(options.rules ?? ALL_RULES);
  let excludedRules = 0;
  for (const r of options.excludeRules ?? exclude.rules ?? []) excludedRules |= rulesMask(r);
  const bodyLimit = options.maxBody ?? options.bodyLimit ?? DEFAULT_BODY_LIMIT;
  const numbers = [
    mask,
    excludedRules,
    bodyLimit,
    options.maxValues ?? 0,
    options.maxDepth ?? 0,
    options.maxLabelBytes ?? 0,
    options.preferWorthWatching === true ? 1 : 0,
  ];
  return {
    native: native.requestOptions(numbers, [...(options.excludeParams ?? exclude.parameters ?? [])]),
    bodyLimit,
    rules: mask & ~excludedRules,
    maxValues: options.maxValues || 262144,
    maxDepth: options.maxDepth || 256,
  };
}

/** Headers as a flat list of names and values (Node's rawHeaders form). */
function flatHeaders(headers) {
  if (!headers) return [];
  if (Array.isArray(headers)) {
    if (headers.length > 0 && Array.isArray(headers[0])) return headers.flat();
    return headers;
  }
  const flat = [];
  for (const [name, value] of Object.entries(headers)) {
    if (Array.isArray(value)) for (const v of value) flat.push(name, String(v));
    else if (value !== undefined) flat.push(name, String(value));
  }
  return flat;
}

/**
 * Reads and evaluates a request in one call.
 *   request: { method, url, headers (object, [name, value] pairs or a flat rawHeaders list),
 *              body (Buffer or string), bodyTotalLength (when body is a prefix), parsedBody,
 *              latin1 (strings hold one byte per character, as Node's HTTP parser gives them) }
 * Returns a RequestReading; free() it when done (or leave it to the garbage collector).
 */
function evaluateRequest(request, options = {}) {
  const o = options.native ? options : readingOptions(options);
  const { method, url, headers, body, total, extra } = prepare(request, o);
  return new RequestReading(native.evaluateRequest(o.native, method, url, headers, body, total, request.latin1 === true), extra);
}

/** The same, resolved off the main thread when the body is large. */
async function evaluateRequestAsync(request, options = {}) {
  const o = options.native ? options : readingOptions(options);
  const { method, url, headers, body, total, extra } = prepare(request, o);
  const latin1 = request.latin1 === true;
  const raw = body !== undefined && body.length >= ASYNC_BODY_BYTES
    ? await native.evaluateRequestAsync(o.native, method, url, headers, body, total, latin1)
    : native.evaluateRequest(o.native, method, url, headers, body, total, latin1);
  return new RequestReading(raw, extra);
}

function prepare(request, o) {
  let headers = flatHeaders(request.headers);
  let body = request.body;
  let total = typeof request.bodyTotalLength === 'number' ? request.bodyTotalLength : -1;
  let extra = null;
  if ((body === undefined || body === null) && request.parsedBody !== undefined && request.parsedBody !== null) {
    // The decoded body written back as bytes, without the framing headers of the bytes that are
    // gone (parsed.js).
    const s = serializeParsedBody(request.parsedBody, headers, o);
    headers = s.headers;
    body = s.body;
    total = -1;
    extra = s;
  }
  if (body === null) body = undefined;
  return { method: request.method ?? 'GET', url: request.url ?? '/', headers, body, total, extra };
}

module.exports = {
  DEFAULT_BODY_LIMIT,
  ASYNC_BODY_BYTES,
  RequestReading,
  readingOptions,
  evaluateRequest,
  evaluateRequestAsync,
};
