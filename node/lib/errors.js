'use strict';
// A request the daemon refused (or could not be sent): carries the reply when there is one.
class DvmuxError extends Error {
  constructor(message, reply) {
    super(message);
    this.name = 'DvmuxError';
    this.reply = reply;
  }
}

// A wait or a run whose time ran out; reply holds what the daemon said (a run's output so far).
class DvmuxTimeout extends DvmuxError {
  constructor(message, reply) {
    super(message, reply);
    this.name = 'DvmuxTimeout';
  }
}

module.exports = { DvmuxError, DvmuxTimeout };
