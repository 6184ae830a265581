'use strict';
// The package against a server on "another machine": ssh:// addresses through a real sshd of
// the tests' own. Without sshd the tests say they were skipped; with DVMUX_REQUIRE_SSHD=1 (CI
// after install-deps) that is a failure.
const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const { spawnSync } = require('child_process');
const { startSshd, freePort } = require('./sshd');
const { until } = require('./helpers');
const dvmux = require('..');

const bin = process.env.DVMUX_BIN;
const daemon = `node-ssh-${process.pid}`;
const url = (alias = 'dvtest') => `ssh://${alias}/${daemon}`;
let host;

test.before(async () => {
  if (!bin) throw new Error('DVMUX_BIN must name the dvmux program');
  host = await startSshd(path.dirname(path.resolve(bin)));
  if (host.skip) {
    process.stderr.write(`SKIPPED: sshd cannot start: ${host.skip}\n`);
    return;
  }
  process.env.DVMUX_SSH = host.ssh;
  process.env.SSH_AUTH_SOCK = '';
});

test.after(async () => {
  if (!host || host.skip) return;
  spawnSync(bin, ['kill-server', '--daemon', url()], { env: process.env, timeout: 20000 });
  await host.stop();
});

// Skips the test, or fails it where sshd must be there.
function needSshd(t) {
  if (!host.skip) return true;
  if (process.env.DVMUX_REQUIRE_SSHD === '1') assert.fail(`sshd is required here (DVMUX_REQUIRE_SSHD=1) but: ${host.skip}`);
  t.skip(`SKIPPED: sshd cannot start: ${host.skip}`);
  return false;
}

test('a client drives a session on the other machine', async (t) => {
  if (!needSshd(t)) return;
  const client = await dvmux.connect({ daemon: url() });
  try {
    const s = await client.newSession('work');
    assert.ok((await client.sessions()).some((x) => x.name === 'work'));
    const pane = s.pane();
    await pane.waitFor({ text: 'inner$', timeout: 20 });
    await pane.sendKeys('"echo remote-$((6*7))" Enter');
    const hit = await pane.waitFor({ text: 'remote-42', timeout: 20 });
    assert.strictEqual(hit.condition, 'text');
    await pane.write('echo written-$((2+3))\n');
    await pane.waitFor({ regex: '^written-5$', timeout: 20 });
    assert.match(await pane.capture(), /remote-42\n/);
    const run = await pane.run('echo ran; (exit 3)', { timeout: 20 });
    assert.strictEqual(run.output, 'ran');
    assert.strictEqual(run.exitCode, 3);
    // Requests made at once take their turns on the one ssh connection.
    const infos = await Promise.all([pane.info(), s.windows(), client.ping()]);
    assert.strictEqual(infos[2], true);

    // A subscription holds the bridge until it is closed; the client goes on afterwards.
    const sub = pane.subscribe();
    const first = await sub.next();
    assert.strictEqual(first.value.event, 'update');
    sub.close();
    assert.strictEqual(await client.ping(), true);

    // DVMUX_DAEMON holding the address names the server as the option does.
    const saved = process.env.DVMUX_DAEMON;
    process.env.DVMUX_DAEMON = url();
    try {
      const viaEnv = await dvmux.connect();
      assert.strictEqual(await viaEnv.session('work').exists(), true);
      viaEnv.close();
    } finally {
      if (saved === undefined) delete process.env.DVMUX_DAEMON; else process.env.DVMUX_DAEMON = saved;
    }
    await s.kill();
  } finally { client.close(); }
});

test('a spawned program runs there: its data, input, resize and exit come through the bridge', async (t) => {
  if (!needSshd(t)) return;
  const p = dvmux.spawn('/bin/sh', ['-c', 'printf "h\\303\\251llo\\n"; stty size; read line; echo "got $line"; stty size; exit 7'],
    { daemon: url(), cols: 50, rows: 12 });
  let text = '';
  p.onData((d) => { text += d; });
  const exited = new Promise((r) => p.onExit(r));
  await p.ready;
  assert.ok(p.pid > 0);
  await until(() => text.includes('12 50'), 20000, 'the first size');
  p.resize(60, 15);
  p.write('typed\r');
  const e = await exited;
  assert.deepStrictEqual(e, { exitCode: 7, signal: undefined });
  assert.match(text, /^héllo\r\n12 50\r\n/);
  assert.match(text, /got typed\r\n15 60\r\n/);
  // The program's session is gone once it ended.
  const client = await dvmux.connect({ daemon: url() });
  try {
    await until(async () => !(await client.session(p.session).exists()), 20000, 'the session killed');
  } finally { client.close(); }
});

test('failures say what went wrong', async (t) => {
  if (!needSshd(t)) return;
  const cases = [
    ['no dvmux on the PATH', url('dvbare'), /dvmux was not found on dvbare/],
    ['a key the host refuses', url('dvwrong'), /authentication refused by dvwrong/],
    ['nothing listening', `ssh://127.0.0.1:${await freePort()}/x`, /127\.0\.0\.1 is unreachable/],
  ];
  for (const [name, address, says] of cases) {
    const client = await dvmux.connect({ daemon: address });
    await assert.rejects(client.sessions(), (e) => e instanceof dvmux.DvmuxError && says.test(e.message), name);
    client.close();
  }
  await assert.rejects(dvmux.connect({ daemon: 'ssh://-oProxyCommand=x/y' }), /names no usable host/);
  await assert.rejects(dvmux.connect({ daemon: 'ssh://host:22x' }), /port that is not a number/);
  const p = dvmux.spawn('/bin/true', [], { daemon: url('dvbare') });
  await assert.rejects(p.ready, /dvmux was not found on dvbare/);
});
