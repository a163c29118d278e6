'use strict';
// One function per export of libtessaryn_c. Strings are JavaScript strings; positions are
// JavaScript's own (UTF-16 code units) and converted to the library's code points by the addon.
const { native, libraryPath } = require('./native');

const RuleType = Object.freeze({
  UNSAFE_FILE_UPLOAD: 1,
  PATH_TRAVERSAL: 2,
  REFLECTED_XSS: 4,
  SQL_INJECTION: 8,
  CMD_INJECTION: 16,
  NOSQL_INJECTION_MONGO: 32,
  BOT_BLOCKER: 64,
  SSJS_INJECTION: 128,
  METHOD_TAMPERING: 256,
  PROTOTYPE_POLLUTION: 512,
});
const ALL_RULES = 1023;

/** Rule ids as the library writes them, by rule value. */
const RULE_IDS = Object.freeze({
  1: 'unsafe-file-upload',
  2: 'path-traversal',
  4: 'reflected-xss',
  8: 'sql-injection',
  16: 'cmd-injection',
  32: 'nosql-injection-mongo',
  64: 'bot-blocker',
  128: 'ssjs-injection',
  256: 'method-tampering',
  512: 'prototype-pollution',
});
const RULE_BY_ID = Object.freeze(Object.fromEntries(Object.entries(RULE_IDS).map(([v, id]) => [id, Number(v)])));

const InputType = Object.freeze({
  COOKIE_NAME: 1,
  COOKIE_VALUE: 2,
  HEADER_KEY: 3,
  HEADER_VALUE: 4,
  JSON_KEY: 5,
  JSON_VALUE: 6,
  METHOD: 7,
  PARAMETER_KEY: 8,
  PARAMETER_VALUE: 9,
  URI_PATH: 10,
  URL_PARAMETER: 11,
  MULTIPART_NAME: 12,
  XML_VALUE: 13,
  RAW_BODY: 14,
});

const DbType = Object.freeze({
  DB2: 1,
  MYSQL: 2,
  ORACLE: 3,
  POSTGRES: 4,
  SQLITE: 5,
  SQLSERVER: 6,
  UNKNOWN: 7,
});

/** A rules option: a mask, a rule id, or a list of ids or values. */
function rulesMask(rules) {
  if (rules === undefined || rules === null) return ALL_RULES;
  if (typeof rules === 'number') return rules;
  const list = Array.isArray(rules) ? rules : [rules];
  let mask = 0;
  for (const r of list) {
    if (typeof r === 'number') mask |= r;
    else if (Object.prototype.hasOwnProperty.call(RULE_BY_ID, r)) mask |= RULE_BY_ID[r];
    else throw new TypeError(`unknown rule: ${r}`);
  }
  return mask;
}

const NO_OPTIONS = Object.freeze({});

// The addon answers undefined for "no verdicts, nothing repaired".
function verdicts(result) {
  if (result !== undefined) return result;
  const empty = [];
  empty.repaired = false;
  return empty;
}

function evaluateInput(value, options = NO_OPTIONS) {
  return verdicts(native.evaluateInput(value, options.inputType ?? InputType.PARAMETER_VALUE,
    options.rules === undefined ? ALL_RULES : rulesMask(options.rules), options.preferWorthWatching === true));
}

function evaluateHeader(name, value, options = NO_OPTIONS) {
  return verdicts(native.evaluateHeader(name, value, rulesMask(options.rules), options.preferWorthWatching === true));
}

function evaluateJson(body, options = NO_OPTIONS) {
  return verdicts(native.evaluateBody(0, body, rulesMask(options.rules), options.preferWorthWatching === true));
}

function evaluateUrlencoded(body, options = NO_OPTIONS) {
  return verdicts(native.evaluateBody(1, body, rulesMask(options.rules), options.preferWorthWatching === true));
}

function checkSqlQuery(query, index, length, db = DbType.UNKNOWN) {
  return native.checkSqlQuery(query, index, length, db);
}

function checkCmdQuery(command, index, length) {
  return native.checkCmdQuery(command, index, length);
}

function getIndexOfChainedCommand(command) {
  const index = native.chainedCommandIndex(command);
  return index < 0 ? null : index;
}

function init() {
  native.init();
}

function initWithOptions({ logDir, enableLogging = true, logLevel = 'warn' }) {
  native.initWithOptions(enableLogging, logDir, logLevel);
}

function changeLogSettings(enableLogging, logLevel = 'warn') {
  native.changeLogSettings(enableLogging, logLevel);
}

module.exports = {
  version: native.version,
  libraryPath,
  RuleType,
  ALL_RULES,
  RULE_IDS,
  InputType,
  DbType,
  rulesMask,
  init,
  initWithOptions,
  changeLogSettings,
  evaluateInput,
  evaluateHeader,
  evaluateJson,
  evaluateUrlencoded,
  checkSqlQuery,
  checkCmdQuery,
  getIndexOfChainedCommand,
  doesCommandContainDangerousPath: (command) => native.dangerousPath(command),
  doesFilePathBypassSecurity: (path, isCustomCode = false) => native.filePathBypass(path, isCustomCode),
  isMethodTampering: (method) => native.methodTampering(method),
};
