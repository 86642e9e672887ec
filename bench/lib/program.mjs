// Starts the real program for a benchmark: on a repository given as its
// launch argument, with a HOME of its own (a Sandbox) under the given Xvfb,
// and with the page's marks written to its output (CORVALENT_BENCH_MARKS,
// honoured under --test-hooks).
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { Sandbox } from '../../tests/e2e/lib/fixtures.mjs';
import { rss, tree } from '../e2e/procs.mjs';

const release = fileURLToPath(new URL('../../build/release/apps/desktop/corvalent-desktop', import.meta.url));
/** The program to run: CORVALENT_E2E_PROGRAM, else the release build's. */
export const program = process.env.CORVALENT_E2E_PROGRAM ?? release;

/**
 * Starts `program` on `repo`. Each line of its output goes to `parse`, which
 * returns a mark or null; other lines are kept as the last errors. `sample`
 * is called with the program's pid every 50 ms until stop(); `setup` with the
 * sandbox before the start.
 */
export function startProgram(repo, display, { env = {}, parse, sample = () => {}, setup = () => {} }) {
  const sandbox = new Sandbox('corvalent-bench-');
  setup(sandbox);
  const t0 = Date.now();
  const child = spawn(program, ['--test-hooks', repo], {
    env: { ...sandbox.env, DISPLAY: display.name, CORVALENT_BENCH_MARKS: '1', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const marks = [];
  let wake = () => {};
  let buffered = '';
  let errors = '';
  // WebKit writes the page's console to the program's standard error.
  const read = (d) => {
    buffered += d;
    let nl;
    while ((nl = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      const m = parse(line);
      if (m) {
        marks.push(m);
        if (process.env.BENCH_VERBOSE) console.log(`    ${line.trim()}`);
        wake();
      } else if (line.trim()) errors = (errors + line + '\n').slice(-2000);
    }
  };
  child.stdout.on('data', read);
  child.stderr.on('data', read);
  let exited = false;
  child.on('exit', () => {
    exited = true;
    wake();
  });
  const sampler = setInterval(() => sample(child.pid), 50);
  return {
    pid: child.pid,
    t0,
    errors: () => errors,
    /** Every mark so far. */
    marks: () => marks,
    /** The first mark that meets `pred`, or null after `timeout` ms; throws once the program has ended. */
    async mark(pred, timeout, what = '') {
      const end = Date.now() + timeout;
      for (;;) {
        const m = marks.find(pred);
        if (m) return m;
        if (exited) throw new Error(`the program ended before its mark${what}: ${errors}`);
        if (Date.now() > end) return null;
        await Promise.race([new Promise((r) => (wake = r)), sleep(200)]);
      }
    },
    async stop() {
      clearInterval(sampler);
      const procs = tree(child.pid).map((p) => p.pid);
      if (!exited) {
        child.kill('SIGTERM');
        const end = Date.now() + 10000;
        while (!exited && Date.now() < end) await sleep(50);
        if (!exited) child.kill('SIGKILL');
      }
      // The web processes end after the program; then their files can go.
      const end = Date.now() + 10000;
      while (procs.some((p) => rss(p) > 0) && Date.now() < end) await sleep(50);
      for (let i = 0; ; i++) {
        try {
          sandbox.remove();
          break;
        } catch (e) {
          if (i >= 20) throw e;
          await sleep(100);
        }
      }
    },
  };
}
