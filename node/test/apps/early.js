'use strict';
// An application that takes execSync from child_process on its first line, as applications do:
// `node --require tessaryn/register early.js` guards it; `node early.js late` calls install()
// itself afterwards (too late for that name, and said so). Prints the port when it listens.
const { execSync } = require('node:child_process');
const http = require('node:http');
const tessaryn = require('tessaryn');

if (process.argv[2] === 'late') tessaryn.sinks.install();
const server = http.createServer(tessaryn.wrapHandler((req, res) => {
  const host = new URL(req.url, 'http://x').searchParams.get('host');
  res.end(execSync(`echo ${host}`));
}, { mode: 'block', log: false, excludeRules: ['cmd-injection', 'path-traversal'] }));
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
