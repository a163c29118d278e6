'use strict';
// tessaryn: request-data analysis for Node.js applications, over libtessaryn_c.
//
//   const tessaryn = require('tessaryn');
//   app.use(tessaryn.middleware({ mode: 'block' }));
//   tessaryn.sinks.install();
const core = require('./lib/core');
const { TessarynError, BlockedError } = require('./lib/errors');
const { evaluateRequest, evaluateRequestAsync } = require('./lib/reading');
const { middleware, wrapHandler, requestContext } = require('./lib/middleware');
const sinks = require('./lib/sinks');
const frameworks = require('./lib/frameworks');
const { ConfigError } = require('./lib/config');

module.exports = {
  ...core,
  TessarynError,
  BlockedError,
  ConfigError,
  evaluateRequest,
  evaluateRequestAsync,
  middleware,
  wrapHandler,
  fastify: frameworks.fastify,
  koa: frameworks.koa,
  currentRequest: () => requestContext.getStore() ?? null,
  sinks: { install: sinks.install, uninstall: sinks.uninstall, installed: sinks.installed },
};
