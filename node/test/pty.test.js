'use strict';
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('crypto');
const { startServer } = require('./helpers');
const pty = require('..');

let server;
test.before(async () => { server = await startServer(); });
test.after(async () => { await server.stop(); });

function collect(p) {
  const out = { text: '', exit: null };
  out.exited = new Promise((resolve) => p.onExit((e) => { out.exit = e; resolve(e); }));
  p.onData((d) => { out.text += d; });
  return out;
}

test('output reaches onData whole and in order, decoded across chunks', async () => {
  const p = pty.spawn('/bin/sh', ['-c', 'printf "h\\303\\251llo w\\342\\202\\254rld\\n"; exit 3'], { cols: 40, rows: 10 });
  const out = collect(p);
  const e = await out.exited;
  assert.strictEqual(out.text, 'héllo w€rld\r\n');
  assert.deepStrictEqual(e, { exitCode: 3, signal: undefined });
  assert.ok(p.pid > 0);
});

test('20 MB of output come complete and in order as Buffers', async () => {
  const size = 20 * 1024 * 1024;
  // Lines of a counter: any lost, doubled or reordered byte breaks the sequence.
  const p = pty.spawn('/bin/sh', ['-c', `stty raw -echo; seq 1 10000000 | head -c ${size}`], { encoding: null });
  const hash = crypto.createHash('sha256');
  let got = 0;
  p.onData((b) => { assert.ok(Buffer.isBuffer(b)); hash.update(b); got += b.length; });
  const exited = new Promise((r) => p.onExit(r));
  // Pausing for a while must lose nothing: the program waits meanwhile.
  await new Promise((r) => setTimeout(r, 50));
  p.pause();
  await new Promise((r) => setTimeout(r, 300));
  p.resume();
  const e = await exited;
  assert.strictEqual(e.exitCode, 0);
  assert.strictEqual(got, size);
  const expect = crypto.createHash('sha256');
  const { execFileSync } = require('child_process');
  expect.update(execFileSync('/bin/sh', ['-c', `seq 1 10000000 | head -c ${size}`], { maxBuffer: 64 << 20 }));
  assert.strictEqual(hash.digest('hex'), expect.digest('hex'));
});

test('exit codes and signals', async () => {
  const cases = [
    { args: ['-c', 'exit 0'], want: { exitCode: 0, signal: undefined } },
    { args: ['-c', 'exit 42'], want: { exitCode: 42, signal: undefined } },
    { args: ['-c', 'kill -TERM $$'], want: { exitCode: 0, signal: 15 } },
  ];
  for (const c of cases) {
    const p = pty.spawn('/bin/sh', c.args);
    assert.deepStrictEqual(await new Promise((r) => p.onExit(r)), c.want, c.args.join(' '));
  }
});

test('kill sends the signal (SIGHUP by default)', async () => {
  for (const [sig, num] of [[undefined, 1], ['SIGKILL', 9], ['SIGINT', 2]]) {
    const p = pty.spawn('sleep', ['30']);
    await p.ready;
    const exited = new Promise((r) => p.onExit(r));
    p.kill(sig);
    const e = await exited;
    assert.strictEqual(e.signal, num, String(sig));
  }
});

test('write is binary-safe and resize is seen by stty size', async () => {
  const p = pty.spawn('/bin/sh', ['-c', 'stty raw -echo; od -An -tx1 -N4; stty size; read x; stty size'], { cols: 50, rows: 12 });
  const out = collect(p);
  p.write(Buffer.from([0x00, 0xff, 0x1b, 0x0a]));
  const { until } = require('./helpers');
  await until(() => out.text.includes('12 50'), 10000, 'first stty size');
  assert.match(out.text, /00 ff 1b 0a/);
  p.resize(100, 30);
  assert.strictEqual(p.cols, 100);
  p.write('\n');  // raw mode: a line feed ends read's line
  await out.exited;
  assert.match(out.text, /30 100/);
});

test('cwd, env and the terminal name reach the program', async () => {
  const p = pty.spawn('/bin/sh', ['-c', 'echo "$PWD:$FOO:$TERM"'], { cwd: '/usr', env: { FOO: 'bar' }, name: 'xterm-color' });
  const out = collect(p);
  await out.exited;
  assert.match(out.text, /\/usr:bar:xterm-color/);
});

test('a listener disposed of hears nothing more', async () => {
  const p = pty.spawn('/bin/sh', ['-c', 'echo one; read x; echo two']);
  let heard = '';
  const d = p.onData((s) => { heard += s; });
  const out = collect(p);
  const { until } = require('./helpers');
  await until(() => out.text.includes('one'), 10000, 'one');
  d.dispose();
  p.write('\n');
  await out.exited;
  assert.ok(out.text.includes('two'));
  assert.ok(!heard.includes('two'));
});
