'use strict';
// Servers on loopback ports chosen by the system, and a small client over Node's fetch.
const http = require('node:http');

function listen(handler) {
  return new Promise((resolve) => {
    const server = http.createServer(handler);
    server.listen(0, '127.0.0.1', () => {
      const base = `http://127.0.0.1:${server.address().port}`;
      resolve({
        base,
        close: () => new Promise((r) => {
          server.closeAllConnections();
          server.close(r);
        }),
      });
    });
  });
}

async function request(base, path, init = {}) {
  const response = await fetch(base + path, init);
  const text = await response.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    // not JSON
  }
  return { status: response.status, text, json, headers: response.headers };
}

// Lets the server side of a request that was just answered finish (its audit record is written
// when the response is done).
const settle = () => new Promise((r) => setImmediate(r));

module.exports = { listen, request, settle };
