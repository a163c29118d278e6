// Type declarations of the tessaryn package.
import type { IncomingMessage, ServerResponse } from 'node:http';

/** The library's version (from its public header); equal to this package's version. */
export const version: string;
/** The libtessaryn_c file this process loaded (the bundled copy unless TESSARYN_LIBRARY is set). */
export const libraryPath: string;

export const RuleType: {
  readonly UNSAFE_FILE_UPLOAD: 1;
  readonly PATH_TRAVERSAL: 2;
  readonly REFLECTED_XSS: 4;
  readonly SQL_INJECTION: 8;
  readonly CMD_INJECTION: 16;
  readonly NOSQL_INJECTION_MONGO: 32;
  readonly BOT_BLOCKER: 64;
  readonly SSJS_INJECTION: 128;
  readonly METHOD_TAMPERING: 256;
  readonly PROTOTYPE_POLLUTION: 512;
};
export const ALL_RULES: 1023;
export type RuleId =
  | 'unsafe-file-upload'
  | 'path-traversal'
  | 'reflected-xss'
  | 'sql-injection'
  | 'cmd-injection'
  | 'nosql-injection-mongo'
  | 'bot-blocker'
  | 'ssjs-injection'
  | 'method-tampering'
  | 'prototype-pollution';
export const RULE_IDS: Readonly<Record<number, RuleId>>;

export const InputType: {
  readonly COOKIE_NAME: 1;
  readonly COOKIE_VALUE: 2;
  readonly HEADER_KEY: 3;
  readonly HEADER_VALUE: 4;
  readonly JSON_KEY: 5;
  readonly JSON_VALUE: 6;
  readonly METHOD: 7;
  readonly PARAMETER_KEY: 8;
  readonly PARAMETER_VALUE: 9;
  readonly URI_PATH: 10;
  readonly URL_PARAMETER: 11;
  readonly MULTIPART_NAME: 12;
  readonly XML_VALUE: 13;
  readonly RAW_BODY: 14;
};

export const DbType: {
  readonly DB2: 1;
  readonly MYSQL: 2;
  readonly ORACLE: 3;
  readonly POSTGRES: 4;
  readonly SQLITE: 5;
  readonly SQLSERVER: 6;
  readonly UNKNOWN: 7;
};

/** A rules selection: a mask, a rule id, or a list of ids and values. */
export type Rules = number | RuleId | ReadonlyArray<RuleId | number>;

export function rulesMask(rules?: Rules): number;

/** One rule's verdict on one value. `score` 90 marks an attack, 10 a value worth watching. */
export interface Verdict {
  rule: RuleId;
  ruleType: number;
  inputType: number;
  score: number;
  /** Ids of the matched patterns, e.g. 'PROTO-POLLUTION-1'. */
  ids: string[];
}

/** Verdicts of one evaluation; `repaired` is true when the text held lone surrogates (evaluated as U+FFFD). */
export type Verdicts = Verdict[] & { repaired: boolean };

export interface EvaluateOptions {
  rules?: Rules;
  preferWorthWatching?: boolean;
}

/** A value; one holding NUL is evaluated whole. */
export function evaluateInput(value: string, options?: EvaluateOptions & { inputType?: number }): Verdicts;
export function evaluateHeader(name: string, value: string, options?: EvaluateOptions): Verdicts;
export function evaluateJson(body: string, options?: EvaluateOptions): Verdicts;
export function evaluateUrlencoded(body: string, options?: EvaluateOptions): Verdicts;

/** Where an input breaks out of its token; every position in UTF-16 code units. */
export interface SinkResult {
  startIndex: number;
  endIndex: number;
  boundaryOverrunIndex: number;
  inputBoundaryIndex: number;
}

/** null when the input (at `index`, `length` code units) stays inside one token. */
export function checkSqlQuery(query: string, index: number, length: number, db?: number): SinkResult | null;
export function checkCmdQuery(command: string, index: number, length: number): SinkResult | null;
/** Index (UTF-16 code units) where a chained command starts, or null. */
export function getIndexOfChainedCommand(command: string): number | null;
export function doesCommandContainDangerousPath(command: string): boolean;
export function doesFilePathBypassSecurity(path: string, isCustomCode?: boolean): boolean;
export function isMethodTampering(method: string): boolean;

export function init(): void;
export function initWithOptions(options: { logDir: string; enableLogging?: boolean; logLevel?: string | null }): void;
export function changeLogSettings(enableLogging: boolean, logLevel?: string | null): void;

/** A library export failed; `message` is the library's message. */
export class TessarynError extends Error {
  constructor(message: string, libraryStack?: string);
  libraryStack: string;
}

/** A sink call was refused before it ran. */
export class BlockedError extends Error {
  sink: 'sql' | 'command';
  rule: RuleId;
  /** Where the offending value came from, e.g. 'query id'. */
  label: string;
  span: SinkResult;
  requestId: string;
}

/** An option of the middleware is wrong; thrown when the middleware is made. */
export class ConfigError extends TypeError {}

// ---- whole requests ----

/** A request as a host received it; the library reads it (docs/request-reading.md). */
export interface RequestInput {
  method?: string | Buffer;
  /** The raw request target: path and query string as in the request line. */
  url?: string | Buffer;
  /** An object of header values, [name, value] pairs, or Node's flat rawHeaders list. */
  headers?: Record<string, string | string[] | undefined> | Array<[string | Buffer, string | Buffer]> | Array<string | Buffer>;
  body?: Buffer | string;
  /** The body's whole length when `body` is only its start. */
  bodyTotalLength?: number;
  /** The body as an application's parser already decoded it (read when `body` is absent). */
  parsedBody?: unknown;
  /** Strings hold one byte per character, as Node's HTTP parser gives them (else they are text, sent as UTF-8). */
  latin1?: boolean;
}

export interface Finding extends Verdict {
  /** Where the value came from: 'query id', 'header User-Agent', 'json $.user.name', 'cookie sid (decoded)', ... */
  label: string;
  /** The value was not valid UTF-8 (or held lone surrogates) and was evaluated repaired. */
  repaired: boolean;
}

export interface Exclusions {
  /** Path prefixes not checked at all (middleware only). */
  paths?: string[];
  /** Parameter, cookie, multipart field and JSON member names whose values are not checked; header names in any case. */
  parameters?: string[];
  rules?: RuleId[];
}

export interface RequestOptions extends EvaluateOptions {
  exclude?: Exclusions;
  /** Body bytes read (default 8 MiB); past it the request is truncated (block mode: 413). */
  bodyLimit?: number;
  /** Values read (default 262,144). */
  maxValues?: number;
  /** JSON nesting read (default 256). */
  maxDepth?: number;
  /** Label bytes before labels are shortened (default 16 MiB). */
  maxLabelBytes?: number;
}

/** A request's break-out in a query or command line: the value's label and its span in UTF-16 code units. */
export interface RequestSinkResult extends SinkResult {
  label: string;
  inputType: number;
}

/** What the library read of one request, with the handle its sink checks search. */
export interface RequestReading {
  findings: Finding[];
  /** Readers may honestly see different values (block mode: 400); `reasons` say why. */
  ambiguous: boolean;
  reasons: string[];
  /** A limit stopped the reading (block mode: 413); `limits` say which. */
  truncated: boolean;
  limits: Array<'body' | 'values' | 'depth' | 'labels'>;
  repaired: boolean;
  valueCount: number;
  checkSqlQuery(query: string, dbType?: number): RequestSinkResult | null;
  checkCmdQuery(command: string): RequestSinkResult | null;
  /** Releases the handle; later checks find nothing. */
  free(): void;
}

export function evaluateRequest(request: RequestInput, options?: RequestOptions): RequestReading;
/** The same, read off the main thread when the body is large. */
export function evaluateRequestAsync(request: RequestInput, options?: RequestOptions): Promise<RequestReading>;

// ---- middleware ----

/** One finding of an audit record: an input finding (score, ids) or a sink's (sink, action). Never a value. */
export interface RecordFinding {
  rule: RuleId;
  label: string;
  /** 'ParameterValue', 'JsonKey', ... (input findings) */
  inputType?: string;
  ids?: string[];
  score?: number;
  repaired?: boolean;
  sink?: 'sql' | 'command';
  action?: 'blocked' | 'monitored';
}

/** The audit record of a request that had findings, was refused or could not be read whole. */
export interface RequestRecord {
  event: 'request';
  time: string;
  /** From X-Request-Id or traceparent when they hold an id, else made here. */
  requestId: string;
  /** The connection's peer address. */
  client: string | null;
  method: string;
  /** null when the path is itself a finding (it is a value then). */
  path: string | null;
  mode: 'monitor' | 'block';
  action: 'blocked' | 'monitored';
  /** The response's status, or null when none was sent. */
  status: number | null;
  /** Up to maxFindings of them; findingsTotal counts them all. */
  findings: RecordFinding[];
  findingsTotal: number;
  ambiguous: string[];
  limits: Array<'body' | 'values' | 'depth' | 'labels'>;
  repaired: boolean;
  /** Sink checks the library could not answer. */
  errors?: string[];
  libraryVersion: string;
}

/** A check that failed: the request went on unchecked (onError 'open') or was refused with 503. */
export interface ErrorRecord {
  event: 'error';
  time: string;
  requestId: string;
  method: string;
  path: string;
  mode: 'monitor' | 'block';
  action: 'unchecked' | 'refused';
  status: 503 | null;
  error: string;
  libraryVersion: string;
}

export type Event = RequestRecord | ErrorRecord;

/** Exclusions for one route (its path's segments; `*` is any one segment). */
export interface RouteExclusions {
  params?: string[];
  rules?: RuleId[];
}

/** Every option also from its environment variable (TESSARYN_MODE, TESSARYN_MAX_BODY, ...), which wins over the code. */
export interface MiddlewareOptions {
  mode?: 'off' | 'monitor' | 'block';
  rules?: Rules;
  /** Body bytes read (default 8 MiB); past it block mode answers 413. */
  maxBody?: number;
  maxValues?: number;
  maxDepth?: number;
  maxLabelBytes?: number;
  /** Paths not checked at all, by segment: '/health' covers /health/db, never /healthz; `*` is any one segment. */
  excludePaths?: string[];
  /** Parameter, cookie, multipart field and JSON member names whose values are not checked. */
  excludeParams?: string[];
  excludeRules?: RuleId[];
  /** { '/search': { params: ['q'], rules: ['sql-injection'] } }: exclusions by route, the longest pattern first. */
  routes?: Record<string, RouteExclusions>;
  /** Bodies of this size and more are read off the main thread (default 64 KiB). */
  offloadBytes?: number;
  /** A check that fails: 'open' (default) lets the request through, 'closed' answers 503; recorded either way. */
  onError?: 'open' | 'closed';
  /** Findings scoring at least this block in block mode (default 90). */
  blockScore?: number;
  /** Findings listed per record (default 20). */
  maxFindings?: number;
  /** Where JSON records go: a function, a writable stream, or false (default: stderr). */
  log?: ((line: string) => void) | { write(chunk: string): unknown } | false;
  onEvent?: (event: Event) => void;
  requestId?: (req: IncomingMessage) => string;
  preferWorthWatching?: boolean;
  /** The first edition's names, still read. */
  exclude?: Exclusions;
  bodyLimit?: number;
}

export interface Counters {
  requests: number;
  blocked: number;
  errors: number;
  truncated: number;
  ambiguous: number;
  /** Input findings per rule. */
  rules: Record<RuleId, number>;
  /** Sink break-outs per rule. */
  sinks: Record<'sql-injection' | 'cmd-injection', number>;
}

export interface Middleware {
  (req: IncomingMessage, res: ServerResponse, next: (error?: unknown) => void): void;
  readonly mode: 'off' | 'monitor' | 'block';
  counters(): Counters;
  resetCounters(): void;
}

export function middleware(options?: MiddlewareOptions): Middleware;

export interface WrappedHandler {
  (req: IncomingMessage, res: ServerResponse): void;
  counters(): Counters;
  resetCounters(): void;
}

export function wrapHandler(
  handler: (req: IncomingMessage, res: ServerResponse) => void,
  options?: MiddlewareOptions,
): WrappedHandler;

/** A Fastify plugin for the whole application: app.register(fastify, { mode: 'block' }). */
export function fastify(instance: unknown, options: MiddlewareOptions, done: (error?: Error) => void): void;

export interface KoaMiddleware {
  (ctx: unknown, next: () => Promise<unknown>): Promise<void>;
  counters(): Counters;
  resetCounters(): void;
}
/** Koa middleware, before or after a body parser: app.use(koa({ mode: 'block' })). */
export function koa(options?: MiddlewareOptions): KoaMiddleware;

export interface RequestContext {
  mode: 'monitor' | 'block';
  requestId: string;
  method: string;
  path: string;
  /** The request as the library read it; freed when the response ends. */
  request: RequestReading;
}

/** The request being handled by a middleware on this async path, or null. */
export function currentRequest(): RequestContext | null;

export const sinks: {
  /**
   * Guards child_process, better-sqlite3, pg and mysql2 for the whole process, in place
   * (idempotent); `node --require tessaryn/register` (or --import) does it before the application loads.
   */
  install(options?: { modules?: { 'better-sqlite3'?: unknown; pg?: unknown; mysql2?: unknown } }): void;
  uninstall(): void;
  installed(): boolean;
};
