// node --import tessaryn/register app.mjs: every sink guarded before the application loads.
import { createRequire } from 'node:module';

createRequire(import.meta.url)('./lib/sinks.js').register();
