'use strict';
// spawn() in node-pty's shape: the program runs in a session of its own in a dvmux daemon,
// its output comes from the pane's lossless raw stream, input goes in as base64 bytes.
const os = require('os');
const path = require('path');
const { StringDecoder } = require('string_decoder');
const { EventEmitter } = require('events');
const { openTransport } = require('./transport');
const { DvmuxError } = require('./errors');

// The session starts with a program that ends at once and prints nothing; once the raw stream
// is open the pane is respawned with the program itself, so not one byte of its output is
// missed, on this machine or through ssh. The shell's exec keeps the pid and turns a program
// that cannot run into exit status 127 with the shell's message, as a terminal would show it.
const PLACEHOLDER = ['/bin/sh', '-c', ':'];
const GATE = ['/bin/sh', '-c', 'exec "$@"', 'dvmux-spawn'];
const WRITE_CHUNK = 512 * 1024;
let counter = 0;

function signalNumber(name) {
  if (name === null || name === undefined) return undefined;
  return os.constants.signals[`SIG${name}`] ?? os.constants.signals[name];
}

function cleanEnv(env) {
  if (!env) return undefined;
  const out = {};
  for (const [k, v] of Object.entries(env)) {
    if (k && !k.includes('=') && !k.includes('\0') && typeof v === 'string' && !v.includes('\0')) out[k] = v;
  }
  return out;
}

class Pty {
  constructor(file, args, opts) {
    this.cols = opts.cols || 80;
    this.rows = opts.rows || 24;
    this.pid = 0;
    this._file = file;
    this._events = new EventEmitter();
    this._events.setMaxListeners(0);
    this._encoding = opts.encoding === undefined ? 'utf8' : opts.encoding;
    this._decoder = this._encoding ? new StringDecoder(this._encoding) : null;
    this._pending = [];
    this._stream = null;
    this._exited = false;
    this.session = `pty-${process.pid}-${++counter}-${Math.random().toString(36).slice(2, 8)}`;
    this.ready = this._start(file, args, opts);
    this.ready.catch((e) => this._fail(e));
  }

  get process() { return path.basename(this._file); }

  onData(listener) { return this._on('data', listener); }
  onExit(listener) { return this._on('exit', listener); }
  on(event, listener) { this._events.on(event, listener); }
  _on(event, listener) {
    this._events.on(event, listener);
    return { dispose: () => this._events.off(event, listener) };
  }

  async _start(file, args, opts) {
    const env = cleanEnv(opts.env) || {};
    if (opts.name) env.TERM = opts.name;
    const startDir = opts.cwd || process.cwd();
    this._transport = await openTransport(opts.daemon);
    this.daemon = this._transport.path || this._transport.url;
    const reply = await this._transport.exchange({
      cmd: 'new-session', session: this.session, cols: this.cols, rows: this.rows,
      start_dir: startDir, env, argv: PLACEHOLDER, emulation: 'xterm', shell_integration: 0,
    }, 10000);
    if (reply.status !== 'ok') throw new DvmuxError(`spawn ${file}: ${reply.error || 'failed'}`, reply);
    this._sessionMade = true;
    await new Promise((resolve, reject) => {
      // The ok reply, the placeholder's exit, respawn-pane's reply with the pid: then the program's.
      let stage = 'subscribed';
      const fail = (msg) => { stage = 'failed'; reject(new DvmuxError(`spawn ${file}: ${msg.error || 'failed'}`, msg)); };
      this._streamOpen = true;
      this._stream = this._transport.stream({
        cmd: 'subscribe', session: this.session, window: 0, pane_id: 0, raw: 1, lossless: 1,
      }, {
        onLine: (msg) => {
          const isReply = msg.status !== undefined;
          if (stage === 'subscribed') {
            if (msg.status !== 'ok') { fail(msg); return; }
            stage = 'held';
          } else if (stage === 'held') {
            if (msg.event !== 'exit') return;
            stage = 'respawned';
            this._stream.send({ cmd: 'respawn-pane', argv: [...GATE, file, ...args.map(String)], env, start_dir: startDir });
          } else if (!isReply) {
            // The program's output and exit may come before the replies that follow its start.
            if (stage !== 'failed') this._line(msg);
          } else if (stage === 'respawned') {
            if (msg.status !== 'ok') { fail(msg); return; }
            // The reply tells the pid; a server that does not is asked with pane-info.
            if (typeof msg.pid === 'number') { this.pid = msg.pid; stage = 'running'; resolve(); return; }
            stage = 'asked';
            this._stream.send({ cmd: 'pane-info' });
          } else if (stage === 'asked') {
            this.pid = msg.data ? msg.data.pid : 0;
            stage = 'running';
            resolve();
          }
        },
        onClose: (err) => {
          this._streamOpen = false;
          // A program that ended at once may end the stream before the replies that follow its start.
          if (this._exited) resolve();
          else if (stage !== 'running') reject(err || new DvmuxError(`spawn ${file}: the daemon closed the stream`));
          // Ended already: the session's kill went on the stream, and the daemon closed it.
          if (this._ended) this._transport.close(); else this._finish(null);
        },
      });
    });
    if (this._paused) this._stream.pause();
    for (const req of this._pending) this._stream.send(req);
    this._pending = [];
  }

  _line(msg) {
    if (msg.event === 'output') this._emitData(Buffer.from(msg.data_b64, 'base64'));
    else if (msg.event === 'snapshot' && msg.offset > 0) this._emitData(Buffer.from(msg.ansi, 'utf8'));
    else if (msg.event === 'exit') this._finish(msg);
  }

  _emitData(buf) {
    if (!this._decoder) { this._events.emit('data', buf); return; }
    const text = this._decoder.write(buf);
    if (text) this._events.emit('data', text);
  }

  _finish(msg) {
    if (this._exited) return;
    this._exited = true;
    if (this._decoder) { const rest = this._decoder.end(); if (rest) this._events.emit('data', rest); }
    const exitCode = msg && typeof msg.exit_code === 'number' ? msg.exit_code : (msg ? 0 : 1);
    const signal = msg ? signalNumber(msg.signal) : undefined;
    this._end();
    this._events.emit('exit', { exitCode, signal });
  }

  _fail(error) {
    this.error = error;
    if (this._events.listenerCount('error')) this._events.emit('error', error);
    this._finish(null);
  }

  _send(req) {
    if (this._exited) return;
    if (this._stream && !this._pending.length) this._stream.send(req); else this._pending.push(req);
  }

  // Strings go in as UTF-8, Buffers as they are: any bytes, NULs too.
  write(data) {
    const buf = Buffer.isBuffer(data) ? data : Buffer.from(String(data), 'utf8');
    for (let at = 0; at < buf.length; at += WRITE_CHUNK) {
      this._send({ cmd: 'write', data_b64: buf.subarray(at, at + WRITE_CHUNK).toString('base64') });
    }
  }

  resize(cols, rows) {
    if (!(cols > 0 && rows > 0)) throw new Error('resize: cols and rows must be positive');
    this.cols = cols;
    this.rows = rows;
    this._send({ cmd: 'set-size', cols, rows });
  }

  // node-pty's default signal is SIGHUP.
  kill(signal = 'SIGHUP') { this._send({ cmd: 'signal-pane', signal: String(signal) }); }

  // Stops taking output: the lossless stream then holds the program once the daemon's buffers fill.
  pause() { this._paused = true; if (this._stream) this._stream.pause(); }
  resume() { this._paused = false; if (this._stream) this._stream.resume(); }

  // Drops every listener and ends the program's session.
  dispose() {
    this._events.removeAllListeners();
    this._exited = true;
    this._end();
  }

  // Kills the program's session, on the stream while it is open (the daemon then ends the
  // stream), and lets the transport go.
  _end() {
    if (this._ended) return;
    this._ended = true;
    const transport = this._transport;
    if (!transport) return;
    if (this._streamOpen) {
      this._stream.send({ cmd: 'kill-session' });
      this._stream.resume();
      setTimeout(() => this._stream.close(), 5000).unref();
    } else if (this._sessionMade) {
      transport.exchange({ cmd: 'kill-session', session: this.session }, 5000).catch(() => {}).finally(() => transport.close());
    } else {
      transport.close();
    }
  }
}

// spawn(file, args, {cols, rows, cwd, env, name, daemon, encoding}) as node-pty's: the pty
// object comes back at once; writes and resizes made before it is ready go in order once it
// is, and `await pty.ready` gives the moment pid is known.
function spawn(file, args = [], opts = {}) {
  if (typeof args === 'string') args = [args];
  return new Pty(file, args || [], opts || {});
}

// The same, resolved once the program runs (pid known); rejects when it cannot start.
async function spawnAsync(file, args, opts) {
  const pty = spawn(file, args, opts);
  await pty.ready;
  return pty;
}

module.exports = { spawn, spawnAsync, Pty };
