'use strict';
// A server on another machine through OpenSSH: a child ssh runs `dvmux bridge` there. Each
// request goes on the bridge's standard input; the server's lines come back, and the bridge's
// {"bridge":"closed"} line ends each of the server's connections. One ssh serves one object
// (a client or a spawned program) for its whole life; its connections run one after another.
const { spawn } = require('child_process');
const { DvmuxError } = require('./errors');

const READY = '{"bridge":"ready"';
const CLOSED = '{"bridge":"closed"}';
const MIN_PROTOCOL = 1;
const GREETING_TIMEOUT_MS = 30000;
// What is kept of ssh's standard error to explain a failure.
const ERR_KEPT = 65536;

const isSshUrl = (text) => typeof text === 'string' && text.startsWith('ssh://');

// Host and user go to ssh as words of its command line: no blank, no shell character and no
// leading '-' that ssh would read as an option.
const plainWord = (word) => /^[A-Za-z0-9._][A-Za-z0-9._-]*$/.test(word);

// ssh://[USER@]HOST[:PORT][/NAME-OR-PATH]; a socket path follows a second '/'.
function parseSshUrl(url) {
  if (!isSshUrl(url)) throw new DvmuxError(`'${url}' is no ssh:// address`);
  let rest = url.slice(6);
  const target = { url, user: '', host: '', port: '', daemon: '' };
  const slash = rest.indexOf('/');
  if (slash >= 0) { target.daemon = rest.slice(slash + 1); rest = rest.slice(0, slash); }
  const at = rest.lastIndexOf('@');
  if (at >= 0) { target.user = rest.slice(0, at); rest = rest.slice(at + 1); }
  const colon = rest.indexOf(':');
  if (colon >= 0) { target.port = rest.slice(colon + 1); rest = rest.slice(0, colon); }
  target.host = rest;
  if (!plainWord(target.host)) throw new DvmuxError(`the address '${url}' names no usable host`);
  if (at >= 0 && !plainWord(target.user)) throw new DvmuxError(`the address '${url}' names no usable user`);
  if (colon >= 0 && !/^[0-9]{1,5}$/.test(target.port)) throw new DvmuxError(`the address '${url}' has a port that is not a number`);
  if (/[\0\n]/.test(target.daemon)) throw new DvmuxError(`the address '${url}' names an unusable daemon`);
  return target;
}

// The remote shell reads the command line ssh sends: every word is quoted.
const shellQuoted = (word) => `'${word.replace(/'/g, "'\\''")}'`;

// The ssh program and options come from DVMUX_SSH, split at blanks as the dvmux program does.
function sshArgv(target, remoteArgs) {
  const argv = (process.env.DVMUX_SSH || '').split(/[ \t]+/).filter(Boolean);
  if (!argv.length) argv.push('ssh');
  argv.push('-T', '-o', 'BatchMode=yes');
  if (target.port) argv.push('-p', target.port);
  argv.push(target.user ? `${target.user}@${target.host}` : target.host);
  argv.push(['dvmux', ...remoteArgs.map(shellQuoted)].join(' '));
  return argv;
}

// What an ssh that ended with status (null when unknown) and wrote err means, in the words
// the dvmux program uses.
function sshFailure(host, status, err) {
  const lines = err.split('\n').map((l) => l.trim()).filter(Boolean);
  const tail = lines.length ? ` (${lines[lines.length - 1]})` : '';
  const has = (text) => err.includes(text);
  if (status === 127 || has('dvmux: not found') || has('dvmux: command not found') || has('dvmux: No such file')) {
    return `dvmux was not found on ${host} (not on the PATH of its non-interactive shell)`;
  }
  if (has("unknown command 'bridge'")) return `the dvmux on ${host} is too old: it has no 'dvmux bridge'`;
  if (has('Permission denied') || has('Too many authentication failures')) return `authentication refused by ${host}${tail}`;
  if (has('Host key verification failed') || has('REMOTE HOST IDENTIFICATION HAS CHANGED')) {
    return `the host key of ${host} could not be verified${tail}`;
  }
  for (const word of ['Connection refused', 'Could not resolve hostname', 'No route to host', 'Connection timed out',
    'Network is unreachable', 'Name or service not known', 'Connection closed by', 'Connection reset']) {
    if (has(word)) return `${host} is unreachable${tail}`;
  }
  if (status !== null && status !== undefined) return `ssh to ${host} ended with status ${status}${tail}`;
  return `ssh to ${host} failed${tail}`;
}

// One ssh child running the bridge: its lines go to onLine, and onLost runs once ssh has gone
// (lostWhy says why, in words).
class Bridge {
  constructor(target) {
    this.target = target;
    this.onLine = null;
    this.onLost = null;
    this.lostWhy = null;
    this.gone = false;
    const argv = sshArgv(target, ['bridge', ...(target.daemon ? ['--daemon', target.daemon] : [])]);
    const child = spawn(argv[0], argv.slice(1), { stdio: ['pipe', 'pipe', 'pipe'] });
    this.child = child;
    let inbox = '';
    let err = '';
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdin.on('error', () => {});
    child.stderr.on('data', (t) => { err = (err + t).slice(-ERR_KEPT); });
    child.stdout.on('data', (chunk) => {
      inbox += chunk;
      let nl;
      while ((nl = inbox.indexOf('\n')) >= 0) {
        const line = inbox.slice(0, nl);
        inbox = inbox.slice(nl + 1);
        if (this.onLine) this.onLine(line);
      }
    });
    let exit = null;
    let outDone = false;
    const both = () => {
      if (!exit || !outDone || this.gone) return;
      this.gone = true;
      this.lostWhy = exit.error || sshFailure(target.host, exit.status, err);
      if (this.onLost) this.onLost();
    };
    child.on('error', (e) => { exit = { error: `cannot run the ssh program '${argv[0]}': ${e.code || e.message}` }; outDone = true; both(); });
    child.on('exit', (code) => { exit = exit || { status: code }; both(); });
    child.stdout.on('close', () => { outDone = true; both(); });
  }

  // Resolves once the bridge greeted as ready; rejects with the reason otherwise.
  greeting() {
    const host = this.target.host;
    return new Promise((resolve, reject) => {
      const fail = (why) => { clearTimeout(timer); this.onLine = null; this.onLost = null; this.kill(); reject(new DvmuxError(why)); };
      const timer = setTimeout(() => fail(`ssh to ${host} did not connect in time`), GREETING_TIMEOUT_MS);
      this.onLost = () => fail(this.lostWhy);
      this.onLine = (line) => {
        let greeting = null;
        try { greeting = JSON.parse(line); } catch { /* not a bridge */ }
        if (!greeting || typeof greeting.bridge !== 'string') fail(`the dvmux on ${host} did not answer as a bridge does`);
        else if (greeting.bridge !== 'ready') fail(`on ${host}: ${greeting.error || 'the bridge found no server'}`);
        else if (!(greeting.protocol >= MIN_PROTOCOL)) {
          fail(`the dvmux server on ${host} is too old (protocol ${greeting.protocol || 0}; this package needs ${MIN_PROTOCOL} or later)`);
        } else {
          clearTimeout(timer);
          this.onLine = null;
          this.onLost = null;
          resolve();
        }
      };
    });
  }

  write(line) { if (!this.gone) this.child.stdin.write(line); }

  kill() { if (!this.gone) { this.child.stdin.destroy(); this.child.kill('SIGTERM'); } }

  // An idle bridge does not keep Node's event loop alive; a busy one does.
  hold(busy) {
    const { child } = this;
    for (const s of [child, child.stdin, child.stdout, child.stderr]) { if (busy) s.ref(); else s.unref(); }
  }
}

// The server behind an ssh:// address. Server connections are served in turn: exchange() is
// one request and its reply, stream() a connection held open (a subscription) until the server
// closes it or close() ends ssh; a call waits for the one before. A bridge that went is
// replaced by a new one at the next call.
class SshLink {
  constructor(url) {
    this.url = url;
    this.target = parseSshUrl(url);
    this.queue = Promise.resolve();
    this.bridge = null;
    this.closed = false;
  }

  // Runs fn(bridge, done) once the calls before it are done and a bridge is ready; fn calls
  // done() once its server connection has closed.
  _turn(fn) {
    const turn = this.queue.then(async () => {
      if (this.closed) throw new DvmuxError(`the client of ${this.url} is closed`);
      if (!this.bridge || this.bridge.gone) {
        this.bridge = new Bridge(this.target);
        await this.bridge.greeting();
      }
      const bridge = this.bridge;
      bridge.hold(true);
      await new Promise((release) => {
        let released = false;
        fn(bridge, () => {
          if (released) return;
          released = true;
          bridge.onLine = null;
          bridge.onLost = null;
          bridge.hold(false);
          release();
        });
      });
    });
    this.queue = turn.catch(() => {});
    return turn;
  }

  // One request: resolves with the reply object (error replies too).
  exchange(request, timeoutMs) {
    return new Promise((resolve, reject) => {
      this._turn((bridge, done) => {
        const lines = [];
        const finish = (err, reply) => { clearTimeout(timer); done(); if (err) reject(err); else resolve(reply); };
        // A server that keeps its reply too long leaves the bridge useless: ssh is ended.
        const timer = timeoutMs > 0 ? setTimeout(() => {
          bridge.kill();
          finish(new DvmuxError(`${request.cmd}: the server behind ${this.url} did not answer in time`));
        }, timeoutMs) : null;
        bridge.onLost = () => finish(new DvmuxError(bridge.lostWhy));
        bridge.onLine = (line) => {
          if (line !== CLOSED) { lines.push(line); return; }
          if (!lines.length) { finish(new DvmuxError(`${request.cmd}: the server behind ${this.url} closed the connection without a reply`)); return; }
          try { finish(null, JSON.parse(lines[0])); } catch (e) { finish(new DvmuxError(`${request.cmd}: bad reply: ${e.message}`)); }
        };
        bridge.write(JSON.stringify(request) + '\n');
      }).catch(reject);
    });
  }

  // A connection held open, in LineStream's shape: onLine gets each parsed line, onClose(err)
  // once the server closed it, ssh went, or close() ended it.
  stream(request, { onLine, onClose }) {
    let bridge = null;
    let finished = false;
    let closing = false;
    const finish = (err) => { if (finished) return; finished = true; onClose(err); };
    this._turn((b, done) => {
      bridge = b;
      if (closing) { done(); finish(null); return; }
      bridge.onLost = () => { done(); finish(closing ? null : new DvmuxError(bridge.lostWhy)); };
      bridge.onLine = (line) => {
        if (line === CLOSED) { done(); finish(null); return; }
        let msg;
        try { msg = JSON.parse(line); } catch { return; }
        onLine(msg);
      };
      bridge.write(JSON.stringify(request) + '\n');
    }).catch((e) => finish(e));
    return {
      send: (req) => { if (bridge && !finished) bridge.write(JSON.stringify(req) + '\n'); },
      pause: () => { if (bridge) bridge.child.stdout.pause(); },
      resume: () => { if (bridge) bridge.child.stdout.resume(); },
      // The bridge ends a server connection only when the server does: ending ssh ends this one.
      close: () => { closing = true; if (bridge && !finished) bridge.kill(); },
    };
  }

  // Ends ssh; the object takes no request after it.
  close() {
    this.closed = true;
    const { bridge } = this;
    this.bridge = null;
    if (!bridge || bridge.gone) return;
    // An idle bridge ends with its input; one holding a connection is ended with ssh.
    if (bridge.onLine) bridge.kill(); else bridge.child.stdin.end();
    bridge.hold(false);
  }
}

module.exports = { isSshUrl, parseSshUrl, sshArgv, sshFailure, SshLink };
