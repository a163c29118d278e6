'use strict';
// One call for a whole request: every value a request carries is decoded as the application will
// see it, labelled by where it came from, and evaluated in one grouped batch.
const { isUtf8 } = require('node:buffer');
const { native } = require('./native');
const { ALL_RULES, InputType, RULE_IDS, rulesMask } = require('./core');

const DEFAULT_BODY_LIMIT = 1024 * 1024;
const IDENTIFIER = /^[A-Za-z_][A-Za-z0-9_]*$/;
const NEEDS_DECODING = /[%+\u0080-\uffff]/;
const NEEDS_PERCENT_DECODING = /[%\u0080-\uffff]/;

/**
 * Text of a byte sequence held one byte per character (latin1), decoded as UTF-8; every invalid
 * sequence becomes U+FFFD (maximal subparts, as WHATWG decoders do) and `repaired` says so.
 */
function utf8OfBytes(bytes) {
  if (isUtf8(bytes)) return { text: bytes.toString('utf8'), repaired: false };
  return { text: bytes.toString('utf8'), repaired: true };
}

/** Percent-decodes one URL-encoded component ('+' is a blank when `plus`). */
function decodeComponent(raw, plus) {
  if (!(plus ? NEEDS_DECODING : NEEDS_PERCENT_DECODING).test(raw)) return { text: raw, repaired: false };
  const bytes = [];
  for (let i = 0; i < raw.length; i++) {
    const c = raw.charCodeAt(i);
    if (c === 0x25 && i + 2 < raw.length && isHex(raw.charCodeAt(i + 1)) && isHex(raw.charCodeAt(i + 2))) {
      bytes.push(parseInt(raw.substr(i + 1, 2), 16));
      i += 2;
    } else if (c === 0x2b && plus) {
      bytes.push(0x20);
    } else if (c < 0x100) {
      // Characters of a request line arrive one per byte.
      bytes.push(c);
    } else {
      for (const b of Buffer.from(raw[i], 'utf8')) bytes.push(b);
    }
  }
  return utf8OfBytes(Buffer.from(bytes));
}

function isHex(c) {
  return (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66);
}

/** Name/value pairs of a query string or URL-encoded body, decoded; repeated names stay. */
function parsePairs(text) {
  const pairs = [];
  if (!text) return pairs;
  for (const part of text.split('&')) {
    if (part === '') continue;
    const eq = part.indexOf('=');
    const name = decodeComponent(eq < 0 ? part : part.slice(0, eq), true);
    const value = decodeComponent(eq < 0 ? '' : part.slice(eq + 1), true);
    pairs.push({ name: name.text, value: value.text, repaired: name.repaired || value.repaired });
  }
  return pairs;
}

/** Cookie pairs of Cookie header values; values are percent-decoded as cookie libraries do. */
function parseCookies(headerValues) {
  const cookies = [];
  for (const header of headerValues) {
    for (const part of header.split(';')) {
      const eq = part.indexOf('=');
      if (eq < 0) continue;
      const name = part.slice(0, eq).trim();
      if (name === '') continue;
      let value = part.slice(eq + 1).trim();
      if (value.length >= 2 && value[0] === '"' && value[value.length - 1] === '"') value = value.slice(1, -1);
      const decoded = decodeComponent(value, false);
      const n = decodeComponent(name, false);
      cookies.push({ name: n.text, value: decoded.text, repaired: decoded.repaired || n.repaired });
    }
  }
  return cookies;
}

/** The parameters of a header value such as `form-data; name="a"; filename="b.txt"`. */
function headerParameters(value) {
  const params = Object.create(null);
  const re = /;\s*([^\s=;]+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^;]*))/g;
  let m;
  while ((m = re.exec(value)) !== null) {
    const key = m[1].toLowerCase();
    if (!(key in params)) params[key] = m[2] !== undefined ? m[2].replace(/\\(.)/g, '$1') : m[3].trim();
  }
  return params;
}

/** Parts of a multipart/form-data body: field name, file name (when a file) and text value. */
function parseMultipart(body, contentType) {
  const boundary = headerParameters(contentType).boundary;
  const parts = [];
  if (!boundary) return parts;
  const delimiter = Buffer.from(`--${boundary}`, 'latin1');
  const next = Buffer.from(`\r\n--${boundary}`, 'latin1');
  let pos = body.indexOf(delimiter);
  while (pos >= 0) {
    pos += delimiter.length;
    if (body[pos] === 0x2d && body[pos + 1] === 0x2d) break;
    while (pos < body.length && body[pos] !== 0x0a) pos++;
    pos++;
    const headerEnd = body.indexOf('\r\n\r\n', pos, 'latin1');
    if (headerEnd < 0) break;
    const headers = body.toString('latin1', pos, headerEnd).split('\r\n');
    const end = body.indexOf(next, headerEnd + 4);
    const content = body.subarray(headerEnd + 4, end < 0 ? body.length : end);
    let disposition = '';
    for (const h of headers) {
      if (/^content-disposition\s*:/i.test(h)) disposition = h.slice(h.indexOf(':') + 1);
    }
    const params = headerParameters(disposition);
    const name = utf8OfBytes(Buffer.from(params.name ?? '', 'latin1'));
    const part = { name: name.text, repaired: name.repaired };
    if (params.filename !== undefined) {
      const file = utf8OfBytes(Buffer.from(params.filename, 'latin1'));
      part.filename = file.text;
      part.repaired = part.repaired || file.repaired;
    } else {
      const value = utf8OfBytes(content);
      part.value = value.text;
      part.repaired = part.repaired || value.repaired;
    }
    parts.push(part);
    pos = end < 0 ? -1 : end + 2;
  }
  return parts;
}

/** `.key` for identifier keys, `["..."]` (JSON-escaped) for any other. */
function memberPath(parent, key) {
  return IDENTIFIER.test(key) ? `${parent}.${key}` : `${parent}[${JSON.stringify(key)}]`;
}

/**
 * Every key and string value of a decoded JSON document with its path. Object.keys gives own
 * keys exactly as written, `__proto__` and `constructor` included (JSON.parse defines them as own
 * properties). Iterative: nesting depth cannot exhaust the stack.
 */
function walkJson(root, visit, excluded) {
  // Flattened triples (node, path, isKey); a member's key is pushed after its value so that it
  // is visited first, and everything comes out in document order.
  const stack = [root, '$', false];
  while (stack.length > 0) {
    const isKey = stack.pop();
    const path = stack.pop();
    const node = stack.pop();
    if (isKey) {
      visit(InputType.JSON_KEY, path, node);
    } else if (typeof node === 'string') {
      visit(InputType.JSON_VALUE, path, node);
    } else if (Array.isArray(node)) {
      for (let i = node.length - 1; i >= 0; i--) stack.push(node[i], `${path}[${i}]`, false);
    } else if (node !== null && typeof node === 'object') {
      const keys = Object.keys(node);
      for (let i = keys.length - 1; i >= 0; i--) {
        const key = keys[i];
        if (excluded && excluded.has(key)) continue;
        const p = memberPath(path, key);
        stack.push(node[key], p, false, key, p, true);
      }
    }
  }
}

/** Headers as [name, value] pairs, names as received. */
function headerPairs(headers) {
  if (!headers) return [];
  if (Array.isArray(headers)) {
    if (headers.length > 0 && Array.isArray(headers[0])) return headers;
    const pairs = [];
    for (let i = 0; i + 1 < headers.length; i += 2) pairs.push([headers[i], headers[i + 1]]);
    return pairs;
  }
  const pairs = [];
  for (const [name, value] of Object.entries(headers)) {
    if (Array.isArray(value)) for (const v of value) pairs.push([name, String(v)]);
    else if (value !== undefined) pairs.push([name, String(value)]);
  }
  return pairs;
}

function mediaType(contentType) {
  return (contentType || '').split(';')[0].trim().toLowerCase();
}

/** The values of a request, grouped for one batch, with their labels. */
class Entries {
  constructor(excludedNames) {
    this.types = [];
    this.names = [];
    this.values = [];
    this.labels = [];
    this.repaired = [];
    this.excluded = excludedNames;
  }

  add(type, label, value, repaired = false, headerName = undefined) {
    this.types.push(type);
    this.names.push(headerName);
    this.values.push(value);
    this.labels.push(label);
    this.repaired.push(repaired);
  }

  skip(name) {
    return this.excluded !== null && this.excluded.has(name);
  }

  pairs(where, pairs) {
    for (const p of pairs) {
      if (this.skip(p.name)) continue;
      this.add(InputType.PARAMETER_KEY, `${where} name ${p.name}`, p.name, p.repaired);
      this.add(InputType.PARAMETER_VALUE, `${where} ${p.name}`, p.value, p.repaired);
    }
  }
}

function bodyEntries(entries, body, contentType, truncated) {
  const type = mediaType(contentType);
  if (type === 'application/x-www-form-urlencoded') {
    entries.pairs('form', parsePairs(body.toString('latin1')));
    return;
  }
  if (type === 'multipart/form-data') {
    for (const part of parseMultipart(body, contentType)) {
      if (entries.skip(part.name)) continue;
      entries.add(InputType.PARAMETER_KEY, `multipart name ${part.name}`, part.name, part.repaired);
      if (part.filename !== undefined) {
        entries.add(InputType.MULTIPART_NAME, `multipart file name ${part.name}`, part.filename, part.repaired);
      } else {
        entries.add(InputType.PARAMETER_VALUE, `multipart ${part.name}`, part.value, part.repaired);
      }
    }
    return;
  }
  const { text, repaired } = utf8OfBytes(body);
  if (!truncated && (type === 'application/json' || type.endsWith('+json'))) {
    let document;
    let parsed = true;
    try {
      document = JSON.parse(text);
    } catch {
      parsed = false;
    }
    if (parsed) {
      walkJson(document, (kind, path, value) => {
        entries.add(kind, kind === InputType.JSON_KEY ? `json key ${path}` : `json ${path}`, value, repaired);
      }, entries.excluded);
      return;
    }
  }
  entries.add(InputType.RAW_BODY, 'body', text, repaired);
}

/** Walks a body the application's own parser already decoded (Express's req.body). */
function parsedBodyEntries(entries, body, contentType) {
  const type = mediaType(contentType);
  if (typeof body === 'string') {
    entries.add(InputType.RAW_BODY, 'body', body);
  } else if (type === 'application/json' || type.endsWith('+json')) {
    walkJson(body, (kind, path, value) => {
      entries.add(kind, kind === InputType.JSON_KEY ? `json key ${path}` : `json ${path}`, value);
    }, entries.excluded);
  } else if (body !== null && typeof body === 'object') {
    // A form the application's parser turned into an object: nested names as a[b][0].
    const where = type === 'multipart/form-data' ? 'multipart' : 'form';
    const pairs = [];
    const stack = [[body, '']];
    while (stack.length > 0) {
      const [node, name] = stack.pop();
      if (node !== null && typeof node === 'object') {
        for (const key of Object.keys(node).reverse()) stack.push([node[key], name === '' ? key : `${name}[${key}]`]);
      } else if (node !== undefined && node !== null) {
        pairs.push({ name, value: String(node), repaired: false });
      }
    }
    entries.pairs(where, pairs);
  }
}

/**
 * Collects the labelled values of a request.
 * request: { method, url | path + query, headers, body (Buffer|string), parsedBody, contentType }
 */
function collect(request, options = {}) {
  const excluded = options.excludeParameters && options.excludeParameters.size > 0 ? options.excludeParameters : null;
  const entries = new Entries(excluded);
  let path = request.path;
  let query = request.query;
  if (path === undefined && typeof request.url === 'string') {
    const q = request.url.indexOf('?');
    path = q < 0 ? request.url : request.url.slice(0, q);
    if (query === undefined) query = q < 0 ? '' : request.url.slice(q + 1);
  }
  if (path) {
    const p = decodeComponent(path, false);
    entries.add(InputType.URI_PATH, 'path', p.text, p.repaired);
  }
  if (query) entries.pairs('query', parsePairs(query));

  const headers = headerPairs(request.headers);
  const cookieHeaders = [];
  let contentType = request.contentType;
  for (const [name, value] of headers) {
    const lower = name.toLowerCase();
    if (lower === 'cookie') {
      // Evaluated value by value below; the whole header would only repeat them.
      cookieHeaders.push(value);
      continue;
    }
    if (lower === 'content-type' && contentType === undefined) contentType = value;
    const v = decodeLatin1Header(value);
    entries.add(InputType.HEADER_VALUE, `header ${name}`, v.text, v.repaired, name);
  }
  for (const c of parseCookies(cookieHeaders)) {
    if (entries.skip(c.name)) continue;
    entries.add(InputType.COOKIE_NAME, `cookie name ${c.name}`, c.name, c.repaired);
    entries.add(InputType.COOKIE_VALUE, `cookie ${c.name}`, c.value, c.repaired);
  }

  let truncated = request.truncated === true;
  const limit = options.bodyLimit ?? DEFAULT_BODY_LIMIT;
  let body = request.body;
  if (typeof body === 'string') body = Buffer.from(body, 'utf8');
  if (Buffer.isBuffer(body) && body.length > 0) {
    if (body.length > limit) {
      body = body.subarray(0, limit);
      truncated = true;
    }
    bodyEntries(entries, body, contentType, truncated);
  } else if (request.parsedBody !== undefined && request.parsedBody !== null) {
    parsedBodyEntries(entries, request.parsedBody, contentType);
  }
  return { entries, truncated };
}

/** Header values arrive one byte per character; UTF-8 in them is decoded (with repair). */
function decodeLatin1Header(value) {
  // eslint-disable-next-line no-control-regex
  if (!/[\u0080-\u00ff]/.test(value) || /[\u0100-\uffff]/.test(value)) return { text: value, repaired: false };
  return utf8OfBytes(Buffer.from(value, 'latin1'));
}

/**
 * Evaluates a whole request. Returns { findings, repaired, truncated, values } where each finding
 * is { rule, ruleType, label, inputType, score, ids, repaired } and `values` are the decoded
 * texts (for the sink guards).
 */
function evaluateRequest(request, options = {}) {
  const exclude = options.exclude || {};
  const excludeParameters = options.excludeParameters ?? new Set(exclude.parameters || []);
  let mask = rulesMask(options.rules ?? ALL_RULES);
  for (const r of exclude.rules || []) mask &= ~rulesMask(r);
  const { entries, truncated } = collect(request, { ...options, excludeParameters });
  const findings = [];
  let repaired = entries.repaired.includes(true);
  const method = request.method;
  if (mask & 256 && typeof method === 'string' && method !== '' && native.methodTampering(method)) {
    findings.push({ rule: RULE_IDS[256], ruleType: 256, label: 'method', inputType: InputType.METHOD, score: 90, ids: [], repaired: false });
  }
  if (mask !== 0 && entries.values.length > 0) {
    const rows = native.evaluateEntries(entries.types, entries.names, entries.values, mask, options.preferWorthWatching === true);
    for (const i of rows.repaired) {
      entries.repaired[i] = true;
      repaired = true;
    }
    for (const [i, ruleType, score, ids] of rows) {
      findings.push({
        rule: RULE_IDS[ruleType],
        ruleType,
        label: entries.labels[i],
        inputType: entries.types[i],
        score,
        ids,
        repaired: entries.repaired[i],
      });
    }
  }
  return { findings, repaired, truncated, values: entries.values, labels: entries.labels };
}

module.exports = {
  DEFAULT_BODY_LIMIT,
  evaluateRequest,
  parsePairs,
  parseCookies,
  parseMultipart,
  walkJson,
  memberPath,
};
