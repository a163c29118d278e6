'use strict';
// Requests every server test sends: ordinary ones that must reach the application, attacks that
// block mode must stop before it. Each builds fetch() arguments.

const SQLI = "1' OR '1'='1' --";

function multipartUpload(filename, content) {
  const form = new FormData();
  form.append('title', 'holiday');
  form.append('upload', new Blob([content], { type: 'application/octet-stream' }), filename);
  return form;
}

const json = (text) => ({ method: 'POST', headers: { 'content-type': 'application/json' }, body: text });

const ORDINARY = [
  { name: 'plain GET', path: '/echo?q=garden+chairs&page=2', init: {} },
  { name: 'JSON body', path: '/echo', init: json('{"user":{"name":"Zoë O\'Brien","tags":["a","b"]},"note":"50% off 😀"}') },
  { name: 'form body', path: '/echo', init: { method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded' }, body: 'name=Jos%C3%A9&city=S%C3%A3o+Paulo' } },
  { name: 'photo upload', path: '/echo', init: { method: 'POST', body: multipartUpload('photo.png', 'PNG...') } },
];

const ATTACKS = [
  { name: 'query-string SQL injection', path: `/echo?q=${encodeURIComponent(SQLI)}`, init: {}, label: 'query q', rule: 'sql-injection' },
  { name: 'JSON body with \\u0027 escapes', path: '/echo', init: json('{"name":"1\\u0027 OR \\u00271\\u0027=\\u00271\\u0027 --"}'), label: 'json $.name', rule: 'sql-injection' },
  { name: '%ff next to an injection', path: `/echo?z=%ff&q=${encodeURIComponent(SQLI)}`, init: {}, label: 'query q', rule: 'sql-injection' },
  { name: 'multipart upload of shell.php', path: '/echo', init: { method: 'POST', body: multipartUpload('shell.php', '<?php system($_GET["c"]); ?>') }, label: 'multipart file name upload', rule: 'unsafe-file-upload' },
  { name: 'prototype pollution through __proto__', path: '/echo', init: json('{"__proto__":{"isAdmin":true}}'), label: 'json key $.__proto__', rule: 'prototype-pollution' },
  { name: 'NoSQL $where body', path: '/echo', init: json('{"username":"admin","password":{"$where":"function() { return true; }"}}'), label: 'json $.password["$where"]', rule: 'ssjs-injection' },
];

module.exports = { SQLI, ORDINARY, ATTACKS, multipartUpload };
