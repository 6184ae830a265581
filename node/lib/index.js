'use strict';
const { spawn, spawnAsync, Pty } = require('./pty');
const { connect, Client, Session, Window, Pane, socketPath } = require('./client');
const { DvmuxError, DvmuxTimeout } = require('./errors');

module.exports = { spawn, spawnAsync, Pty, connect, Client, Session, Window, Pane, socketPath, DvmuxError, DvmuxTimeout };
