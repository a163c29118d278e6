'use strict';
// node --require tessaryn/register app.js: every sink guarded before the application loads.
require('./lib/sinks').register();
