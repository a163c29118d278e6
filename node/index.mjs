// tessaryn as an ES module: the CommonJS package's own objects under the same names (one copy
// of the addon and of the middleware state, whichever way an application imports it).
import { createRequire } from 'node:module';

const tessaryn = createRequire(import.meta.url)('./index.js');

export const {
  version,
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
  doesCommandContainDangerousPath,
  doesFilePathBypassSecurity,
  isMethodTampering,
  TessarynError,
  BlockedError,
  ConfigError,
  evaluateRequest,
  evaluateRequestAsync,
  middleware,
  wrapHandler,
  fastify,
  koa,
  currentRequest,
  sinks,
} = tessaryn;
export default tessaryn;
