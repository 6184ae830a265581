'use strict';
// The daemon's socket: one request per connection, or a subscription that stays open.
const net = require('net');
const os = require('os');
const { spawn } = require('child_process');
const { DvmuxError } = require('./errors');
const { isSshUrl, SshLink } = require('./ssh');

function userName() {
  if (process.env.USER) return process.env.USER;
  try { return os.userInfo().username; } catch { return 'default'; }
}

// The socket of a daemon name as the dvmux program derives it; DVMUX_DAEMON when none is given.
function socketPath(daemon) {
  const name = daemon || process.env.DVMUX_DAEMON || '';
  if (name.startsWith('/')) return name;
  if (name.includes('/')) throw new DvmuxError(`Daemon name '${name}' holds a '/'`);
  return `/tmp/dvmux-${userName()}-${name || 'daemon'}.sock`;
}

function dvmuxProgram() { return process.env.DVMUX_BIN || 'dvmux'; }

// Sends one request, resolves with the reply object (also for error replies).
function exchange(path, request, timeoutMs) {
  return new Promise((resolve, reject) => {
    const sock = net.createConnection(path);
    let buf = '';
    let done = false;
    const finish = (err, reply) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      sock.destroy();
      if (err) reject(err); else resolve(reply);
    };
    const timer = timeoutMs > 0 ? setTimeout(() => finish(
      new DvmuxError(`${request.cmd}: the daemon at ${path} did not answer in time`)), timeoutMs) : null;
    sock.setEncoding('utf8');
    sock.on('connect', () => sock.write(JSON.stringify(request) + '\n'));
    sock.on('data', (chunk) => {
      buf += chunk;
      const nl = buf.indexOf('\n');
      if (nl >= 0) {
        try { finish(null, JSON.parse(buf.slice(0, nl))); } catch (e) { finish(new DvmuxError(`${request.cmd}: bad reply: ${e.message}`)); }
      }
    });
    sock.on('error', (e) => finish(Object.assign(
      new DvmuxError(`no daemon answers at ${path}: ${e.code || e.message}`), { code: e.code })));
    sock.on('close', () => finish(new DvmuxError(`${request.cmd}: the daemon at ${path} closed without a reply`)));
  });
}

async function pingOk(path) {
  try { return (await exchange(path, { cmd: 'ping' }, 1000)).data === 'pong'; } catch { return false; }
}

const started = new Map();

// Starts `dvmux serve` for the daemon when none answers, as the dvmux program's attach does.
async function ensureServer(daemon) {
  const path = socketPath(daemon);
  if (await pingOk(path)) return path;
  if (!started.has(path)) {
    started.set(path, (async () => {
      const child = spawn(dvmuxProgram(), ['serve', '--daemon', path], { detached: true, stdio: 'ignore' });
      child.on('error', () => {});
      child.unref();
      for (let waited = 0; waited < 5000; waited += 10) {
        if (await pingOk(path)) return;
        await new Promise((r) => setTimeout(r, 10));
      }
      throw new DvmuxError(`could not start '${dvmuxProgram()} serve' for ${path}`);
    })().finally(() => started.delete(path)));
  }
  await started.get(path);
  return path;
}

// A connection held open: JSON lines pushed by the daemon come to onLine; send() writes a
// request line, whose reply comes among the pushed lines (in order).
class LineStream {
  constructor(path, request, { onLine, onClose }) {
    this.sock = net.createConnection(path);
    this.buf = '';
    this.sock.setEncoding('utf8');
    this.sock.on('connect', () => this.sock.write(JSON.stringify(request) + '\n'));
    this.sock.on('data', (chunk) => {
      this.buf += chunk;
      let nl;
      while ((nl = this.buf.indexOf('\n')) >= 0) {
        const line = this.buf.slice(0, nl);
        this.buf = this.buf.slice(nl + 1);
        let msg;
        try { msg = JSON.parse(line); } catch { continue; }
        onLine(msg);
      }
    });
    this.sock.on('error', (e) => { this.error = e; });
    this.sock.on('close', () => onClose(this.error));
  }
  send(request) { if (!this.sock.destroyed) this.sock.write(JSON.stringify(request) + '\n'); }
  pause() { this.sock.pause(); }
  resume() { this.sock.resume(); }
  close() { this.sock.destroy(); }
}

// Requests to one server, through its socket here or through ssh (an ssh:// address):
// exchange(request, timeoutMs) resolves with the reply, stream(request, {onLine, onClose}) holds
// a connection open as LineStream does, close() ends what the transport holds.
class SocketTransport {
  constructor(path) { this.path = path; }
  exchange(request, timeoutMs) { return exchange(this.path, request, timeoutMs); }
  stream(request, handlers) { return new LineStream(this.path, request, handlers); }
  close() {}
}

// The transport of a daemon name, socket path or ssh:// address (DVMUX_DAEMON when none is
// given); start: a local `dvmux serve` is started when none answers (the remote bridge starts
// its own).
async function openTransport(daemon, { start = true } = {}) {
  const name = daemon || process.env.DVMUX_DAEMON || '';
  if (isSshUrl(name)) return new SshLink(name);
  return new SocketTransport(start ? await ensureServer(daemon) : socketPath(daemon));
}

module.exports = { socketPath, ensureServer, exchange, LineStream, dvmuxProgram, SocketTransport, openTransport };
