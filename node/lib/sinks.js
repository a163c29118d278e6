'use strict';
// Sink guards: while a request is handled, a shell command or SQL statement about to run is
// searched for the request's values, and every occurrence is given to the library's sink check
// with its span. A value that breaks out of its token is reported; in block mode the call throws
// BlockedError (pg: the query's promise or callback gets it) before anything runs. Parameters
// bound separately never appear in the statement text, so parameterised statements pass.
const path = require('node:path');
const childProcess = require('node:child_process');
const { createRequire, syncBuiltinESMExports } = require('node:module');
const core = require('./core');
const { BlockedError } = require('./errors');
const { requestContext } = require('./guard');

/**
 * Checks `text` against the current request's values: one call into the library, which finds
 * every occurrence of every value of the request in the text at once. Returns null when nothing
 * breaks out (or no request is being handled); in block mode throws, in monitor mode reports and
 * returns the finding.
 */
function guard(sink, text, db) {
  const ctx = requestContext.getStore();
  if (!ctx || ctx.request === null || ctx.done || typeof text !== 'string' || text.length < 2) return null;
  let found;
  try {
    found = sink === 'sql' ? ctx.request.checkSqlQuery(text, db) : ctx.request.checkCmdQuery(text);
  } catch (error) {
    // The check itself failed: recorded; the call runs (onError 'open') or does not ('closed').
    ctx.failed(error);
    if (ctx.guard.config.onError === 'closed') throw error;
    return null;
  }
  if (found === null) return null;
  const rule = sink === 'sql' ? 'sql-injection' : 'cmd-injection';
  const { label, inputType, ...span } = found;
  const blocks = ctx.mode === 'block';
  const event = {
    event: 'sink',
    action: blocks ? 'blocked' : 'monitored',
    sink: sink === 'sql' ? 'sql' : 'command',
    rule,
    label,
    span,
  };
  ctx.report(event);
  if (blocks) {
    throw new BlockedError(
      `blocked: the request value from '${label}' breaks out of its token in ${sink === 'sql' ? 'an SQL statement' : 'a shell command'}`,
      { sink: event.sink, rule, label, span, requestId: ctx.requestId },
    );
  }
  return event;
}

// ---- child_process ----

// Calls made by a guarded function into another guarded one (exec -> execFile) are not checked
// twice.
let depth = 0;

// A child that never ran, for a refused call whose callback gets the error: code that goes on
// to use the returned object (child.stdout.on(...)) finds empty streams, not a crash.
function refusedChild() {
  const { Readable, Writable } = require('node:stream');
  const child = new childProcess.ChildProcess();
  child.stdout = Readable.from([]);
  child.stderr = Readable.from([]);
  child.stdin = new Writable({ write: (chunk, encoding, cb) => cb() });
  return child;
}

function wrap(original, textOf, callbackStyle) {
  const guarded = function (...args) {
    if (depth === 0) {
      const text = textOf(args);
      if (text !== null) {
        try {
          guard('cmd', text);
        } catch (error) {
          // exec(cmd, callback) and execFile(file, args, callback) report failures through the
          // callback: a refused command is one more of those.
          const cb = callbackStyle && typeof args[args.length - 1] === 'function' ? args[args.length - 1] : null;
          if (cb === null) throw error;
          process.nextTick(cb, error, '', '');
          return refusedChild();
        }
      }
    }
    depth++;
    try {
      return original.apply(this, args);
    } finally {
      depth--;
    }
  };
  Object.defineProperty(guarded, 'name', { value: original.name });
  guarded.__tessarynOriginal = original;
  return guarded;
}

function optionsArg(args, from) {
  for (let i = from; i < args.length; i++) {
    const a = args[i];
    if (a !== null && typeof a === 'object' && !Array.isArray(a)) return a;
  }
  return null;
}

// The text a shell sees: the command, or the file and its arguments joined when `shell` is set.
function shellText(args) {
  const options = optionsArg(args, 1);
  if (!options || !options.shell) return null;
  const list = Array.isArray(args[1]) ? args[1] : [];
  return [String(args[0]), ...list.map(String)].join(' ');
}

const CHILD_PROCESS = {
  exec: (args) => (typeof args[0] === 'string' ? args[0] : null),
  execSync: (args) => (typeof args[0] === 'string' ? args[0] : null),
  execFile: shellText,
  execFileSync: shellText,
  spawn: shellText,
  spawnSync: shellText,
};

// ---- SQL drivers ----

function sqlText(config) {
  if (typeof config === 'string') return config;
  if (config !== null && typeof config === 'object' && typeof config.text === 'string') return config.text;
  return null;
}

function patchBetterSqlite3(Database, patched) {
  const proto = Database && Database.prototype;
  if (!proto || proto.prepare.__tessarynOriginal) return;
  for (const name of ['prepare', 'exec']) {
    const original = proto[name];
    proto[name] = function (source, ...rest) {
      guard('sql', sqlText(source), core.DbType.SQLITE);
      return original.call(this, source, ...rest);
    };
    proto[name].__tessarynOriginal = original;
    patched.push(() => {
      proto[name] = original;
    });
  }
}

function patchPg(pg, patched) {
  const proto = pg && pg.Client && pg.Client.prototype;
  if (!proto || proto.query.__tessarynOriginal) return;
  const original = proto.query;
  proto.query = function (config, values, callback) {
    try {
      guard('sql', sqlText(config), core.DbType.POSTGRES);
    } catch (error) {
      // pg reports failures asynchronously: through the callback, else a rejected promise.
      const cb = [config && config.callback, values, callback].find((f) => typeof f === 'function');
      if (cb) {
        process.nextTick(cb, error);
        return undefined;
      }
      if (config && typeof config.submit === 'function') throw error;
      return Promise.reject(error);
    }
    return original.call(this, config, values, callback);
  };
  proto.query.__tessarynOriginal = original;
  patched.push(() => {
    proto.query = original;
  });
}

// The application's copy of a driver: resolved from the working directory first, then from here.
function load(name) {
  for (const from of [path.join(process.cwd(), 'index.js'), __filename]) {
    try {
      return createRequire(from)(name);
    } catch {
      // not installed where this looks
    }
  }
  return null;
}

let undo = null;

/**
 * Patches child_process, better-sqlite3 and pg (those installed) for the whole process.
 * Idempotent. `modules` may hand over the driver modules the application uses:
 * install({ modules: { 'better-sqlite3': Database, pg } }).
 */
function install(options = {}) {
  if (undo) return;
  const patched = [];
  for (const [name, textOf] of Object.entries(CHILD_PROCESS)) {
    const original = childProcess[name];
    childProcess[name] = wrap(original, textOf, name === 'exec' || name === 'execFile');
    patched.push(() => {
      childProcess[name] = original;
    });
  }
  syncBuiltinESMExports();
  const modules = options.modules || {};
  patchBetterSqlite3(modules['better-sqlite3'] ?? load('better-sqlite3'), patched);
  patchPg(modules.pg ?? load('pg'), patched);
  undo = () => {
    for (const u of patched.reverse()) u();
    syncBuiltinESMExports();
  };
}

/** Restores every patched function. */
function uninstall() {
  if (!undo) return;
  const u = undo;
  undo = null;
  u();
}

module.exports = { install, uninstall, guard, installed: () => undo !== null };
