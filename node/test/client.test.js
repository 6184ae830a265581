'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { startServer } = require('./helpers');
const dvmux = require('..');

let server;
let client;
test.before(async () => { server = await startServer(); client = await dvmux.connect(); });
test.after(async () => { await server.stop(); });

test('the socket path follows the daemon name, DVMUX_DAEMON and USER', () => {
  const saved = process.env.DVMUX_DAEMON;
  try {
    delete process.env.DVMUX_DAEMON;
    const user = process.env.USER || require('os').userInfo().username;
    assert.strictEqual(dvmux.socketPath(), `/tmp/dvmux-${user}-daemon.sock`);
    assert.strictEqual(dvmux.socketPath('work'), `/tmp/dvmux-${user}-work.sock`);
    assert.strictEqual(dvmux.socketPath('/x/y.sock'), '/x/y.sock');
    process.env.DVMUX_DAEMON = 'other';
    assert.strictEqual(dvmux.socketPath(), `/tmp/dvmux-${user}-other.sock`);
    assert.throws(() => dvmux.socketPath('a/b'), dvmux.DvmuxError);
  } finally { process.env.DVMUX_DAEMON = saved; }
});

test('sessions, windows and panes; keys, writes, captures and waits', async () => {
  const s = await client.newSession('objects', { argv: ['/bin/cat'], cols: 60, rows: 10 });
  assert.ok((await client.sessions()).some((x) => x.name === 'objects'));
  const pane = s.pane();
  await pane.sendKeys('"hello there" Enter');
  const hit = await pane.waitFor({ text: 'hello there', timeout: 10 });
  assert.strictEqual(hit.condition, 'text');
  await pane.write(Buffer.from('bytes\n'));
  await pane.waitFor({ regex: '^bytes$', timeout: 10 });
  assert.match(await pane.capture(), /hello there\n/);
  assert.match(await pane.capture({ format: 'html' }), /hello there/);
  const w = await s.newWindow({ argv: ['/bin/sh'] });
  assert.strictEqual((await s.windows()).length, 2);
  const lower = await w.split({ argv: ['/bin/cat'] });
  assert.strictEqual((await w.panes()).length, 2);
  assert.strictEqual((await lower.info()).running, true);
  await s.kill();
  assert.strictEqual(await s.exists(), false);
});

test('errors and timeouts are DvmuxError and DvmuxTimeout', async () => {
  await assert.rejects(client.session('nobody').pane().capture(), (e) => e instanceof dvmux.DvmuxError && /Session not found/.test(e.message));
  const s = await client.newSession('waits', { argv: ['/bin/cat'] });
  await assert.rejects(s.pane().waitFor({ text: 'never', timeout: 0.1 }), dvmux.DvmuxTimeout);
  await s.kill();
});

test('run gives the output and the exit code', async () => {
  const sh = await client.newSession('runner');
  const r = await sh.pane().run('echo one; echo two; false', { timeout: 20 });
  assert.strictEqual(r.output, 'one\ntwo');
  assert.strictEqual(r.exitCode, 1);
  // 130 from the shell may be SIGINT or exit 130: it is the code, not a guessed signal.
  const interrupted = await sh.pane().run("sh -c 'kill -INT $$'", { timeout: 20 });
  assert.deepStrictEqual([interrupted.exitStatus, interrupted.exitCode, interrupted.signal], [130, 130, null]);
  await sh.kill();
});

test('subscribe is an async iterator of the raw stream', async () => {
  const s = await client.newSession('stream', { argv: ['/bin/sh', '-c', 'read x; echo "got $x"'] });
  const sub = s.pane().subscribe({ raw: true, lossless: true });
  const seen = [];
  let text = '';
  let sent = false;
  for await (const ev of sub) {
    seen.push(ev.event);
    if (ev.event === 'snapshot' && !sent) { sent = true; await s.pane().write('abc\n'); }
    if (ev.event === 'output') text += ev.data.toString();
    if (ev.event === 'exit') break;
  }
  assert.strictEqual(seen[0], 'snapshot');
  assert.match(text, /got abc/);
  await s.kill().catch(() => {});
});

test('expect keeps the offset past each match', async () => {
  const s = await client.newSession('expect', { argv: ['/bin/sh', '-c', 'stty -echo; echo ready; exec cat'] });
  const ex = s.pane().expecter();
  await ex.ready;
  await s.pane().waitFor({ text: 'ready' });  // echo is off now: each line comes back once
  await s.pane().write('one\ntwo\none\n');
  assert.strictEqual(await ex.expect('one'), 'one');
  const m = await ex.expect(/t(w)o/);
  assert.strictEqual(m[1], 'w');
  assert.strictEqual(await ex.expect('one'), 'one');
  await assert.rejects(ex.expect('one', { timeout: 0.2 }), dvmux.DvmuxTimeout);
  ex.close();
  await s.kill();
});

test('connect starts dvmux serve when no daemon answers', async () => {
  const { execFileSync } = require('child_process');
  const socket = require('path').join(server.dir, 'started.sock');
  const c = await dvmux.connect({ daemon: socket });
  try {
    assert.strictEqual(await c.ping(), true);
    assert.strictEqual(c.path, socket);
  } finally {
    execFileSync(process.env.DVMUX_BIN, ['--daemon', socket, 'kill-server']);
  }
  await assert.rejects(dvmux.connect({ daemon: socket, start: false }).then((x) => x.ping()), dvmux.DvmuxError);
});
