'use strict';
// A body that a parser already took from the stream is read as that parser decoded it: the
// decoded value is written back as bytes (JSON, or a form for a URL-encoded request) and handed to
// the library with the request's other parts, so it is read by the one reader and its sink checks
// see its values.
//
// The decoded value is the application's object, not a parser's output we can trust: it may
// refer to itself, share parts, hold getters that throw, or be a Proxy whose traps do anything.
// The walk is iterative (no recursion on depth), visits each object once (cycles and shared parts
// end there), is bounded by the reading limits (values, depth, bytes), and never treats what it
// could not read as clean: a property that throws makes the request ambiguous, a bound that stops
// the walk makes it truncated, and block mode refuses both.
const { native } = require('./native');

const UNREADABLE = 'parsed body could not be read whole: a property or a trap threw';

const FRAMING = new Set(['content-length', 'transfer-encoding', 'content-encoding']);

function mediaType(contentType) {
  return (contentType || '').split(';')[0].trim().toLowerCase();
}

function isJsonType(media) {
  const slash = media.indexOf('/');
  const subtype = slash < 0 ? '' : media.slice(slash + 1);
  return subtype === 'json' || subtype.endsWith('+json');
}

class Notes {
  constructor(bounds) {
    this.bounds = bounds;
    this.reasons = [];
    this.limits = [];
    this.nodes = 0;
    this.bytes = 0;
  }

  unreadable() {
    if (!this.reasons.includes(UNREADABLE)) this.reasons.push(UNREADABLE);
  }

  limit(name) {
    if (!this.limits.includes(name)) this.limits.push(name);
  }

  /** False once the walk has used up its values or bytes. */
  more() {
    if (this.nodes >= this.bounds.maxValues) {
      this.limit('values');
      return false;
    }
    if (this.bytes > this.bounds.bodyLimit) {
      this.limit('body');
      return false;
    }
    return true;
  }
}

// Reads one property; a getter or trap that throws is noted and read as nothing.
function read(object, key, notes) {
  try {
    return object[key];
  } catch {
    notes.unreadable();
    return undefined;
  }
}

// Own keys and array-ness of an object; a trap that throws gives none.
function shape(value, notes) {
  try {
    if (Array.isArray(value)) return { array: true, length: value.length >>> 0 };
    return { array: false, keys: Object.keys(value) };
  } catch {
    notes.unreadable();
    return null;
  }
}

function scalarJson(value) {
  switch (typeof value) {
    case 'string':
      return JSON.stringify(value);
    case 'number':
      return Number.isFinite(value) ? String(value) : 'null';
    case 'boolean':
      return value ? 'true' : 'false';
    case 'bigint':
      return JSON.stringify(String(value));
    default:
      return null;
  }
}

// Dates as their text; a file's bytes (a Buffer) are the application's data, not a value a rule
// judges. Asking a revoked Proxy what it is throws: it is unreadable.
function specialJson(value, notes) {
  try {
    if (value instanceof Date) return JSON.stringify(Number.isNaN(value.getTime()) ? '' : value.toISOString());
    if (ArrayBuffer.isView(value)) return 'null';
    return null;
  } catch {
    notes.unreadable();
    return 'null';
  }
}

/** The decoded value as JSON text, every string and key in place. */
function toJson(root, notes) {
  const out = [];
  const seen = new Set();
  // Items: [value, depth] to write, or [text, -1] to emit as it is.
  const stack = [[root, 0]];
  const emit = (text) => {
    out.push(text);
    notes.bytes += text.length;
  };
  while (stack.length > 0) {
    const [value, depth] = stack.pop();
    if (depth < 0) {
      emit(value);
      continue;
    }
    const scalar = scalarJson(value);
    if (scalar !== null) {
      notes.nodes++;
      emit(scalar);
      continue;
    }
    if (value === null || (typeof value !== 'object' && typeof value !== 'function') || seen.has(value)) {
      emit('null');
      continue;
    }
    seen.add(value);
    const special = specialJson(value, notes);
    if (special !== null) {
      emit(special);
      continue;
    }
    if (depth >= notes.bounds.maxDepth) {
      notes.limit('depth');
      emit('null');
      continue;
    }
    const s = shape(value, notes);
    if (s === null) {
      emit('null');
      continue;
    }
    const items = [];
    if (s.array) {
      for (let i = 0; i < s.length; i++) {
        notes.nodes++;
        if (!notes.more()) break;
        items.push([read(value, i, notes), depth + 1]);
      }
      stack.push([']', -1]);
      for (let i = items.length - 1; i >= 0; i--) {
        stack.push(items[i]);
        if (i > 0) stack.push([',', -1]);
      }
      stack.push(['[', -1]);
    } else {
      const names = [];
      for (const key of s.keys) {
        notes.nodes++;
        if (!notes.more()) break;
        names.push(key);
        items.push([read(value, key, notes), depth + 1]);
        notes.bytes += key.length;
      }
      stack.push(['}', -1]);
      for (let i = items.length - 1; i >= 0; i--) {
        stack.push(items[i]);
        stack.push([`${JSON.stringify(names[i])}:`, -1]);
        if (i > 0) stack.push([',', -1]);
      }
      stack.push(['{', -1]);
    }
  }
  return out.join('');
}

// A name or value as a form writes it; lone surrogates become U+FFFD, as a browser sends them.
function formComponent(text) {
  return encodeURIComponent(text.toWellFormed());
}

/** A decoded form (flat or nested, as qs makes them) as a URL-encoded body: a[b][0]=v. */
function toForm(root, notes) {
  const out = [];
  const seen = new Set();
  const stack = [[root, '', 0]];
  while (stack.length > 0) {
    const [value, name, depth] = stack.pop();
    if (value !== null && typeof value === 'object') {
      if (seen.has(value)) continue;
      seen.add(value);
      if (depth >= notes.bounds.maxDepth) {
        notes.limit('depth');
        continue;
      }
      const s = shape(value, notes);
      if (s === null) continue;
      const entries = [];
      const keys = s.array ? Array.from({ length: Math.min(s.length, notes.bounds.maxValues) }, (_, i) => i) : s.keys;
      for (const key of keys) {
        notes.nodes++;
        if (!notes.more()) break;
        // Array elements keep their name, as repeated names (q=a&q=b) or qs's a[]=x were sent.
        const child = name === '' ? String(key) : s.array ? name : `${name}[${key}]`;
        entries.push([read(value, key, notes), child, depth + 1]);
      }
      for (let i = entries.length - 1; i >= 0; i--) stack.push(entries[i]);
    } else if (value !== undefined && value !== null && typeof value !== 'function' && typeof value !== 'symbol') {
      const pair = `${formComponent(name)}=${formComponent(String(value))}`;
      notes.bytes += pair.length + 1;
      out.push(pair);
    }
  }
  return out.join('&');
}

/**
 * The headers and body to hand the library for a parsed body.
 * Returns { headers, body, reasons, limits, findings }: reasons and limits of the walk, and the
 * findings of a Content-Type value that had to be replaced (evaluated on its own, under its label).
 */
function serializeParsedBody(parsed, flatHeaders, bounds) {
  const notes = new Notes(bounds);
  let contentType = null;
  let typeName = 'Content-Type';
  const headers = [];
  for (let i = 0; i + 1 < flatHeaders.length; i += 2) {
    const lower = String(flatHeaders[i]).toLowerCase();
    if (FRAMING.has(lower)) continue;
    if (lower === 'content-type' && contentType === null) {
      contentType = flatHeaders[i + 1];
      typeName = flatHeaders[i];
    }
    headers.push(flatHeaders[i], flatHeaders[i + 1]);
  }
  const media = mediaType(contentType);
  const findings = [];
  let body;
  if (typeof parsed === 'string' || Buffer.isBuffer(parsed)) {
    body = parsed;
  } else if (parsed instanceof Uint8Array) {
    body = Buffer.from(parsed.buffer, parsed.byteOffset, parsed.byteLength);
  } else if (typeof parsed !== 'object') {
    body = scalarJson(parsed) ?? '';
  } else if (media === 'application/x-www-form-urlencoded') {
    body = toForm(parsed, notes);
  } else {
    body = toJson(parsed, notes);
    if (!(isJsonType(media) || media === '' || media === 'text/plain')) {
      // A parser told to take another type as JSON (or a multipart parser's fields): the
      // library reads this body as JSON only under a JSON type, and the value replaced here is
      // still judged, on its own, as the header it was.
      const at = headers.findIndex((h, i) => i % 2 === 0 && String(h).toLowerCase() === 'content-type');
      headers[at + 1] = 'application/json';
      const verdicts = bounds.rules === 0 ? undefined : native.evaluateHeader(typeName, String(contentType), bounds.rules, false);
      for (const v of verdicts ?? []) {
        findings.push({ ...v, label: `header ${typeName}`, repaired: false });
      }
    }
  }
  return { headers, body, reasons: notes.reasons, limits: notes.limits, findings };
}

module.exports = { serializeParsedBody, UNREADABLE };
