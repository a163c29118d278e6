'use strict';
// The middleware's options: the names of the Python package in camelCase, each also from the
// same environment variable, which wins over the code (an operator can switch a deployed
// application to monitor or off without a release), all checked once at start-up so that a
// mistake fails loudly there and not quietly on the request path.
const { RULE_IDS, rulesMask } = require('./core');

const MODES = ['off', 'monitor', 'block'];
const ON_ERROR = ['open', 'closed'];

// name -> [environment variable, kind]
const OPTIONS = {
  mode: ['TESSARYN_MODE', 'mode'],
  rules: ['TESSARYN_RULES', 'rules'],
  maxBody: ['TESSARYN_MAX_BODY', 'size'],
  maxValues: ['TESSARYN_MAX_VALUES', 'size'],
  maxDepth: ['TESSARYN_MAX_DEPTH', 'size'],
  maxLabelBytes: ['TESSARYN_MAX_LABEL_BYTES', 'size'],
  maxFindings: ['TESSARYN_MAX_FINDINGS', 'size'],
  blockScore: ['TESSARYN_BLOCK_SCORE', 'score'],
  excludePaths: ['TESSARYN_EXCLUDE_PATHS', 'paths'],
  excludeParams: ['TESSARYN_EXCLUDE_PARAMS', 'names'],
  excludeRules: ['TESSARYN_EXCLUDE_RULES', 'ruleIds'],
  routes: ['TESSARYN_ROUTES', 'routes'],
  offloadBytes: ['TESSARYN_OFFLOAD_BYTES', 'size'],
  onError: ['TESSARYN_ON_ERROR', 'onError'],
  log: [null, 'log'],
  onEvent: [null, 'function'],
  requestId: [null, 'function'],
  preferWorthWatching: [null, 'boolean'],
};
// The first edition's names, still read.
const ALIASES = { bodyLimit: 'maxBody' };

class ConfigError extends TypeError {
  constructor(message) {
    super(`tessaryn: ${message}`);
    this.name = 'ConfigError';
  }
}

const list = (text) => text.split(',').map((s) => s.trim()).filter((s) => s !== '');

// Text of an environment variable -> the option's value.
function fromEnvironment(kind, text, variable) {
  switch (kind) {
    case 'size':
    case 'score':
      if (!/^\d+$/.test(text.trim())) throw new ConfigError(`${variable} must be a whole number, not ${JSON.stringify(text)}`);
      return Number(text);
    case 'rules':
    case 'paths':
    case 'names':
    case 'ruleIds':
      return list(text);
    case 'routes':
      try {
        return JSON.parse(text);
      } catch (error) {
        throw new ConfigError(`${variable} must be JSON (a list of routes): ${error.message}`);
      }
    default:
      return text.trim();
  }
}

function stringList(name, value) {
  if (!Array.isArray(value) || !value.every((v) => typeof v === 'string')) {
    throw new ConfigError(`${name} must be a list of strings, not ${typeof value === 'string' ? 'a string' : JSON.stringify(value)}`);
  }
  return [...value];
}

function ruleIds(name, value) {
  const ids = stringList(name, value);
  const known = new Set(Object.values(RULE_IDS));
  for (const id of ids) if (!known.has(id)) throw new ConfigError(`${name}: unknown rule ${JSON.stringify(id)} (one of ${[...known].join(', ')})`);
  return ids;
}

function pathList(name, value) {
  const paths = stringList(name, value);
  for (const p of paths) if (!p.startsWith('/')) throw new ConfigError(`${name}: ${JSON.stringify(p)} must start with /`);
  return paths.map(segmentsOf);
}

// A path as its segments; `*` stands for any one segment.
function segmentsOf(path) {
  return path.split('/').filter((s) => s !== '');
}

// routes: { '/search': { params: [...], rules: [...] } }, the longest pattern first.
function routes(name, value) {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) throw new ConfigError(`${name} must be a mapping of path to { params, rules }`);
  return Object.entries(value).map(([path, r]) => {
    const where = `${name}[${JSON.stringify(path)}]`;
    if (!path.startsWith('/')) throw new ConfigError(`${where}: the path must start with /`);
    if (r === null || typeof r !== 'object' || Array.isArray(r)) throw new ConfigError(`${where} must be an object with params and/or rules`);
    for (const k of Object.keys(r)) if (!['params', 'rules'].includes(k)) throw new ConfigError(`${where}: unknown key ${k}`);
    return {
      path: segmentsOf(path),
      params: r.params === undefined ? [] : stringList(`${where}.params`, r.params),
      rules: r.rules === undefined ? [] : ruleIds(`${where}.rules`, r.rules),
    };
  }).sort((a, b) => b.path.length - a.path.length);
}

function check(name, kind, value) {
  switch (kind) {
    case 'mode':
      if (!MODES.includes(value)) throw new ConfigError(`mode must be one of ${MODES.join(', ')}, not ${JSON.stringify(value)}`);
      return value;
    case 'onError':
      if (!ON_ERROR.includes(value)) throw new ConfigError(`onError must be 'open' or 'closed', not ${JSON.stringify(value)}`);
      return value;
    case 'rules':
      try {
        if (typeof value === 'string' && value.includes(',')) throw new ConfigError('rules must be a list, not a string');
        return rulesMask(value);
      } catch (error) {
        throw error instanceof ConfigError ? error : new ConfigError(`rules: ${error.message}`);
      }
    case 'size':
      if (!Number.isSafeInteger(value) || value <= 0) throw new ConfigError(`${name} must be a positive whole number, not ${JSON.stringify(value)}`);
      return value;
    case 'score':
      if (typeof value !== 'number' || !(value >= 0 && value <= 100)) throw new ConfigError(`${name} must be a number from 0 to 100`);
      return value;
    case 'paths':
      return pathList(name, value);
    case 'names':
      return stringList(name, value);
    case 'ruleIds':
      return ruleIds(name, value);
    case 'routes':
      return routes(name, value);
    case 'function':
      if (typeof value !== 'function') throw new ConfigError(`${name} must be a function`);
      return value;
    case 'boolean':
      if (typeof value !== 'boolean') throw new ConfigError(`${name} must be true or false`);
      return value;
    case 'log':
      if (value !== false && value !== null && typeof value !== 'function' && !(value && typeof value.write === 'function')) {
        throw new ConfigError('log must be a function, a writable stream or false');
      }
      return value;
    default:
      return value;
  }
}

/**
 * The checked configuration: every option of OPTIONS, from the code, else its environment
 * variable, else its default.
 */
function configure(options = {}, env = process.env) {
  if (options === null || typeof options !== 'object') throw new ConfigError('options must be an object');
  const given = { ...options };
  for (const [old, name] of Object.entries(ALIASES)) {
    if (given[old] !== undefined && given[name] === undefined) given[name] = given[old];
    delete given[old];
  }
  if (given.exclude !== undefined) {
    // The first edition's grouping: exclude: { paths, parameters, rules }.
    const e = given.exclude;
    if (e === null || typeof e !== 'object') throw new ConfigError('exclude must be an object');
    given.excludePaths ??= e.paths;
    given.excludeParams ??= e.parameters;
    given.excludeRules ??= e.rules;
    delete given.exclude;
  }
  for (const name of Object.keys(given)) {
    if (!(name in OPTIONS)) throw new ConfigError(`unknown option ${JSON.stringify(name)} (known: ${Object.keys(OPTIONS).join(', ')})`);
  }
  const config = {};
  for (const [name, [variable, kind]] of Object.entries(OPTIONS)) {
    let value = given[name];
    if (variable && env[variable] !== undefined && env[variable] !== '') {
      value = fromEnvironment(kind, env[variable], variable);
    }
    config[name] = value === undefined ? undefined : check(name, kind, value);
  }
  config.mode ??= 'monitor';
  config.onError ??= 'open';
  config.blockScore ??= 90;
  config.maxFindings ??= 20;
  config.excludePaths ??= [];
  config.excludeParams ??= [];
  config.excludeRules ??= [];
  config.routes ??= [];
  config.offloadBytes ??= 64 * 1024;
  return config;
}

/** A path under a pattern's segments: /health covers /health and /health/db, never /healthz. */
function underPath(segments, pattern) {
  if (segments.length < pattern.length) return false;
  for (let i = 0; i < pattern.length; i++) if (pattern[i] !== segments[i] && pattern[i] !== '*') return false;
  return true;
}

module.exports = { configure, underPath, segmentsOf, ConfigError, OPTIONS };
