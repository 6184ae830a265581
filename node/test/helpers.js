'use strict';
// A dvmux serve of the tests' own on a temporary socket; its children get their own HOME.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const { exchange } = require('../lib/transport');

async function startServer() {
  const bin = process.env.DVMUX_BIN;
  if (!bin) throw new Error('DVMUX_BIN must name the dvmux program');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dvmux-node-'));
  const home = path.join(dir, 'home');
  fs.mkdirSync(home);
  const socket = path.join(dir, 'd.sock');
  const env = { ...process.env, HOME: home, SHELL: '/bin/bash', PS1: '$ ', DVMUX_DAEMON: socket };
  delete env.PROMPT_COMMAND;
  const child = spawn(bin, ['serve', '--daemon', socket], { env, stdio: 'ignore' });
  for (let waited = 0; ; waited += 10) {
    try { if ((await exchange(socket, { cmd: 'ping' }, 1000)).data === 'pong') break; } catch { /* not yet */ }
    if (waited > 10000) throw new Error(`dvmux serve did not answer at ${socket}`);
    await new Promise((r) => setTimeout(r, 10));
  }
  process.env.DVMUX_DAEMON = socket;
  return {
    socket, home, dir,
    async stop() {
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Polls until fn() is truthy, or fails after timeoutMs.
async function until(fn, timeoutMs = 10000, what = 'condition') {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

module.exports = { startServer, until };
