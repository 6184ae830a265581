'use strict';
// dvmux's object model over the control protocol: a client holds sessions, a session windows,
// a window panes. Every call is one request on its own connection and returns a Promise.
const { socketPath, SocketTransport, openTransport } = require('./transport');
const { DvmuxError, DvmuxTimeout } = require('./errors');

const ms = (seconds) => (seconds === undefined ? undefined : Math.round(seconds * 1000));
// Drops members left undefined, so the daemon applies its defaults.
const fields = (obj) => Object.fromEntries(Object.entries(obj).filter(([, v]) => v !== undefined && v !== null));

class Client {
  // path: the daemon's socket, or the ssh:// address of a transport given.
  constructor(path, transport = new SocketTransport(path)) { this.path = path; this.transport = transport; }

  // Sends one request; the reply, or DvmuxError for an error reply. waitMs is how long the
  // daemon may take on purpose (a wait or a run).
  async request(cmd, members = {}, waitMs = 0) {
    const reply = await this.transport.exchange({ cmd, ...fields(members) }, 10000 + waitMs);
    if (reply.status !== 'ok') throw new DvmuxError(`${cmd}: ${reply.error || 'failed'}`, reply);
    return reply;
  }

  // Ends what the client holds (the ssh process of an ssh:// address); no request after it.
  close() { this.transport.close(); }

  async ping() { return (await this.request('ping')).data === 'pong'; }
  async sessions() { return (await this.request('list-sessions')).data.map((s) => Object.assign(new Session(this, s.name), { info: s })); }
  session(name) { return new Session(this, name); }

  // Creates a session (kept when it exists): argv runs a program without a shell.
  async newSession(name, { cols, rows, cwd, env, argv, emulation = 'xterm', shellIntegration } = {}) {
    const reply = await this.request('new-session', {
      session: name, cols, rows, start_dir: cwd, env, argv, emulation,
      shell_integration: shellIntegration === undefined ? undefined : (shellIntegration ? 1 : 0),
    });
    return new Session(this, reply.name || name);
  }
}

class Session {
  constructor(client, name) { this.client = client; this.name = name; }
  request(cmd, members = {}, waitMs = 0) { return this.client.request(cmd, { session: this.name, ...members }, waitMs); }
  async exists() { return (await this.client.transport.exchange({ cmd: 'has-session', session: this.name }, 10000)).exists === true; }
  kill() { return this.request('kill-session'); }
  setSize(cols, rows) { return this.request('set-size', { cols, rows }); }
  async windows() { return (await this.request('list-windows')).data.map((w) => Object.assign(new Window(this, w.index), { info: w })); }
  window(index = -1) { return new Window(this, index); }
  async newWindow({ name, command, argv, cwd, env, select } = {}) {
    const reply = await this.request('new-window', {
      name, subcmd: command, argv, start_dir: cwd, env, select: select === undefined ? undefined : (select ? 1 : 0),
    });
    return new Window(this, reply.index);
  }
  // The active pane of the active window (followed as the focus moves).
  pane(id = -1, window = -1) { return new Pane(this, window, id); }
  subscribe(options) { return this.pane().subscribe(options); }
}

class Window {
  constructor(session, index) { this.session = session; this.index = index; }
  async panes() { return (await this.session.request('list-panes', { window: this.index })).data.map((p) => Object.assign(new Pane(this.session, p.window, p.id), { info: p })); }
  pane(id = -1) { return new Pane(this.session, this.index, id); }
  select() { return this.session.request('select-window', { index: this.index }); }
  kill() { return this.session.request('kill-window', { window: this.index }); }
  async split({ horizontal, command, argv, cwd, env } = {}) {
    if (this.index >= 0) await this.select();
    const reply = await this.session.request('split-pane', { horizontal: horizontal ? 1 : undefined, subcmd: command, argv, start_dir: cwd, env });
    return new Pane(this.session, this.index, reply.pane_id === undefined ? -1 : reply.pane_id);
  }
}

class Pane {
  constructor(session, window, id) { this.session = session; this.window = window; this.id = id; }
  request(cmd, members = {}, waitMs = 0) { return this.session.request(cmd, { window: this.window, pane_id: this.id, ...members }, waitMs); }

  // Key names and quoted texts ("\"ls\" Enter"); literal types keys as they stand.
  async sendKeys(keys, { literal } = {}) { return (await this.request('send-keys', { keys, literal: literal ? 1 : undefined, strict: 1 })).written; }
  // Any bytes: strings as UTF-8, Buffers as they are.
  async write(data) {
    const buf = Buffer.isBuffer(data) ? data : Buffer.from(String(data), 'utf8');
    return (await this.request('write', { data_b64: buf.toString('base64') })).written;
  }
  async capture({ format = 'text', start = 0, end = 0, strip = true, join = false } = {}) {
    if (format === 'text' && !join) return (await this.request('capture-pane', { strip_ws: strip ? 1 : 0, start_line: start, end_line: end })).data;
    return (await this.request('capture', { format, start_line: start, end_line: end, join_wrapped: join ? 1 : 0, strip_ws: strip ? 1 : 0 })).data;
  }
  async info() { return (await this.request('pane-info')).data; }
  signal(signal) { return this.request('signal-pane', { signal: String(signal) }); }
  kill({ signal } = {}) { return this.request('kill-pane', { signal }); }
  respawn({ argv, cwd, env } = {}) { return this.request('respawn-pane', { argv, start_dir: cwd, env }); }
  async mouse({ action = 'click', button, x = 0, y = 0, mods } = {}) { return (await this.request('send-mouse', { action, button, x, y, mods })).written; }

  // Waits until a condition holds (text, regex, quiet seconds, exit, change past since; the
  // members patterns, after and stream go to daemons that read them). Seconds throughout;
  // DvmuxTimeout when nothing held in time.
  async waitFor({ text, regex, patterns, after, stream, quiet, exit, since, timeout = 10 } = {}) {
    const reply = await this.request('wait-for', {
      text, regex, patterns, after, stream: stream === undefined ? undefined : (stream ? 1 : 0),
      quiet_ms: ms(quiet), exit: exit ? 1 : undefined, since, timeout_ms: ms(timeout),
    }, ms(timeout));
    if (reply.condition === 'timeout') throw new DvmuxTimeout(`no condition held within ${timeout} s`, reply);
    return reply;
  }

  // Runs one command line in the pane's shell: { output, exitCode, signal, durationMs }. The
  // shell reports a command a signal ended as 128 + N, as it does exit(128 + N), so exitCode is
  // the status it reported and signal is what the daemon knows for sure (null for a shell's).
  async run(command, { timeout = 30 } = {}) {
    const reply = await this.request('run', { command, timeout_ms: ms(timeout) }, ms(timeout));
    const status = reply.exit_status;
    const code = 'exit_code' in reply ? reply.exit_code : status;
    const result = {
      output: reply.output || '',
      exitCode: code === undefined ? null : code,
      signal: reply.signal || null,
      exitStatus: status,
      durationMs: reply.duration_ms,
    };
    if (reply.timed_out) throw new DvmuxTimeout(`'${command}' did not end within ${timeout} s`, result);
    return result;
  }

  // An expecter following the pane's output from now on (await its ready before typing).
  expecter() { return new Expecter(this); }

  // The pane's pushed events as an async iterator: updates, or with raw the snapshot and
  // output events (output as Buffers in `data`). Ends when the daemon ends the subscription
  // or the loop breaks.
  subscribe({ raw, lossless, history, palette, clipboard } = {}) {
    return subscription(this.session.client, {
      cmd: 'subscribe', session: this.session.name, window: this.window, pane_id: this.id,
      raw: raw ? 1 : undefined, lossless: lossless ? 1 : undefined, history, palette: palette ? 1 : undefined, clipboard: clipboard ? 1 : undefined,
    });
  }
}

// Matches the pane's output as it comes, pexpect's way: each expect() searches from the end of
// the previous match, so no output is matched twice or skipped.
class Expecter {
  constructor(pane) {
    this.buffer = '';
    this.offset = 0;
    this.ended = false;
    this.waiters = new Set();
    this.sub = pane.subscribe({ raw: true, lossless: true });
    this.ready = (async () => {
      const first = await this.sub.next();
      return first.value;
    })();
    this.pump = this.ready.then(async () => {
      for await (const ev of this.sub) {
        if (ev.event === 'output') this.buffer += ev.data.toString('utf8');
        if (ev.event === 'exit') this.ended = true;
        for (const w of this.waiters) w();
      }
      this.ended = true;
      for (const w of this.waiters) w();
    }).catch(() => { this.ended = true; });
  }

  // Resolves with the match (a RegExp's match array, or the text) past the kept offset.
  async expect(pattern, { timeout = 10 } = {}) {
    await this.ready;
    const find = () => {
      const rest = this.buffer.slice(this.offset);
      if (typeof pattern === 'string') {
        const at = rest.indexOf(pattern);
        if (at < 0) return null;
        this.offset += at + pattern.length;
        return pattern;
      }
      const m = new RegExp(pattern.source, pattern.flags.replace('g', '')).exec(rest);
      if (!m) return null;
      this.offset += m.index + m[0].length;
      return m;
    };
    return new Promise((resolve, reject) => {
      const check = () => {
        const hit = find();
        if (hit !== null) { done(); resolve(hit); } else if (this.ended) { done(); reject(new DvmuxError(`output ended before ${pattern}`)); }
      };
      const timer = setTimeout(() => { done(); reject(new DvmuxTimeout(`${pattern} did not appear within ${timeout} s`, { output: this.buffer.slice(this.offset) })); }, timeout * 1000);
      const done = () => { clearTimeout(timer); this.waiters.delete(check); };
      this.waiters.add(check);
      check();
    });
  }

  close() { this.sub.close(); }
}

function subscription(client, request) {
  const queue = [];
  let waiting = null;
  let ended = false;
  let failure = null;
  let first = true;
  const wake = () => { if (waiting) { const w = waiting; waiting = null; w(); } };
  const stream = client.transport.stream(fields(request), {
    onLine: (msg) => {
      if (first) { first = false; if (msg.status !== 'ok') { failure = new DvmuxError(`subscribe: ${msg.error || 'failed'}`, msg); stream.close(); } wake(); return; }
      if (msg.event === 'output' && msg.data_b64 !== undefined) msg.data = Buffer.from(msg.data_b64, 'base64');
      queue.push(msg);
      wake();
    },
    onClose: (err) => {
      if (err && !failure && first) failure = err instanceof DvmuxError ? err : new DvmuxError(`no daemon answers at ${client.path}: ${err.code || err.message}`);
      ended = true;
      wake();
    },
  });
  return {
    send: (req) => stream.send(req),
    close: () => stream.close(),
    [Symbol.asyncIterator]() { return this; },
    async next() {
      for (;;) {
        if (failure) { const f = failure; failure = null; ended = true; throw f; }
        if (queue.length) return { value: queue.shift(), done: false };
        if (ended) return { value: undefined, done: true };
        await new Promise((r) => { waiting = r; });
      }
    },
    async return() { stream.close(); ended = true; return { value: undefined, done: true }; },
  };
}

// A client of the daemon named by daemon (a name, a socket path or an
// ssh://[USER@]HOST[:PORT][/NAME-OR-PATH] address; DVMUX_DAEMON, else "daemon"), starting
// `dvmux serve` (DVMUX_BIN names the program) when none answers. An ssh:// address is reached
// through one ssh process running `dvmux bridge` there, opened at the first request.
async function connect({ daemon, start = true } = {}) {
  const transport = await openTransport(daemon, { start });
  return new Client(transport.path || transport.url, transport);
}

module.exports = { connect, Client, Session, Window, Pane, Expecter, socketPath };
