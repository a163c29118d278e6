'use strict';

/** A library export failed; `message` is the library's own message for the calling thread. */
class TessarynError extends Error {
  constructor(message, libraryStack) {
    super(message);
    this.name = 'TessarynError';
    /** The stack trace the library captured where the failure was raised ('' when none). */
    this.libraryStack = libraryStack || '';
  }
}

/** A sink call (a shell command, an SQL statement) was refused before it ran. */
class BlockedError extends Error {
  constructor(message, details) {
    super(message);
    this.name = 'BlockedError';
    Object.assign(this, details);
    // Read by the frameworks: the request was answered 403 already, and the error is one a
    // client caused (Koa logs no stack for an exposed error; Express and Fastify take the status).
    this.status = 403;
    this.statusCode = 403;
    this.expose = true;
  }
}

module.exports = { TessarynError, BlockedError };
