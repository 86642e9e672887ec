// A real sshd on 127.0.0.1 for the journeys over SSH: generated keys, a free
// port, the current user let in by key only, with a HOME of its own on the
// remote side. The client side lives in the sandbox: its ~/.ssh/config names
// the hosts (the program lists them from there), and an `ssh` first on PATH
// points the real client at that file, since OpenSSH ignores $HOME.
import { execFileSync, spawn } from 'node:child_process';
import { appendFileSync, mkdirSync, readFileSync, readdirSync, writeFileSync, existsSync } from 'node:fs';
import { connect } from 'node:net';
import { userInfo } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { WAIT_MS, scaled } from './wait.mjs';
import { freePort } from './program.mjs';

const accepts = (port) =>
  new Promise((resolve) => {
    const s = connect(port, '127.0.0.1');
    s.once('connect', () => {
      s.destroy();
      resolve(true);
    });
    s.once('error', () => resolve(false));
  });

const quote = (s) => `'${s.replaceAll("'", "'\\''")}'`;

/** How long ssh may take to reach the host and greet it, in seconds: a loaded machine answers late. */
const CONNECT_S = Math.ceil(scaled(5000) / 1000);

function realSsh() {
  for (const dir of (process.env.PATH ?? '/usr/bin:/bin').split(':')) {
    const p = join(dir, 'ssh');
    if (existsSync(p)) return p;
  }
  throw new Error('ssh is not installed');
}

export class TestSshd {
  /** Starts the server and writes the client configuration into `sandbox`. */
  static async start(sandbox) {
    const d = new TestSshd();
    d.sandbox = sandbox;
    d.dir = join(sandbox.root, 'sshd');
    d.home = join(d.dir, 'home');
    mkdirSync(d.home, { recursive: true });
    mkdirSync('/run/sshd', { recursive: true });
    for (const key of ['host_key', 'user_key']) {
      execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'corvalent-e2e', '-f', join(d.dir, key)]);
    }
    writeFileSync(join(d.dir, 'authorized_keys'), `environment="HOME=${d.home}" ${readFileSync(join(d.dir, 'user_key.pub'), 'utf8')}`);
    d.user = userInfo().username;
    const log = join(d.dir, 'sshd.log');
    for (let attempt = 0; attempt < 5 && !d.child; attempt++) {
      d.port = await freePort();
      writeFileSync(
        join(d.dir, 'sshd_config'),
        [
          `Port ${d.port}`,
          'ListenAddress 127.0.0.1',
          `HostKey ${join(d.dir, 'host_key')}`,
          `PidFile ${join(d.dir, 'sshd.pid')}`,
          `AuthorizedKeysFile ${join(d.dir, 'authorized_keys')}`,
          `AllowUsers ${d.user}`,
          'PermitRootLogin prohibit-password',
          'PubkeyAuthentication yes',
          'PasswordAuthentication no',
          'KbdInteractiveAuthentication no',
          'UsePAM no',
          'StrictModes no',
          'PermitUserEnvironment yes',
          'PrintMotd no',
          'X11Forwarding no',
          'AllowTcpForwarding no',
          'AllowAgentForwarding no',
          'LogLevel ERROR',
          '',
        ].join('\n'),
      );
      const child = spawn('/usr/sbin/sshd', ['-D', '-f', join(d.dir, 'sshd_config'), '-E', log], { stdio: 'ignore' });
      let exited = false;
      child.once('exit', () => (exited = true));
      const end = Date.now() + scaled(WAIT_MS);
      while (!exited && Date.now() < end) {
        if (await accepts(d.port)) {
          d.child = child;
          break;
        }
        await sleep(25);
      }
      if (!d.child && !exited) child.kill();
    }
    if (!d.child) throw new Error(`sshd did not start: ${existsSync(log) ? readFileSync(log, 'utf8') : ''}`);
    d.config = join(sandbox.home, '.ssh', 'config');
    d.addHost(TestSshd.HOST);
    // Logs the remote command of every run, then hands over to the real client.
    sandbox.script(
      'ssh',
      `#!/bin/sh\nfor last; do :; done\nprintf '%s\\n' "$last" >> ${quote(join(d.dir, 'ssh_calls'))}\nexec ${quote(realSsh())} -F ${quote(d.config)} "$@"\n`,
    );
    return d;
  }

  /** Adds a host block to the client configuration; `port` defaults to the server's (give a closed one to fail). */
  addHost(alias, { port = this.port } = {}) {
    appendFileSync(
      this.config,
      [
        `Host ${alias}`,
        '  HostName 127.0.0.1',
        `  Port ${port}`,
        `  User ${this.user}`,
        `  IdentityFile ${join(this.dir, 'user_key')}`,
        '  IdentitiesOnly yes',
        '  IdentityAgent none',
        `  UserKnownHostsFile ${join(this.dir, 'known_hosts')}`,
        '  GlobalKnownHostsFile /dev/null',
        '  StrictHostKeyChecking no',
        `  ConnectTimeout ${CONNECT_S}`,
        '',
      ].join('\n'),
    );
  }

  /** Runs git on the remote side (its HOME, as over ssh) in `cwd`. */
  git(cwd, args) {
    return this.sandbox.git(cwd, args, { env: { HOME: this.home } });
  }

  /** A repository on branch main in the remote HOME with an identity of its own. */
  repo(name) {
    const path = join(this.home, name);
    mkdirSync(path, { recursive: true });
    this.git(path, ['init', '-q', '-b', 'main']);
    this.git(path, ['config', 'user.name', 'Remote User']);
    this.git(path, ['config', 'user.email', 'remote@example.com']);
    return path;
  }

  /** The remote command line of every `ssh` run so far. */
  calls() {
    const f = join(this.dir, 'ssh_calls');
    return existsSync(f) ? readFileSync(f, 'utf8').split('\n').filter(Boolean) : [];
  }

  /**
   * Cuts the host off as a crash would: the server, every connection's sshd
   * and the agents they run are killed (by pid, descendants of the server
   * only); git runs the agent started in sessions of their own go on.
   */
  async cut() {
    const kids = new Map();
    for (const name of readdirSync('/proc')) {
      if (!/^\d+$/.test(name)) continue;
      try {
        const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
        const close = stat.lastIndexOf(')');
        const comm = stat.slice(stat.indexOf('(') + 1, close);
        const ppid = Number(stat.slice(close + 2).split(' ')[1]);
        if (!kids.has(ppid)) kids.set(ppid, []);
        kids.get(ppid).push({ pid: Number(name), comm });
      } catch {
        // The process ended meanwhile.
      }
    }
    const doomed = [];
    const walk = (pid) => {
      for (const k of kids.get(pid) ?? []) {
        if (/^sshd|^vand-agent/.test(k.comm)) doomed.push(k.pid);
        walk(k.pid);
      }
    };
    walk(this.child.pid);
    await this.stop();
    for (const pid of doomed) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // Already gone with the server.
      }
    }
  }

  /** Starts the server again on the same port after `stop` or `cut`. */
  async restart() {
    const log = join(this.dir, 'sshd.log');
    const child = spawn('/usr/sbin/sshd', ['-D', '-f', join(this.dir, 'sshd_config'), '-E', log], { stdio: 'ignore' });
    let exited = false;
    child.once('exit', () => (exited = true));
    const end = Date.now() + scaled(WAIT_MS);
    while (!exited && Date.now() < end) {
      if (await accepts(this.port)) {
        this.child = child;
        return;
      }
      await sleep(25);
    }
    if (!exited) child.kill();
    throw new Error(`sshd did not start again: ${existsSync(log) ? readFileSync(log, 'utf8') : ''}`);
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null) return;
    const gone = new Promise((r) => this.child.once('exit', r));
    this.child.kill();
    await gone;
  }
}

/** The alias the server is reachable under. */
TestSshd.HOST = 'e2e';

/**
 * Writes a host block for `alias` into the sandbox's ~/.ssh/config (and the
 * `ssh` wrapper that reads it) without a server: a closed port on 127.0.0.1.
 */
export async function unreachableHost(sandbox, alias) {
  const port = await freePort();
  const config = join(sandbox.home, '.ssh', 'config');
  appendFileSync(config, `Host ${alias}\n  HostName 127.0.0.1\n  Port ${port}\n  ConnectTimeout ${CONNECT_S}\n  BatchMode yes\n`);
  if (!existsSync(join(sandbox.bin, 'ssh'))) {
    sandbox.script('ssh', `#!/bin/sh\nexec ${quote(realSsh())} -F ${quote(config)} "$@"\n`);
  }
  return port;
}
