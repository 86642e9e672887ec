// One journey: a fresh sandbox and display, the program launched and
// relaunched in them, and on failure a screenshot and the console log saved
// next to the test's output.
import { test } from 'node:test';
import { mkdirSync, writeFileSync, copyFileSync, existsSync } from 'node:fs';
import { basename, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Sandbox } from './fixtures.mjs';
import { Display, Program } from './program.mjs';
import { TestSshd } from './sshd.mjs';
import { scaled } from './wait.mjs';

/** Where a test file's artefacts go: CORVALENT_E2E_OUT, else tests/e2e/out/<file>/. */
function outDir(file) {
  const dir =
    process.env.CORVALENT_E2E_OUT ??
    join(fileURLToPath(new URL('../out/', import.meta.url)), basename(file).replace(/\.test\.mjs$/, ''));
  mkdirSync(dir, { recursive: true });
  return dir;
}

/** `promise`, or a failure naming `what` once the driver has not answered it in 10 s (scaled). */
function bounded(promise, what) {
  let timer;
  const limit = scaled(10000);
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`the driver gave no answer to ${what} in ${limit} ms`)), limit);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

const slug = (s) => s.replace(/[^A-Za-z0-9]+/g, '-').replace(/^-|-$/g, '').slice(0, 80);

export class Journey {
  constructor(name, file) {
    this.name = name;
    this.out = outDir(file);
    this.sandbox = new Sandbox();
    this.logDir = this.sandbox.root;
    this.driverLog = join(this.logDir, 'driver.log');
    this.app = null;
    this.runs = 0;
    this.console = [];
  }

  async start() {
    this.display = await Display.start({ logDir: this.logDir });
  }

  /** Starts the test sshd (once) with the sandbox's ~/.ssh/config naming it `TestSshd.HOST`. */
  async sshd() {
    this.server ??= await TestSshd.start(this.sandbox);
    return this.server;
  }

  /** Shortcut for the sandbox's repository builder. */
  repo(name, opts) {
    return this.sandbox.repo(name, opts);
  }

  /**
   * Starts the program (ending a running one first) with extra launch
   * arguments and environment; resolves once its page has booted.
   */
  async launch({ args = [], env = {}, boot = true, binary } = {}) {
    if (this.app) await this.stop();
    this.runs += 1;
    this.app = await Program.launch({
      display: this.display,
      env: { ...this.sandbox.env, ...env },
      args,
      logDir: this.logDir,
      log: this.driverLog,
      binary,
    });
    if (boot) await this.app.ready();
    return this.app;
  }

  /** Closes the program as a user would, then starts it again. */
  async restart(opts) {
    if (this.app) {
      await this.app.close();
      this.keepConsole();
      this.app = null;
    }
    return this.launch(opts);
  }

  keepConsole() {
    if (!this.app) return;
    this.console.push(`--- run ${this.runs} ---`, ...this.app.console);
    this.app.console = [];
  }

  async stop() {
    if (!this.app) return;
    await this.app.stop();
    this.keepConsole();
    this.app = null;
  }

  /**
   * Saves what shows what went wrong: the whole screen, the console, the
   * page, the driver's log. The screen and the console come first: after a
   * failed page screenshot WebKitWebDriver may answer nothing more. Each call
   * to the driver has a bound, so that a driver that stops answering leaves
   * the failure to be reported (and the journey run again) at once.
   */
  async saveArtefacts(error) {
    const base = join(this.out, slug(this.name));
    const saved = [];
    try {
      this.display.run('import', ['-window', 'root', `${base}.screen.png`], { stdio: 'ignore' });
      saved.push(`${base}.screen.png`);
    } catch {
      // No screen to take.
    }
    if (this.app?.wd) {
      try {
        await bounded(this.app.eval(() => 0), 'collecting the console');
      } catch {
        // The console lines already collected are kept.
      }
      try {
        writeFileSync(`${base}.png`, await bounded(this.app.wd.takeScreenshot(), 'the page screenshot'), 'base64');
        saved.push(`${base}.png`);
      } catch (e) {
        saved.push(`(no page screenshot: ${e.message})`);
      }
    }
    this.keepConsole();
    writeFileSync(`${base}.console.log`, `${this.console.join('\n')}\n\n${error?.stack ?? error}\n`);
    saved.push(`${base}.console.log`);
    if (existsSync(this.driverLog)) {
      copyFileSync(this.driverLog, `${base}.driver.log`);
      saved.push(`${base}.driver.log`);
    }
    return saved;
  }

  async end(failed) {
    await this.stop().catch(() => {});
    await this.display?.stop().catch(() => {});
    await this.server?.stop().catch(() => {});
    if (!failed || !process.env.CORVALENT_E2E_KEEP) this.sandbox.remove();
  }
}

/**
 * Declares a test that runs `body(journey)` on fresh fixtures. `file` is the
 * test file's import.meta.url (its artefacts folder is named after it).
 * `timeout` only catches a hang; it is scaled to the machine like every wait.
 */
export function journey(name, file, body, { timeout = 180000 } = {}) {
  const path = fileURLToPath(file);
  test(name, { timeout: scaled(timeout) }, async (t) => {
    const j = new Journey(name, path);
    j.t = t;
    let failed = true;
    try {
      await j.start();
      await body(j);
      failed = false;
    } catch (e) {
      const saved = await j.saveArtefacts(e).catch((x) => [`(saving artefacts failed: ${x.message})`]);
      t.diagnostic(`artefacts: ${saved.join(', ')}`);
      process.stderr.write(`artefacts of "${name}":\n  ${saved.join('\n  ')}\n`);
      throw e;
    } finally {
      await j.end(failed);
    }
  });
}
