'use strict';
// Sequential requests over one kept-alive connection, for the instruction counts of the server:
// `node client.js PORT N get|post`. The 2 KB JSON document is post.lua's.
const http = require('node:http');
const [port, n, what] = [Number(process.argv[2]), Number(process.argv[3]), process.argv[4]];
const items = Array.from({ length: 20 }, (_, k) => {
  const i = k + 1;
  return `{"sku":"SKU-${String(i).padStart(4, '0')}","name":"Garden chair model ${i}","qty":${(i % 5) + 1},"note":"deliver to the back door"}`;
});
const body = `{"customer":{"name":"Zoë Martin","email":"zoe@example.org"},"items":[${items.join(',')}]}`;
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });

function once() {
  return new Promise((resolve, reject) => {
    const post = what === 'post';
    const req = http.request({ port, host: '127.0.0.1', agent, method: post ? 'POST' : 'GET', path: post ? '/echo' : '/?q=garden+chairs', headers: post ? { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) } : {} }, (res) => {
      res.resume();
      res.on('end', resolve);
    });
    req.on('error', reject);
    req.end(post ? body : undefined);
  });
}

(async () => {
  for (let i = 0; i < n; i++) await once();
  agent.destroy();
})();
