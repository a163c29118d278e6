// The same application as an ES module, its import bound before anything else runs:
// `node --import tessaryn/register early.mjs`.
import { execSync } from 'node:child_process';
import http from 'node:http';
import { wrapHandler } from 'tessaryn';

const server = http.createServer(wrapHandler((req, res) => {
  const host = new URL(req.url, 'http://x').searchParams.get('host');
  res.end(execSync(`echo ${host}`));
}, { mode: 'block', log: false, excludeRules: ['cmd-injection', 'path-traversal'] }));
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
