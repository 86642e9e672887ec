// The real program under a virtual display: Xvfb and openbox, WebKitWebDriver
// started with the sandbox's environment (its child, the program, inherits
// it), and the WebDriver session that launches and drives the program.
import { spawn, execFileSync } from 'node:child_process';
import { appendFileSync, createWriteStream, existsSync, readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { createRequire } from 'node:module';
import { availableParallelism } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { WAIT_MS, poll, scaled, shown } from './wait.mjs';

const ui = fileURLToPath(new URL('../../../apps/desktop/ui/', import.meta.url));
const require = createRequire(join(ui, 'package.json'));
/** selenium-webdriver, from the page's own dev dependencies. */
export const webdriver = require('selenium-webdriver');
export const { By, Key, until } = webdriver;

/** The program under test: CORVALENT_E2E_PROGRAM, else the dev build's. */
export function programPath() {
  const p = process.env.CORVALENT_E2E_PROGRAM ?? fileURLToPath(new URL('../../../build/dev/apps/desktop/corvalent-desktop', import.meta.url));
  if (!existsSync(p)) throw new Error(`the program is missing at ${p}: build it first (bash scripts/test)`);
  return p;
}

/** Runs `cmd args` and resolves once `ready(output so far)` holds; the child is returned. */
function startChild(cmd, args, { env, log, ready = null, what = cmd }) {
  const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const file = log ? createWriteStream(log, { flags: 'a' }) : null;
  let out = '';
  let err = '';
  return new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      file?.write(d);
      if (!ready) return;
      out += d;
      if (ready(out)) {
        ready = null;
        resolve({ child, out });
      }
    });
    child.stderr.on('data', (d) => {
      file?.write(d);
      if (ready) err += d;
    });
    child.on('error', reject);
    child.on('exit', (code, signal) => {
      file?.end();
      if (ready) reject(new Error(`${what} exited (${code ?? signal}) before it was ready:\n${out}${err}`));
    });
    if (!ready) resolve({ child, out });
  });
}

/**
 * Whether `promise` settles within `ms` (scaled). Its timer is cleared as soon
 * as it does: a timer left behind keeps the test process alive until it fires.
 */
async function settlesWithin(promise, ms) {
  let timer;
  const late = new Promise((r) => {
    timer = setTimeout(() => r(false), scaled(ms));
  });
  try {
    return await Promise.race([promise.then(() => true), late]);
  } finally {
    clearTimeout(timer);
  }
}

async function stopChild(child, signal = 'SIGTERM', ms = 3000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((r) => child.once('exit', r));
  child.kill(signal);
  const done = await settlesWithin(gone, ms);
  if (!done) {
    child.kill('SIGKILL');
    await gone;
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

/**
 * A launcher that runs the program and writes down how it ended (its exit
 * code, or 128 + the number of the signal that ended it): the program is the
 * driver's child, which keeps that to itself. `binary` goes to `j.launch`;
 * `status()` is null while the program runs.
 */
export function exitRecorder(sandbox) {
  const file = join(sandbox.root, 'exit-status');
  const binary = sandbox.script('corvalent-exit-status', `#!/bin/sh\n'${programPath()}' "$@"\necho $? > '${file}'\n`);
  return { binary, status: () => (existsSync(file) ? readFileSync(file, 'utf8').trim() : null) };
}

/**
 * Processes that keep every core busy until `stop()`, as other work on the
 * machine would.
 */
export function spinners(count = availableParallelism()) {
  const children = Array.from({ length: count }, () => spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
  return {
    stop: () => Promise.all(children.map((c) => stopChild(c, 'SIGKILL'))),
  };
}

/** A virtual display with a window manager, so windows take focus as on a desktop. */
export class Display {
  static async start({ logDir, size = '1920x1200x24' }) {
    const d = new Display();
    const { child, out } = await startChild('Xvfb', ['-displayfd', '1', '-screen', '0', size, '-nolisten', 'tcp'], {
      env: process.env,
      ready: (o) => /^\d+\n/.test(o),
      what: 'Xvfb',
    });
    d.xvfb = child;
    d.name = `:${out.trim()}`;
    ({ child: d.wm } = await startChild('openbox', [], { env: { ...process.env, DISPLAY: d.name }, log: join(logDir, 'wm.log') }));
    return d;
  }

  /** Runs an X tool (xdotool, import) on this display. */
  run(cmd, args, opts = {}) {
    return execFileSync(cmd, args, { env: { ...process.env, DISPLAY: this.name }, encoding: 'utf8', ...opts });
  }

  async stop() {
    await stopChild(this.wm);
    await stopChild(this.xvfb);
  }
}

/** The pids of `pid`'s live children. */
function childrenOf(pid) {
  const out = [];
  for (const e of readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = readFileSync(`/proc/${e}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === pid && fields[0] !== 'Z') out.push(Number(e));
    } catch {
      // Gone meanwhile.
    }
  }
  return out;
}

const alive = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
};

// Installed before every script the tests run: keeps the page's console and
// uncaught errors, which each call hands back and empties.
const PRELUDE = `if (!window.__e2eLog) {
  window.__e2eLog = [];
  const show = (x) => { if (typeof x === 'string') return x; if (x instanceof Error) return x.stack || String(x);
    try { return JSON.stringify(x); } catch { return String(x); } };
  for (const k of ['log', 'info', 'warn', 'error', 'debug']) {
    const orig = console[k].bind(console);
    console[k] = (...a) => { window.__e2eLog.push(new Date().toISOString() + ' ' + k + ': ' + a.map(show).join(' ')); orig(...a); };
  }
  addEventListener('error', (e) => window.__e2eLog.push(new Date().toISOString() + ' uncaught: ' + e.message));
  addEventListener('unhandledrejection', (e) => window.__e2eLog.push(new Date().toISOString() + ' unhandled rejection: ' + show(e.reason)));
}`;

/** What a failed wait reports of the page: its dialogs, notifications, repository and focus. */
const PAGE_STATE = () => {
  const f = document.activeElement;
  return {
    repo: document.querySelector('.toolbar .repo-name')?.textContent ?? null,
    dialogs: [...document.querySelectorAll('[role="dialog"]')].map((d) => d.getAttribute('aria-label')),
    toasts: [...document.querySelectorAll('.toasts .toast')].map((t) => t.textContent),
    focus: f ? `${f.tagName.toLowerCase()}${f.id ? `#${f.id}` : ''}${f.getAttribute('aria-label') ? `[${f.getAttribute('aria-label')}]` : ''}` : null,
  };
};

/** What a failed `find` reports: how many elements matched the selector and their texts, and the page's dialogs and notifications. */
const SEEN_MATCHES = (c) => {
  const all = [...document.querySelectorAll(c)];
  return {
    matching: all.length,
    texts: all.slice(0, 10).map((e) => e.textContent.trim().slice(0, 100)),
    dialogs: [...document.querySelectorAll('[role="dialog"]')].map((d) => d.getAttribute('aria-label')),
    toasts: [...document.querySelectorAll('.toasts .toast')].map((t) => t.textContent),
  };
};

/**
 * One run of the program: WebKitWebDriver with the sandbox's environment and
 * a session whose capabilities carry only the program and its arguments.
 */
export class Program {
  static async launch({ display, env, args = [], logDir, log, binary = programPath() }) {
    const p = new Program();
    p.display = display;
    p.console = [];
    const port = await freePort();
    const driverEnv = { ...env, DISPLAY: display.name };
    ({ child: p.driver } = await startChild('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env: driverEnv,
      log,
    }));
    const base = `http://127.0.0.1:${port}`;
    await poll(
      async () => {
        if (p.driver.exitCode !== null || p.driver.signalCode !== null) throw new Error('WebKitWebDriver ended');
        return (await fetch(`${base}/status`)).ok;
      },
      { message: `WebKitWebDriver to answer on port ${port}`, timeout: 15000 },
    );
    const caps = new webdriver.Capabilities();
    caps.set('webkitgtk:browserOptions', { binary, args: ['--test-hooks=automation', ...args] });
    // The builder wants a browser name; the driver takes the program's own.
    caps.setBrowserName('Corvalent');
    p.driver$ = await new webdriver.Builder().usingServer(base).withCapabilities(caps).build();
    // A script of the tests may wait in the page (a promise it awaits); as long as any wait here.
    await p.driver$.manage().setTimeouts({ script: scaled(WAIT_MS) });
    p.pid = childrenOf(p.driver.pid)[0] ?? null;
    p.logDir = logDir;
    if (log) appendFileSync(log, `-- program pid ${p.pid}\n`);
    return p;
  }

  get wd() {
    return this.driver$;
  }

  /**
   * Runs `fn` (a function or a function body) in the page with `args`; a
   * returned promise is awaited. The page's console lines collected meanwhile
   * are kept in `console`.
   */
  async eval(fn, ...args) {
    const body = typeof fn === 'function' ? `return (${fn}).apply(null, arguments);` : fn;
    const script = `${PRELUDE}
      const __log = () => window.__e2eLog.splice(0);
      try {
        const v = await (async () => { ${body} }).apply(null, arguments);
        return { v, log: __log() };
      } catch (e) {
        return { err: String(e && e.stack || e), log: __log() };
      }`;
    const r = await this.wd.executeScript(`return (async function () { ${script} }).apply(null, arguments);`, ...args);
    this.console.push(...(r?.log ?? []));
    if (r && 'err' in r) throw new Error(`in the page: ${r.err}`);
    return r?.v;
  }

  /**
   * Polls `fn` in the page until it returns something truthy; returns that.
   * The bound (`timeout` ms, scaled to the machine) only catches a hang: on
   * it, fails naming `message`, how the last check failed if it threw, and what `seen`
   * (run in the page with `seenArgs`) finds there: by default the open
   * dialogs, notifications, repository and focus.
   */
  async waitFor(fn, { timeout = WAIT_MS, interval = 50, message = 'condition', args = [], seen = PAGE_STATE, seenArgs = args } = {}) {
    const limit = scaled(timeout);
    const end = Date.now() + limit;
    let failed = null;
    for (;;) {
      try {
        const got = await this.eval(fn, ...args);
        if (got) return got;
        failed = null;
      } catch (e) {
        failed = `${e.name}: ${e.message}`;
        if (!this.running()) throw new Error(`the program ended while waiting for ${message}: ${failed}`);
      }
      if (Date.now() > end) {
        let state;
        try {
          state = await this.eval(seen, ...seenArgs);
        } catch (e) {
          state = `(the page could not be read: ${e.name}: ${e.message})`;
        }
        const check = failed ? `; the last check failed: ${shown(failed)}` : '';
        throw new Error(`waited ${limit} ms for ${message}${check}; the page showed ${shown(state)}`);
      }
      await sleep(interval);
    }
  }

  /** Waits for the program's own page in the main window, drawn and booted. */
  async ready(timeout = 2 * WAIT_MS) {
    await this.waitFor(
      () =>
        location.href.startsWith('corvalent://localhost/') &&
        document.readyState === 'complete' &&
        (document.getElementById('root')?.childElementCount ?? 0) > 0 &&
        !document.querySelector('.empty[aria-busy="true"]') &&
        !document.querySelector('main.main-col[aria-busy="true"]'),
      { timeout, message: 'the page to boot' },
    );
  }

  /** The first element matching `css` whose text contains `text` (or any, without `text`), waiting for it. */
  async find(css, { text, timeout = WAIT_MS } = {}) {
    await this.waitFor(
      (c, t) => [...document.querySelectorAll(c)].some((e) => t == null || e.textContent.includes(t)),
      {
        timeout,
        args: [css, text ?? null],
        message: `${css}${text != null ? ` with "${text}"` : ''}`,
        seen: SEEN_MATCHES,
      },
    );
    // The page may redraw the element between the check and taking it: look again.
    const what = `${css}${text != null ? ` with "${text}"` : ''}`;
    return poll(
      async () => {
        try {
          const all = await this.wd.findElements(By.css(css));
          if (text == null) return all[0] ?? null;
          for (const e of all) {
            if ((await e.getAttribute('textContent')).includes(text)) return e;
          }
          return null;
        } catch (e) {
          if (e.name === 'StaleElementReferenceError') return null;
          throw e;
        }
      },
      { message: `${what} to hold still long enough to be taken`, timeout },
    );
  }

  /** Clicks the element (or the first match of `css`, optionally containing `text`). */
  async click(target, opts) {
    const el = typeof target === 'string' ? await this.find(target, opts) : target;
    await el.click();
    return el;
  }

  /** Types into the element (or the first match of `css`) through WebDriver. */
  async type(target, text, opts) {
    const el = typeof target === 'string' ? await this.find(target, opts) : target;
    await el.sendKeys(text);
    return el;
  }

  /**
   * Types `text` into an empty field and waits until the field holds exactly
   * that: keys reach the page a while after WebDriver has sent them.
   */
  async fill(target, text, opts) {
    const el = await this.type(target, text, opts);
    await this.waitFor((e, t) => e.value === t, {
      args: [el, text],
      message: `the field to hold "${text}"`,
      seen: (e) => ({ value: e.value }),
    });
    return el;
  }

  /** Replaces the whole text of a field by typing over it (selected first, as a user would). */
  async retype(target, text, opts) {
    const el = typeof target === 'string' ? await this.find(target, opts) : target;
    await this.eval((e) => {
      e.focus();
      e.select();
    }, el);
    await el.sendKeys(text);
    return el;
  }

  /** The text of every element matching `css`. */
  texts(css) {
    return this.eval((c) => [...document.querySelectorAll(c)].map((e) => e.textContent), css);
  }

  /** The program's windows on the display, newest last. */
  windows() {
    if (this.pid === null) return [];
    // The program's own pid, or (under a wrapper) a descendant's.
    const pids = [this.pid];
    for (let i = 0; i < pids.length; i++) pids.push(...childrenOf(pids[i]));
    for (const pid of pids) {
      try {
        const found = this.display.run('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { stdio: ['ignore', 'pipe', 'ignore'] });
        if (found.trim()) return found.split('\n').filter(Boolean);
      } catch {
        // None for this one.
      }
    }
    return [];
  }

  /**
   * Presses accelerators through the X server, as a keyboard would (WebDriver
   * key events never reach GTK's accelerators): `keys('ctrl+o')`, several in turn.
   */
  async keys(...combos) {
    const win = await poll(() => this.windows()[0] ?? null, { message: 'a visible window of the program' });
    try {
      this.display.run('xdotool', ['windowactivate', '--sync', win], { stdio: 'ignore' });
    } catch {
      this.display.run('xdotool', ['windowfocus', '--sync', win], { stdio: 'ignore' });
    }
    this.display.run('xdotool', ['key', '--clearmodifiers', '--delay', '30', ...combos]);
  }

  /** Whether the program is still running. */
  running() {
    return this.pid !== null && alive(this.pid);
  }

  /** Closes the program as a user would (Close Window on its last window) and ends the session. */
  async close(timeout = WAIT_MS) {
    if (this.running()) {
      await this.keys('ctrl+shift+w');
      await poll(() => !this.running(), { message: 'the program to end after its window was closed', timeout });
    }
    await this.stop();
  }

  /** The program and every process under it. */
  family() {
    if (this.pid === null) return [];
    const pids = [this.pid];
    for (let i = 0; i < pids.length; i++) pids.push(...childrenOf(pids[i]));
    return pids;
  }

  /** The program's WebKit web processes. */
  webProcesses() {
    return this.family().filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces');
      } catch {
        return false;
      }
    });
  }

  /** Ends the session and the driver (and with them the program and its web processes). */
  async stop() {
    const family = this.family();
    if (this.driver$) {
      await settlesWithin(this.driver$.quit().catch(() => {}), 5000);
      this.driver$ = null;
    }
    await stopChild(this.driver);
    // The web processes end once the program has; wait for them (they write caches on the way out).
    const end = Date.now() + scaled(5000);
    while (family.some(alive) && Date.now() < end) await sleep(50);
    for (const pid of family.filter(alive)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // Gone meanwhile.
      }
    }
  }
}
