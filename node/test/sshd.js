'use strict';
// A real sshd of the tests' own on 127.0.0.1: its own host key, authorized keys and config, a
// client config in the tests' directory, nothing of the system's. The hosts: dvtest (dvmux on
// the PATH), dvbare (a key whose forced command drops dvmux from the PATH), dvwrong (a key the
// host refuses).
const fs = require('fs');
const os = require('os');
const net = require('net');
const path = require('path');
const { spawn, spawnSync } = require('child_process');

const SSHD = '/usr/sbin/sshd';

function freePort() {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => { const { port } = srv.address(); srv.close(() => resolve(port)); });
  });
}

function makeKey(file) {
  return spawnSync('/usr/bin/ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', file]).status === 0;
}

// Resolves with { dir, ssh, stop() }, or { skip: reason } when sshd cannot start here.
async function startSshd(programDir) {
  if (!fs.existsSync(SSHD)) return { skip: `no sshd at ${SSHD} (scripts/install-deps installs openssh-server)` };
  if (process.getuid() === 0 && !fs.existsSync('/run/sshd')) return { skip: 'sshd run by root needs /run/sshd (scripts/install-deps makes it)' };
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dvmux-node-ssh-'));
  const file = (name) => path.join(dir, name);
  for (const key of ['host_key', 'key', 'bare_key', 'wrong_key']) {
    if (!makeKey(file(key))) return { skip: 'ssh-keygen failed' };
  }
  const read = (name) => fs.readFileSync(file(name), 'utf8');
  fs.writeFileSync(file('authorized_keys'), read('key.pub') +
    `restrict,command="PATH=/usr/bin:/bin; eval \\"$SSH_ORIGINAL_COMMAND\\"" ${read('bare_key.pub')}`);
  fs.writeFileSync(file('.bashrc'), "PS1='inner$ '\n");
  const login = process.env.USER || os.userInfo().username;
  for (let attempt = 0; attempt < 5; ++attempt) {
    const port = await freePort();
    // SHLVL=1 keeps bash from reading the account's ~/.bashrc for ssh commands.
    fs.writeFileSync(file('sshd_config'), [
      `Port ${port}`, 'ListenAddress 127.0.0.1', `HostKey ${file('host_key')}`,
      `AuthorizedKeysFile ${file('authorized_keys')}`, `PidFile ${file('sshd.pid')}`, 'UsePAM no',
      'StrictModes no', 'PasswordAuthentication no', 'KbdInteractiveAuthentication no',
      'PubkeyAuthentication yes', 'PermitRootLogin prohibit-password', 'LogLevel ERROR',
      `SetEnv PATH=${programDir}:/usr/bin:/bin SHLVL=1 SHELL=/bin/bash HOME=${dir} HISTFILE=/dev/null`, '',
    ].join('\n'));
    fs.writeFileSync(file('ssh_config'), [['dvtest', 'key'], ['dvbare', 'bare_key'], ['dvwrong', 'wrong_key']]
      .map(([alias, key]) => [`Host ${alias}`, '  HostName 127.0.0.1', `  Port ${port}`, `  User ${login}`,
        `  IdentityFile ${file(key)}`, '  IdentitiesOnly yes', '  IdentityAgent none',
        `  UserKnownHostsFile ${file('known_hosts')}`, '  GlobalKnownHostsFile /dev/null',
        '  StrictHostKeyChecking yes', '  LogLevel ERROR', ''].join('\n')).join(''));
    fs.writeFileSync(file('known_hosts'), `[127.0.0.1]:${port} ${read('host_key.pub')}`);
    const errFd = fs.openSync(file('sshd.err'), 'w');
    const child = spawn(SSHD, ['-D', '-e', '-f', file('sshd_config')], { stdio: ['ignore', 'ignore', errFd] });
    fs.closeSync(errFd);
    let exited = false;
    child.on('exit', () => { exited = true; });
    const ssh = `ssh -F ${file('ssh_config')}`;
    const deadline = Date.now() + 10000;
    while (!exited && Date.now() < deadline) {
      const probe = spawnSync('/usr/bin/ssh', ['-F', file('ssh_config'), '-T', '-o', 'BatchMode=yes', 'dvtest', 'true'], { timeout: 10000 });
      if (probe.status === 0) {
        return {
          dir, ssh, port,
          async stop() {
            if (child.exitCode === null) {
              child.kill('SIGTERM');
              await new Promise((r) => child.once('exit', r));
            }
            fs.rmSync(dir, { recursive: true, force: true });
          },
        };
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    if (!exited) {
      child.kill('SIGTERM');
      await new Promise((r) => child.once('exit', r));
    }
  }
  const why = fs.readFileSync(file('sshd.err'), 'utf8').trim();
  fs.rmSync(dir, { recursive: true, force: true });
  return { skip: `sshd did not start: ${why}` };
}

module.exports = { startSshd, freePort };
