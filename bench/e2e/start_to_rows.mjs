// The real program (through WebKitWebDriver under its own Xvfb, in a
// sandbox of its own) started on a benchmark repository, which it reopens
// from its last session: the time from the program's start to the first
// history rows on screen, median of the runs, beside `git log --topo-order`
// writing the same number of rows in the same run; then the resident memory
// of the program and its web processes after the history has been scrolled
// to the end.
//
//   node bench/e2e/start_to_rows.mjs [--runs 5] REPO...
//
// BENCH_VERBOSE=1 lists every process seen under the program before its
// first rows, with when it ran.
//
// CORVALENT_E2E_PROGRAM names the program (bench/run passes the release
// build's); the page must be embedded (-DCORVALENT_PAGE_DIR=…/ui/dist).
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { Sandbox } from '../../tests/e2e/lib/fixtures.mjs';
import { Display, Key, Program } from '../../tests/e2e/lib/program.mjs';
import { rss, startedAt, tree, watchTree } from './procs.mjs';

const release = fileURLToPath(new URL('../../build/release/apps/desktop/corvalent-desktop', import.meta.url));
if (!process.env.CORVALENT_E2E_PROGRAM && existsSync(release)) process.env.CORVALENT_E2E_PROGRAM = release;

// The same fields the program reads, in the same order of commits.
const FORMAT = '--format=%H%x00%P%x00%an%x00%ae%x00%at%x00%s%x1e';
const FIRST_ROWS_GOAL_MS = 1500;
const MEMORY_GOAL = 1 << 30;
const SCROLL_STEPS = 20;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const sec = (ms) => `${(ms / 1000).toFixed(3)} s`;
const mb = (b) => `${(b / (1 << 20)).toFixed(0)} MB`;

/** Runs git in `repo`; returns the wall time in ms and its output. */
function timedGit(repo, args) {
  const t = process.hrtime.bigint();
  const r = spawnSync('git', args, {
    cwd: repo,
    env: { ...process.env, GIT_FLUSH: '0', GIT_CONFIG_NOSYSTEM: '1', LC_ALL: 'C' },
    encoding: 'utf8',
    maxBuffer: 1 << 30,
  });
  const ms = Number(process.hrtime.bigint() - t) / 1e6;
  if (r.status !== 0) throw new Error(`git ${args.join(' ')} failed: ${r.stderr}`);
  return { ms, out: r.stdout };
}

const gitFirstRows = (repo, n) => timedGit(repo, ['log', '--topo-order', FORMAT, '--all', 'HEAD', '-n', String(n)]);
const gitWholeLog = (repo) => timedGit(repo, ['log', '--topo-order', FORMAT, '--all', 'HEAD']);

// In the page: the history rows inside the list's visible area, once every
// one of them has its commit (no placeholder left), checked each frame for
// up to `limit` ms. Returns when that was (epoch ms), the page's own load
// time and the rows, or null.
const VISIBLE_ROWS = `
const visible = () => {
  const sc = document.querySelector('.history:not([hidden]) .hist-scroll');
  if (!sc) return null;
  const box = sc.getBoundingClientRect();
  const head = sc.querySelector('.hist-header');
  const top = Math.max(box.top, head ? head.getBoundingClientRect().bottom : box.top);
  const rows = [...sc.querySelectorAll('.hist-list .row[id^="commit-"]')].filter((e) => {
    const b = e.getBoundingClientRect();
    return b.height > 0 && b.bottom > top + 1 && b.top < box.bottom - 1;
  });
  if (!rows.length || rows.some((e) => e.classList.contains('ph'))) return null;
  return { sc, rows };
};
const settle = (limit) => new Promise((resolve) => {
  const end = performance.now() + limit;
  const look = () => {
    const v = visible();
    if (v) resolve(v);
    else if (performance.now() > end) resolve(null);
    else requestAnimationFrame(look);
  };
  look();
});`;

const FIRST_ROWS = `${VISIBLE_ROWS}
const v = await settle(arguments[0]);
if (!v) return null;
return {
  at: Date.now(),
  loaded: performance.timeOrigin,
  ids: v.rows.map((e) => Number(e.id.slice('commit-'.length))),
  hashes: v.rows.map((e) => e.querySelector('.c-hash')?.textContent ?? ''),
};`;

// Drags the list to the end in even steps, waiting at each for its rows.
const SCROLL_TO_END = `${VISIBLE_ROWS}
const steps = arguments[0];
let v = await settle(0);
if (!v) return { error: 'no rows before scrolling' };
for (let k = 1; k <= steps; k++) {
  v.sc.scrollTop = ((v.sc.scrollHeight - v.sc.clientHeight) * k) / steps;
  const next = await settle(60000);
  if (!next) return { error: 'rows did not arrive at step ' + k + ' of ' + steps };
  v = next;
}
const last = v.rows[v.rows.length - 1];
return {
  last: Number(last.id.slice('commit-'.length)),
  atEnd: v.sc.scrollTop + v.sc.clientHeight >= v.sc.scrollHeight - 1,
};`;

/** Waits for the first rows on screen, across the page's loads; fails with what the page shows. */
async function firstRows(app, timeout) {
  const end = Date.now() + timeout;
  let last = '';
  while (Date.now() < end) {
    try {
      const r = await app.eval(FIRST_ROWS, 2000);
      if (r) return r;
    } catch (e) {
      last = e.message; // between loads: no page to run in
      if (!app.running()) throw new Error(`the program ended before its first rows: ${last}`);
      await sleep(10);
    }
  }
  let shown = '';
  try {
    shown = await app.eval(() => document.body.innerText.slice(0, 300));
  } catch {
    // Nothing to show.
  }
  throw new Error(`no history rows after ${timeout} ms (page: ${JSON.stringify(shown)}; last error: ${last})`);
}

/** The program's processes by kind with their resident memory. */
function memory(pid) {
  const procs = tree(pid).map((p) => ({ ...p, rss: rss(p.pid) }));
  const counted = procs.filter((p) => p.pid === pid || p.comm.startsWith('WebKit'));
  const others = procs.filter((p) => !counted.includes(p));
  const sum = (ps) => ps.reduce((a, p) => a + p.rss, 0);
  return { total: sum(counted), counted, others: sum(others), otherNames: others.map((p) => p.comm) };
}

const describe = (m) =>
  `${mb(m.total)} (${m.counted.map((p) => `${p.comm} ${mb(p.rss)}`).join(', ')})` +
  (m.otherNames.length ? `; not counted: ${m.otherNames.join(', ')} ${mb(m.others)}` : '');

async function benchRepo(repo, runs) {
  const name = basename(repo);
  const commits = Number(timedGit(repo, ['rev-list', '--count', '--all', 'HEAD']).out.trim());
  console.log(`\n${name}: ${commits.toLocaleString('en')} commits (load average ${loadavg().map((x) => x.toFixed(1)).join(' ')})`);
  gitWholeLog(repo); // a warm cache for git and the program alike
  const logDir = mkdtempSync(join(tmpdir(), 'corvalent-bench-display-'));
  const display = await Display.start({ logDir });
  const ours = [];
  const fromLoad = [];
  const git = [];
  let rows = 0;
  let mem = null;
  // Under automation the driver makes the first window itself, after the
  // program has dropped a launch argument it had no window for; so the
  // repository is opened once through the open sheet and every measured
  // start reopens it from the stored session, as a restart does.
  const sandbox = new Sandbox('corvalent-bench-');
  const launch = () =>
    Program.launch({ display, env: sandbox.env, logDir: sandbox.root, log: join(sandbox.root, 'driver.log') });
  let app = null;
  try {
    app = await launch();
    await app.ready();
    await sleep(1000);
    const empty = memory(app.pid);
    await app.keys('ctrl+o');
    await app.type('input[aria-label="Repository location"]', repo + Key.ENTER);
    await firstRows(app, 300000);
    await app.close();
    app = null;
    for (let run = 1; run <= runs; run++) {
      app = await launch();
      const start = startedAt(app.pid);
      const watch = watchTree(app.pid);
      const r = await firstRows(app, 600000);
      const seen = watch.stop();
      const after = (t) => sec(t - start);
      ours.push(r.at - start);
      fromLoad.push(r.at - r.loaded);
      rows = r.ids.length;
      const g = gitFirstRows(repo, rows);
      git.push(g.ms);
      const oids = g.out.split('\x1e').map((rec) => rec.replace(/^\n/, '').split('\0')[0]).filter(Boolean);
      const same = r.ids.every((id, i) => id === i) && r.hashes.every((h, i) => h && oids[i]?.startsWith(h));
      console.log(
        `  run ${run}: first ${rows} rows ${sec(r.at - start)} after the program started` +
          ` (${sec(r.at - r.loaded)} after its page began loading); git ${sec(g.ms)}` +
          (same ? '' : `  [rows differ from git's: ${r.hashes.slice(0, 3).join(' ')}… vs ${oids.slice(0, 3).map((o) => o.slice(0, 8)).join(' ')}…]`),
      );
      // What the start waited on, from the program's process tree.
      const watched = Math.min(...seen.map((p) => p.first));
      const logs = seen.filter((p) => p.comm === 'git' && / log .*--topo-order/.test(p.cmd));
      const firstGit = seen.find((p) => p.comm === 'git');
      console.log(
        `    session up (watching from) ${after(watched)}, page load began at ${after(r.loaded)}` +
          (firstGit ? `, first git run ${after(firstGit.first)}` : '') +
          logs.map((p) => `, git log --topo-order ${after(p.first)}..${after(p.last)}`).join('') +
          `, ${seen.filter((p) => p.comm === 'git').length} git runs before the rows`,
      );
      if (process.env.BENCH_VERBOSE) {
        for (const p of seen) console.log(`      ${after(p.first)}..${after(p.last)} ${p.comm}: ${p.cmd.slice(0, 160)}`);
      }
      if (run === runs) {
        const before = memory(app.pid);
        await app.wd.manage().setTimeouts({ script: 30 * 60 * 1000 });
        const t = Date.now();
        const s = await app.eval(SCROLL_TO_END, SCROLL_STEPS);
        if (s.error) throw new Error(`scrolling to the end: ${s.error}`);
        const scrolled = Date.now() - t;
        await sleep(2000);
        mem = { empty, before, after: memory(app.pid), last: s.last, atEnd: s.atEnd, scrolled };
      }
      await app.close();
      app = null;
    }
  } finally {
    await app?.stop().catch(() => {});
    sandbox.remove();
    await display.stop().catch(() => {});
    rmSync(logDir, { recursive: true, force: true });
  }
  const whole = gitWholeLog(repo).ms;
  const m = median(ours);
  const gm = median(git);
  console.log(
    `  first rows (${rows}), median of ${runs}: ${sec(m)}, git log --topo-order -n ${rows} ${sec(gm)}, ratio ${(m / gm).toFixed(2)}` +
      `; goal ${sec(FIRST_ROWS_GOAL_MS)} at 1M commits${m <= FIRST_ROWS_GOAL_MS ? ' (met)' : ' (missed)'}`,
  );
  console.log(`  of that, page load to rows (median): ${sec(median(fromLoad))}; whole git log --topo-order: ${sec(whole)}`);
  if (mem) {
    console.log(`  memory on the empty screen before the repository was opened: ${describe(mem.empty)}`);
    console.log(`  memory with the first rows shown: ${describe(mem.before)}`);
    console.log(
      `  memory after scrolling to the end (last row ${(mem.last + 1).toLocaleString('en')}${mem.atEnd ? '' : ', NOT at the end'}, ${SCROLL_STEPS} steps in ${sec(mem.scrolled)}): ` +
        `${describe(mem.after)}; goal ${mb(MEMORY_GOAL)} at 1M commits${mem.after.total <= MEMORY_GOAL ? ' (met)' : ' (missed)'}`,
    );
  }
}

async function main() {
  const args = process.argv.slice(2);
  let runs = 5;
  const repos = [];
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--runs') runs = Number(args[++i]);
    else repos.push(args[i]);
  }
  if (!repos.length || !(runs > 0)) {
    console.error('usage: node bench/e2e/start_to_rows.mjs [--runs 5] REPO...');
    process.exit(2);
  }
  console.log(`program: ${process.env.CORVALENT_E2E_PROGRAM ?? '(the dev build)'}`);
  for (const repo of repos) await benchRepo(repo, runs);
}

main().catch((e) => {
  console.error(e.stack ?? e);
  process.exit(1);
});
