// A typed application of the package, compiled by `tsc --noEmit` in the tests: every name of the
// declarations used as an application would, so that a declaration the code does not honour (or
// the reverse) shows up as a type error.
import * as http from 'node:http';
import tessaryn = require('tessaryn');

const guard: tessaryn.Middleware = tessaryn.middleware({
  mode: 'block',
  log: false,
  maxBody: 1 << 20,
  excludePaths: ['/health'],
  excludeParams: ['password'],
  excludeRules: ['bot-blocker'],
  routes: { '/search': { params: ['q'], rules: ['sql-injection'] } },
  offloadBytes: 1 << 16,
  onError: 'closed',
  maxFindings: 10,
});
const counters: tessaryn.Counters = guard.counters();
const blocked: number = counters.blocked + counters.sinks['sql-injection'];

const server = http.createServer(tessaryn.wrapHandler((req, res) => {
  const current = tessaryn.currentRequest();
  const found = current?.request.checkSqlQuery(`SELECT 1 WHERE id = ${req.url}`, tessaryn.DbType.SQLITE);
  res.end(found ? found.label : 'ok');
}, { mode: 'monitor', onEvent: (e: tessaryn.Event) => void (e.event === 'request' ? [e.requestId, e.status, e.findingsTotal, e.findings.map((f) => f.sink ?? f.score)] : [e.error, e.action]) }));
server.close();

const reading: tessaryn.RequestReading = tessaryn.evaluateRequest({ method: 'GET', url: '/?q=1', headers: ['Host', 'x'] }, { bodyLimit: 1 << 20 });
const labels: string[] = reading.findings.map((f: tessaryn.Finding) => `${f.label} ${f.rule} ${f.score}`);
reading.free();
void tessaryn.evaluateRequestAsync({ body: Buffer.from('{}'), headers: { 'content-type': 'application/json' } }).then((r) => r.free());

const verdicts: tessaryn.Verdicts = tessaryn.evaluateInput("1' OR '1'='1' --", { rules: ['sql-injection'], inputType: tessaryn.InputType.PARAMETER_VALUE });
const span: tessaryn.SinkResult | null = tessaryn.checkSqlQuery('SELECT 1', 7, 1, tessaryn.DbType.MYSQL);
const index: number | null = tessaryn.getIndexOfChainedCommand('ls; id');
const flags: boolean[] = [tessaryn.doesCommandContainDangerousPath('cat /etc/passwd'), tessaryn.doesFilePathBypassSecurity('a::$DATA'), tessaryn.isMethodTampering('FOO'), verdicts.repaired];
const mask: number = tessaryn.rulesMask(['sql-injection', tessaryn.RuleType.CMD_INJECTION]) | tessaryn.ALL_RULES;
const rule: tessaryn.RuleId = tessaryn.RULE_IDS[8];
const where: string = `${tessaryn.version} ${tessaryn.libraryPath}`;
const koaGuard: tessaryn.KoaMiddleware = tessaryn.koa({ mode: 'monitor' });
void [koaGuard.counters().requests, tessaryn.fastify];
tessaryn.sinks.install();
const on: boolean = tessaryn.sinks.installed();
tessaryn.sinks.uninstall();
try {
  tessaryn.init();
  tessaryn.changeLogSettings(false);
  tessaryn.initWithOptions({ logDir: '/tmp', enableLogging: false });
} catch (error) {
  if (error instanceof tessaryn.TessarynError) void error.libraryStack;
  if (error instanceof tessaryn.BlockedError) void [error.label, error.sink, error.span.startIndex];
}
void [blocked, labels, span, index, flags, mask, rule, where, on, tessaryn.checkCmdQuery('ls', 0, 2), tessaryn.evaluateHeader('a', 'b'), tessaryn.evaluateJson('{}'), tessaryn.evaluateUrlencoded('a=b')];
