// Scripted repositories for the journeys: real git, fixed dates, an isolated
// environment, and local bare remotes.
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, writeFileSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

/** The first scripted commit's date; each later one is an hour on. */
export const EPOCH = Date.UTC(2024, 0, 15, 9, 0, 0) / 1000;

export const AUTHOR = { name: 'Erin Tester', email: 'erin@example.com' };

/**
 * The folders a journey runs in: a temporary HOME (with a git identity and an
 * empty ~/.ssh), XDG_DATA_HOME, XDG_RUNTIME_DIR, a stub terminal, and `work/`
 * for repositories. `env` is what git, the driver and the program get.
 */
export class Sandbox {
  constructor(prefix = 'corvalent-e2e-') {
    this.root = mkdtempSync(join(tmpdir(), prefix));
    this.home = join(this.root, 'home');
    this.work = join(this.root, 'work');
    this.bin = join(this.root, 'bin');
    const data = join(this.root, 'data');
    const config = join(this.root, 'config');
    const cache = join(this.root, 'cache');
    const run = join(this.root, 'run');
    for (const d of [this.home, this.work, this.bin, data, config, cache, join(this.home, '.ssh')]) mkdirSync(d, { recursive: true });
    chmodSync(join(this.home, '.ssh'), 0o700);
    mkdirSync(run, { mode: 0o700 });
    this.terminalLog = join(this.root, 'terminal.log');
    // The terminal the program would open: records its arguments and ends.
    this.script('terminal', `#!/bin/sh\nprintf '%s\\n' "$*" >> '${this.terminalLog}'\n`);
    // The program adds the login shell's PATH entries after its own: bin/ stays first either way.
    writeFileSync(join(this.home, '.profile'), `PATH='${this.bin}':"$PATH"\nexport PATH\n`);
    writeFileSync(join(this.home, '.gitconfig'), `[user]\n\tname = ${AUTHOR.name}\n\temail = ${AUTHOR.email}\n[init]\n\tdefaultBranch = main\n`);
    // A sanitizer build's options come through, so that journeys can drive one.
    const keep = ['PATH', 'LANG', 'LC_ALL', 'TZ', 'TERM', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'TSAN_OPTIONS'];
    this.env = Object.fromEntries(keep.filter((k) => process.env[k] !== undefined).map((k) => [k, process.env[k]]));
    Object.assign(this.env, {
      PATH: `${this.bin}:${process.env.PATH ?? '/usr/bin:/bin'}`,
      HOME: this.home,
      XDG_DATA_HOME: data,
      XDG_CONFIG_HOME: config,
      XDG_CACHE_HOME: cache,
      XDG_RUNTIME_DIR: run,
      GIT_CONFIG_NOSYSTEM: '1',
      CORVALENT_TERMINAL: join(this.bin, 'terminal'),
      SHELL: '/bin/sh',
      TZ: 'UTC',
      NO_AT_BRIDGE: '1',
    });
    this.dates = 0;
  }

  /** Writes an executable into the sandbox's bin/ (first on PATH). */
  script(name, text) {
    const path = join(this.bin, name);
    writeFileSync(path, text);
    chmodSync(path, 0o755);
    return path;
  }

  /** The next fixed date, as git takes it. */
  nextDate() {
    return `@${EPOCH + 3600 * this.dates++} +0000`;
  }

  /** Runs git in `cwd` with the sandbox's environment; returns its output without the last newline. */
  git(cwd, args, { env = {}, input } = {}) {
    return execFileSync('git', args, {
      cwd,
      env: { ...this.env, ...env },
      input,
      encoding: 'utf8',
      stdio: ['pipe', 'pipe', 'pipe'],
      maxBuffer: 64 << 20,
    }).replace(/\n$/, '');
  }

  /** A new repository at work/<name> on branch main. */
  repo(name, { branch = 'main' } = {}) {
    const path = join(this.work, name);
    mkdirSync(path, { recursive: true });
    this.git(path, ['init', '-q', '-b', branch]);
    return new Repo(this, path);
  }

  /** A bare repository at work/<name>. */
  bare(name) {
    const path = join(this.work, name);
    this.git(this.work, ['init', '-q', '--bare', '-b', 'main', path]);
    return path;
  }

  /** A clone of `from` at work/<name>. */
  clone(from, name) {
    const path = join(this.work, name);
    this.git(this.work, ['clone', '-q', from, path]);
    return new Repo(this, path);
  }

  remove() {
    // Web processes may still be writing their caches for a moment.
    rmSync(this.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

export class Repo {
  constructor(sandbox, path) {
    this.sandbox = sandbox;
    this.path = path;
  }

  git(...args) {
    return this.sandbox.git(this.path, args);
  }

  /** Writes files (path → text; null deletes) relative to the work tree. */
  write(files) {
    for (const [rel, text] of Object.entries(files)) {
      const path = join(this.path, rel);
      if (text === null) {
        rmSync(path, { force: true });
        continue;
      }
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, text);
    }
    return this;
  }

  read(rel) {
    return readFileSync(join(this.path, rel), 'utf8');
  }

  exists(rel) {
    return existsSync(join(this.path, rel));
  }

  /**
   * Writes `files` (if any), stages everything and commits at the next fixed
   * date; returns the new commit's oid. `author` is {name, email}.
   */
  commit(message, files = null, { author = AUTHOR, date } = {}) {
    if (files) this.write(files);
    this.git('add', '-A');
    const when = date ?? this.sandbox.nextDate();
    this.sandbox.git(this.path, ['commit', '-q', '--allow-empty', '-m', message], {
      env: {
        GIT_AUTHOR_NAME: author.name,
        GIT_AUTHOR_EMAIL: author.email,
        GIT_AUTHOR_DATE: when,
        GIT_COMMITTER_NAME: author.name,
        GIT_COMMITTER_EMAIL: author.email,
        GIT_COMMITTER_DATE: when,
      },
    });
    return this.head();
  }

  /** Merges `branch` into the current branch with a merge commit at the next fixed date. */
  merge(branch, message = `Merge ${branch}`) {
    const when = this.sandbox.nextDate();
    this.sandbox.git(this.path, ['merge', '-q', '--no-ff', '--no-edit', '-m', message, branch], {
      env: { GIT_AUTHOR_DATE: when, GIT_COMMITTER_DATE: when },
    });
    return this.head();
  }

  /**
   * Many commits at once through fast-import (a straight line on the current
   * branch, one file changed each time); `message(i)` names the i-th.
   */
  importLine(count, message = (i) => `Change ${i + 1}`, { author = AUTHOR, file = 'log.txt' } = {}) {
    let parent = null;
    try {
      parent = this.git('rev-parse', '--verify', '-q', 'HEAD');
    } catch {
      // No commit yet: the first one is a root.
    }
    const ref = this.git('symbolic-ref', 'HEAD');
    let stream = '';
    for (let i = 0; i < count; i++) {
      const when = EPOCH + 3600 * this.sandbox.dates++;
      const msg = Buffer.from(message(i));
      const body = `${i}\n`;
      stream += `commit ${ref}\nmark :${i + 1}\n`;
      stream += `author ${author.name} <${author.email}> ${when} +0000\ncommitter ${author.name} <${author.email}> ${when} +0000\n`;
      stream += `data ${msg.length}\n${msg}\n`;
      stream += i === 0 ? (parent ? `from ${parent}\n` : '') : `from :${i}\n`;
      stream += `M 100644 inline ${file}\ndata ${Buffer.byteLength(body)}\n${body}\n`;
    }
    this.sandbox.git(this.path, ['fast-import', '--quiet'], { input: stream });
    this.git('reset', '-q', '--hard');
    return this.head();
  }

  head() {
    return this.git('rev-parse', 'HEAD');
  }

  /** Adds `url` as remote `name` and pushes every branch to it with upstreams set. */
  publish(url, name = 'origin') {
    this.git('remote', 'add', name, url);
    this.git('push', '-q', '-u', name, '--all');
    return this;
  }
}
