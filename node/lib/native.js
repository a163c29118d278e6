'use strict';
// Loads the addon and, through it, libtessaryn_c: the copy bundled in native/ unless
// TESSARYN_LIBRARY names another build of the library.
const path = require('node:path');
const { TessarynError } = require('./errors');

const native = require('../native/tessaryn.node');
const libraryPath = path.resolve(process.env.TESSARYN_LIBRARY || path.join(__dirname, '..', 'native', 'libtessaryn_c.so'));
native.load(libraryPath, TessarynError);

module.exports = { native, libraryPath };
