'use strict';
// Sink guards: while a request is handled, a shell command or SQL statement about to run is
// searched for the request's values, and every occurrence is given to the library's sink check
// with its span. A value that breaks out of its token is reported; in block mode the call throws
// BlockedError (pg: the query's promise or callback gets it) before anything runs. Parameters
// bound separately never appear in the statement text, so parameterised statements pass.
const path = require('node:path');
const util = require('node:util');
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
  // util.promisify(exec) takes exec's own promise form, which calls the original directly: it is
  // guarded too, and a refusal rejects its promise.
  const promised = original[util.promisify.custom];
  if (typeof promised === 'function') {
    guarded[util.promisify.custom] = function (...args) {
      try {
        const text = depth === 0 ? textOf(args) : null;
        if (text !== null) guard('cmd', text);
      } catch (error) {
        return Promise.reject(error);
      }
      return promised.apply(this, args);
    };
  }
  return guarded;
}

function optionsArg(args, from) {
  for (let i = from; i < args.length; i++) {
    const a = args[i];
    if (a !== null && typeof a === 'object' && !Array.isArray(a)) return a;
  }
  return null;
}

const SHELLS = new Set(['sh', 'bash', 'dash', 'zsh', 'ksh', 'mksh', 'ash', 'fish']);

// Programs that run the program after their own options: env A=1 sh -c ..., timeout 5 bash -c
// .... For each, its options that take a value of their own.
const WRAPPERS = {
  env: new Set(['-u', '--unset', '-C', '--chdir', '-S', '--split-string']),
  timeout: new Set(['-s', '--signal', '-k', '--kill-after']),
  nice: new Set(['-n', '--adjustment']),
  nohup: new Set(),
  setsid: new Set(),
  stdbuf: new Set(['-i', '-o', '-e']),
  ionice: new Set(['-c', '-n', '-p']),
  chrt: new Set(),
  xargs: new Set(['-a', '-d', '-E', '-I', '-L', '-n', '-P', '-s', '--arg-file', '--delimiter', '--max-args', '--max-procs']),
};

/**
 * The command line a shell will run for file + argv, or null when no shell runs one: sh -c CMD,
 * bash -lc CMD, also behind env, timeout, nice and the like.
 */
function shellCommandOf(file, argv) {
  let program = path.basename(String(file));
  let args = argv.map(String);
  for (let hops = 0; hops < 8; hops++) {
    if (SHELLS.has(program)) {
      for (let i = 0; i < args.length; i++) {
        const a = args[i];
        if (a === '--') return null;
        if (/^-[A-Za-z]*c[A-Za-z]*$/.test(a)) return i + 1 < args.length ? args[i + 1] : null;
        if (!a.startsWith('-') && !a.startsWith('+')) return null; // a script file
      }
      return null;
    }
    const takesValue = WRAPPERS[program];
    if (takesValue === undefined) return null;
    let i = 0;
    while (i < args.length) {
      const a = args[i];
      if (a === '--') {
        i++;
        break;
      }
      if (program === 'env' && /^[^-=][^=]*=/.test(a)) {
        i++;
        continue;
      }
      if (!a.startsWith('-') || a === '-') break;
      i += takesValue.has(a) ? 2 : 1;
    }
    // timeout and nice-style numbers: `timeout 5 cmd`, `nice -5 cmd`.
    if (program === 'timeout' && i < args.length) i++;
    if (i >= args.length) return null;
    program = path.basename(args[i]);
    args = args.slice(i + 1);
  }
  return null;
}

// The text a shell sees: with `shell` set, the file and its arguments joined (as Node joins them
// for the shell); else the command of an explicit shell (sh -c CMD, behind any wrapper).
function shellText(args) {
  const list = Array.isArray(args[1]) ? args[1] : [];
  const options = optionsArg(args, 1);
  if (options && options.shell) return [String(args[0]), ...list.map(String)].join(' ');
  return shellCommandOf(args[0], list);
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
  if (config !== null && typeof config === 'object') {
    if (typeof config.text === 'string') return config.text;
    if (typeof config.sql === 'string') return config.sql;
  }
  return null;
}

function replace(proto, name, make, patched) {
  const original = proto[name];
  if (typeof original !== 'function' || original.__tessarynOriginal) return;
  const guarded = make(original);
  guarded.__tessarynOriginal = original;
  proto[name] = guarded;
  patched.push(() => {
    proto[name] = original;
  });
}

function patchBetterSqlite3(Database, patched) {
  const proto = Database && Database.prototype;
  if (!proto || typeof proto.prepare !== 'function') return false;
  for (const name of ['prepare', 'exec', 'pragma']) {
    replace(proto, name, (original) => function (source, ...rest) {
      guard('sql', sqlText(source), core.DbType.SQLITE);
      return original.call(this, source, ...rest);
    }, patched);
  }
  return true;
}

function patchPg(pg, patched) {
  const proto = pg && pg.Client && pg.Client.prototype;
  if (!proto || typeof proto.query !== 'function') return false;
  replace(proto, 'query', (original) => function (config, values, callback) {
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
  }, patched);
  return true;
}

// mysql2: the connection's query and execute (a pool's, and the promise wrapper's, end there).
// The statement checked is the one the application wrote: values given separately are escaped
// into it by the driver and cannot break out.
function patchMysql2(mysql, patched) {
  const base = mysql && mysql.Connection && Object.getPrototypeOf(mysql.Connection.prototype);
  if (!base || typeof base.query !== 'function') return false;
  for (const name of ['query', 'execute']) {
    replace(base, name, (original) => function (sql, values, cb) {
      // A statement or { sql } options; a command object a pool made was checked where the pool
      // was called.
      if (typeof sql === 'string' || (sql !== null && typeof sql === 'object' && Object.getPrototypeOf(sql) === Object.prototype)) {
        try {
          guard('sql', sqlText(sql), core.DbType.MYSQL);
        } catch (error) {
          const callback = [cb, values, sql && sql.callback].find((f) => typeof f === 'function');
          if (callback === undefined) throw error;
          process.nextTick(callback, error);
          return undefined;
        }
      }
      return original.call(this, sql, values, cb);
    }, patched);
  }
  const pool = mysql.Pool && mysql.Pool.prototype;
  if (pool && typeof pool.query === 'function') {
    replace(pool, 'query', (original) => function (sql, values, cb) {
      try {
        guard('sql', sqlText(sql), core.DbType.MYSQL);
      } catch (error) {
        const callback = [cb, values].find((f) => typeof f === 'function');
        if (callback === undefined) throw error;
        process.nextTick(callback, error);
        return undefined;
      }
      return original.call(this, sql, values, cb);
    }, patched);
  }
  return true;
}

const DRIVERS = { 'better-sqlite3': patchBetterSqlite3, pg: patchPg, mysql2: patchMysql2 };
const DRIVER_PATH = /[\\/]node_modules[\\/](better-sqlite3|pg|mysql2)[\\/]/;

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
let warned = false;
let registering = false;

/**
 * Every copy of a driver loaded so far, wherever it was loaded from, patched in place: an
 * application that required it before install() holds the same module object.
 */
function patchLoaded(patched, found) {
  const roots = new Set();
  for (const filename of Object.keys(require.cache)) {
    const m = DRIVER_PATH.exec(filename);
    if (m === null) continue;
    const root = filename.slice(0, m.index + m[0].length - 1);
    if (roots.has(root)) continue;
    roots.add(root);
    try {
      if (DRIVERS[m[1]](createRequire(filename)(root), patched)) found.add(m[1]);
    } catch {
      // a copy that does not load on its own is not one the application uses
    }
  }
}

/**
 * Patches child_process, better-sqlite3, pg and mysql2 for the whole process, in place: the
 * module objects themselves, so that every holder of them (and names destructured afterwards, and
 * ES module imports of child_process, synced) gets the guarded functions; drivers loaded later
 * are patched as they load. Idempotent. `modules` may hand over the driver modules the
 * application uses: install({ modules: { 'better-sqlite3': Database, pg, mysql2 } }).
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
  const found = new Set();
  for (const [name, patch] of Object.entries(DRIVERS)) {
    if (modules[name] !== undefined && patch(modules[name], patched)) found.add(name);
  }
  patchLoaded(patched, found);
  for (const [name, patch] of Object.entries(DRIVERS)) {
    if (!found.has(name) && patch(load(name), patched)) found.add(name);
  }
  // Drivers first required after this point (another copy, a lazy require) are patched then.
  const Module = require('node:module');
  const originalLoad = Module._load;
  Module._load = function (request, parent, isMain) {
    const exports = originalLoad.apply(this, arguments);
    const name = typeof request === 'string' ? request.split('/')[0] : '';
    if (DRIVERS[name] !== undefined && undo !== null) {
      try {
        DRIVERS[name](request === name ? exports : createRequire(parent && parent.filename ? parent.filename : __filename)(name), patched);
      } catch {
        // left as it is; the warning below names what install() could not reach
      }
    }
    return exports;
  };
  patched.push(() => {
    Module._load = originalLoad;
  });
  undo = () => {
    for (const u of patched.reverse()) u();
    syncBuiltinESMExports();
  };
  warnLate(found);
}

// Functions an application took from child_process before install() (const { exec } =
// require('child_process') above it) keep the original; nothing can reach those. Said once, when
// install() runs after the application's main module started, with how to avoid it.
function warnLate(found) {
  if (warned || registering || require.main === undefined) return;
  warned = true;
  process.emitWarning(
    'tessaryn: sinks.install() ran after the application started: functions taken from ' +
      'child_process before it keep the unguarded original. Start with `node --require ' +
      `tessaryn/register\` (or --import) to guard them. Drivers guarded: ${[...found].join(', ') || 'none found'}.`,
    { code: 'TESSARYN_LATE_INSTALL' },
  );
}

/** install() from the register entry, before the application loads. */
function register() {
  registering = true;
  try {
    install();
  } finally {
    registering = false;
  }
}

/** Restores every patched function. */
function uninstall() {
  if (!undo) return;
  const u = undo;
  undo = null;
  u();
}

module.exports = { install, uninstall, register, guard, shellCommandOf, installed: () => undo !== null };
