// The real program started on a benchmark repository given as its launch
// argument, with a HOME of its own under its own Xvfb, and no driver in the
// timed path: the time from the program's start to the first frame with
// history rows, read from a mark the page writes to the program's output
// (CORVALENT_BENCH_MARKS), beside `git log --topo-order --all --format=… HEAD`
// run whole in the same round and the page being ready (its DOM read), goal
// within 0.1 s of the later of the two, with the load's time against git's
// and the log_page reply's way to the drawn rows; each repository without
// and then with a commit-graph. Also the summed resident memory of the
// program, its WebKit processes and the git runs alive at that moment: the
// peak while it loads, settled after the first rows, and after End has
// brought the last row into view; and the largest git run seen beside it.
// Where the settled memory goes, per process by kind (the GL driver, WebKit
// and its script engine, other libraries, X shared memory, private pages),
// with the processes' summed PSS beside the summed RSS the goal counts; and
// first the same figures for WebKit's floor, a window of the program's size
// over an empty page with the program's memory settings.
//
//   node bench/e2e/start_to_rows.mjs [--runs 3] REPO...
//
// BENCH_COMPOSITING=1 also starts the first repository with WebKit's own
// compositing choice (CORVALENT_COMPOSITING=on), to compare with the
// software-rendering default. CORVALENT_E2E_PROGRAM names the program
// (bench/run passes the release build's); its page must be embedded.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { Display } from '../../tests/e2e/lib/program.mjs';
import { timedGit } from '../lib/git_timed.mjs';
import { program, startProgram } from '../lib/program.mjs';
import { cmdline, residentByKind, rss, tree } from './procs.mjs';


// The same fields the program reads, in the same order of commits.
const FORMAT = '--format=%H%x00%P%x00%an%x00%ae%x00%at%x00%s%x1e';
// Settled after the first rows and after End: 320 MB up to 10k commits, 350 MB up to 100k.
const RSS_GOAL = (commits) =>
  commits >= 1_000_000 ? 1 << 30 : commits <= 10_000 ? 320 * (1 << 20) : 350 * (1 << 20);
// No git run beside the history's walk larger than this at the start of a 1M-commit history.
const GIT_GOAL = 150 * (1 << 20);
const PEAK_GOAL_1M = 1.5 * (1 << 30);
const SETTLE_MS = 3000;
// First rows at most this long after the later of git's whole log and the page being ready.
const GOAL_MS = 100;
// The log's load at most this many times git's whole log alone.
const LOAD_GOAL = 1.05;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const sec = (ms) => `${(ms / 1000).toFixed(2)} s`;
const mb = (b) => `${(b / (1 << 20)).toFixed(0)} MB`;
const load = () => loadavg().map((x) => x.toFixed(1)).join(' ');

function git(repo, args) {
  const t = process.hrtime.bigint();
  const r = spawnSync('git', args, {
    cwd: repo,
    env: { ...process.env, GIT_FLUSH: '0', GIT_CONFIG_NOSYSTEM: '1', LC_ALL: 'C' },
    encoding: 'utf8',
    maxBuffer: 1 << 30,
  });
  if (r.status !== 0) throw new Error(`git ${args.join(' ')} failed: ${r.stderr}`);
  return { ms: Number(process.hrtime.bigint() - t) / 1e6, out: r.stdout };
}
// git's whole log read as it writes it, as the program reads it.
const gitWholeLog = async (repo) => (await timedGit(repo, ['log', '--topo-order', '--all', FORMAT, 'HEAD'], { GIT_FLUSH: '0' })).ms;

/** Summed RSS of the program, its WebKit processes and the git runs alive at that moment. */
function memory(pid) {
  return parts(pid).reduce((a, p) => a + p.rss, 0);
}
/** The counted processes with their RSS. */
function parts(pid) {
  return tree(pid)
    .filter((p) => p.pid === pid || p.comm.startsWith('WebKit') || p.comm === 'git' || p.comm.startsWith('git-'))
    .map((p) => ({ comm: p.comm, rss: rss(p.pid) }));
}

/**
 * Where the counted processes' resident memory goes, by kind (MB, the kinds
 * of 1 MB or more), and their summed PSS, which divides a shared page (a
 * library's code) among every process mapping it, these and any other
 * program's running beside them: it changes with what else runs.
 */
function whereItGoes(pid) {
  let pss = 0;
  const each = [];
  for (const p of tree(pid)) {
    if (!(p.pid === pid || p.comm.startsWith('WebKit'))) continue;
    const r = residentByKind(p.pid);
    if (!r) continue;
    pss += r.pss;
    const kinds = r.kinds.filter(([, b]) => b >= 1 << 20).map(([k, b]) => `${k} ${mb(b)}`);
    each.push(`${p.comm} ${mb(r.kinds.reduce((a, [, b]) => a + b, 0))} (${kinds.join(', ')})`);
  }
  return `${each.join('; ')}; their summed PSS ${mb(pss)}`;
}

/** The processes' RSS by name, the git runs summed with their count. */
function describe(ps) {
  const git = ps.filter((p) => p.comm.startsWith('git'));
  const named = ps.filter((p) => !p.comm.startsWith('git')).map((p) => `${p.comm} ${mb(p.rss)}`);
  const runs = git.length ? `${git.length} git ${mb(git.reduce((a, p) => a + p.rss, 0))}` : 'no git running';
  return [...named, runs].join(', ');
}

/**
 * The largest git runs under `pid` so far, each with its command line: the
 * history's own walk (the read the first rows wait for) apart from the runs
 * beside it.
 */
function largerGit(pid, than) {
  const out = { ...than };
  for (const p of tree(pid)) {
    if (p.comm !== 'git' && !p.comm.startsWith('git-')) continue;
    const r = rss(p.pid);
    const cmd = cmdline(p.pid);
    const key = / log .*--topo-order/.test(cmd) ? 'walk' : 'beside';
    if (r > out[key].rss) out[key] = { rss: r, cmd };
  }
  return out;
}

/** Starts the program on `repo`; its marks arrive as { name, arg, at }. */
function start(repo, display, env) {
  let peak = 0;
  // The largest git runs seen, with their command lines.
  let gitPeak = { walk: { rss: 0, cmd: '' }, beside: { rss: 0, cmd: '' } };
  const app = startProgram(repo, display, {
    env,
    parse: (line) => {
      const m = /corvalent-mark (first-rows|rows (\d+)) (\d+)/.exec(line);
      if (m) return { name: m[1].split(' ')[0], arg: m[2] === undefined ? null : Number(m[2]), at: Number(m[3]) };
      // The marks along the start (backend and page), by name.
      const s = /corvalent-mark ([a-z][\w-]*) (\d+)\s*$/.exec(line);
      return s && { name: s[1], arg: null, at: Number(s[2]), stage: true };
    },
    sample: (pid) => {
      peak = Math.max(peak, memory(pid));
      gitPeak = largerGit(pid, gitPeak);
    },
  });
  return { ...app, peak: () => peak, gitPeak: () => gitPeak };
}

/** Pixels that changed in the root window over a second after `shot`, and its colours. */
function screenshotCheck(display, dir) {
  const a = join(dir, 'at-mark.png');
  display.run('import', ['-window', 'root', a]);
  return {
    a,
    colours: Number(display.run('convert', [a, '-format', '%k', 'info:']).trim()),
    later: () => {
      const b = join(dir, 'a-second-later.png');
      display.run('import', ['-window', 'root', b]);
      const r = spawnSync('compare', ['-metric', 'AE', '-fuzz', '5%', a, b, 'null:'], { encoding: 'utf8' });
      return Number.parseFloat(r.stderr) || 0;
    },
  };
}

async function measure(repo, commits, display, runs, env, { check, shotDir }) {
  const ours = [];
  const floor = [];
  const stages = [];
  let settled = 0;
  let split = '';
  let where = '';
  let afterEnd = null;
  let peak = 0;
  let gitPeak = { walk: { rss: 0, cmd: '' }, beside: { rss: 0, cmd: '' } };
  let endSplit = '';
  let shot = null;
  for (let run = 1; run <= runs; run++) {
    floor.push(await gitWholeLog(repo));
    const app = start(repo, display, env);
    try {
      const first = await app.mark((m) => m.name === 'first-rows', 600000);
      if (!first) throw new Error('no first rows within 10 minutes');
      ours.push(first.at - app.t0);
      const seen = new Map();
      for (const m of app.marks()) if (m.stage && !seen.has(m.name)) seen.set(m.name, m.at - app.t0);
      seen.set('first-rows', first.at - app.t0);
      stages.push(seen);
      if (check && run === 1) {
        const s = screenshotCheck(display, shotDir);
        await sleep(1000);
        shot = { colours: s.colours, changed: s.later(), file: s.a };
      }
      if (run === runs) {
        await sleep(SETTLE_MS);
        const settledParts = parts(app.pid);
        settled = settledParts.reduce((a, p) => a + p.rss, 0);
        split = describe(settledParts);
        where = whereItGoes(app.pid);
        peak = app.peak();
        // A click on a row gives the list the keyboard, then End.
        display.run('xdotool', ['mousemove', '700', '400', 'click', '1']);
        await sleep(300);
        display.run('xdotool', ['key', 'End']);
        const end = await app.mark((m) => m.name === 'rows' && m.arg === commits - 1, 120000);
        if (end) {
          await sleep(SETTLE_MS);
          const endParts = parts(app.pid);
          afterEnd = endParts.reduce((a, p) => a + p.rss, 0);
          endSplit = describe(endParts);
        }
        peak = Math.max(peak, app.peak());
      }
    } finally {
      for (const key of ['walk', 'beside']) {
        if (app.gitPeak()[key].rss > gitPeak[key].rss) gitPeak[key] = app.gitPeak()[key];
      }
      await app.stop();
    }
  }
  return { ours, floor, settled, split, where, afterEnd, endSplit, peak, gitPeak, shot, stages };
}

function report(label, commits, r) {
  const m = median(r.ours);
  const g = median(r.floor);
  // Each start against the later of its round's git run and its own page
  // being ready (its DOM read): the rows can come no sooner than both.
  const ready = r.stages.map((s, i) => Math.max(r.floor[i], s.get('page-dom') ?? Infinity));
  const over = median(r.ours.map((t, i) => t - ready[i]));
  const page = median(r.stages.map((s) => s.get('page-dom') ?? Infinity));
  console.log(
    `  ${label}: first rows ${sec(m)} (median of ${r.ours.length}, min ${sec(Math.min(...r.ours))}); ` +
      `git log whole ${sec(g)} (min ${sec(Math.min(...r.floor))}); ratio ${(m / g).toFixed(2)} ` +
      `(min ${(Math.min(...r.ours) / Math.min(...r.floor)).toFixed(2)}); page ready ${sec(page)}; ` +
      `after the later of the two ${sec(over)}; goal ≤ ${sec(GOAL_MS)} (${over <= GOAL_MS ? 'met' : 'missed'})`,
  );
  // The load against git alone in the same round, and the reply's way to the drawn rows.
  const span = (a, b) => median(r.stages.filter((s) => s.has(a) && s.has(b)).map((s) => s.get(b) - s.get(a)));
  const load = r.stages.map((s, i) => (s.get('log-load-end') - s.get('log-load-start')) / r.floor[i]);
  const loadRatio = median(load.filter(Number.isFinite));
  console.log(
    `    the load ${loadRatio.toFixed(2)} × git alone (goal ≤ ${LOAD_GOAL}: ${loadRatio <= LOAD_GOAL ? 'met' : 'missed'}); ` +
      `the log_page reply at the page ` +
      `${Math.round(span('log-page-replied', 'reply-log_page'))} ms after the backend wrote it, ` +
      `rendered ${Math.round(span('reply-log_page', 'rows-in-dom'))} ms later, drawn ` +
      `${Math.round(span('rows-in-dom', 'first-rows'))} ms after that`,
  );
  // Where the time went: each mark's median time after the start, in order.
  const names = [...new Set(r.stages.flatMap((s) => [...s.keys()]))];
  const at = names
    .map((n) => ({ n, ms: median(r.stages.filter((s) => s.has(n)).map((s) => s.get(n))) }))
    .sort((a, b) => a.ms - b.ms);
  console.log(`    marks (median ms after the start): ${at.map(({ n, ms }) => `${n} ${Math.round(ms)}`).join(', ')}`);
  const rssGoal = RSS_GOAL(commits);
  const after = r.afterEnd === null ? 'End: the last row did not arrive' : `after End ${mb(r.afterEnd)} (${r.endSplit})`;
  const ok = r.settled <= rssGoal && r.afterEnd !== null && r.afterEnd <= rssGoal;
  console.log(
    `    RSS (program + WebKit + git runs alive): settled ${mb(r.settled)} (${r.split}), ${after}; goal ≤ ${mb(rssGoal)} (${ok ? 'met' : 'missed'}); ` +
      `peak during the load ${mb(r.peak)}` +
      (commits >= 1_000_000 ? ` (goal ≤ ${mb(PEAK_GOAL_1M)}: ${r.peak <= PEAK_GOAL_1M ? 'met' : 'missed'})` : ''),
  );
  console.log(`    where the settled memory goes: ${r.where}`);
  const run = (g) => (g.rss ? `${mb(g.rss)} (${g.cmd.slice(0, 100)})` : 'none seen');
  const gitOk = r.gitPeak.beside.rss <= GIT_GOAL;
  console.log(
    `    largest git run beside the history's walk over all starts: ${run(r.gitPeak.beside)}` +
      (commits >= 1_000_000 ? `; goal ≤ ${mb(GIT_GOAL)} (${gitOk ? 'met' : 'missed'})` : '') +
      `; the walk itself at most ${mb(r.gitPeak.walk.rss)}`,
  );
  if (r.shot) {
    console.log(
      `    screenshot at the mark: ${r.shot.colours} colours, ${r.shot.changed} pixels changed a second later (${r.shot.file})`,
    );
  }
}

// WebKit's floor: a window of the program's size over an empty page with the
// program's memory settings (bench/memory/webkit_floor.cpp).
const FLOOR =
  process.env.CORVALENT_BENCH_FLOOR ??
  fileURLToPath(new URL('../../build/release/bench/memory/corvalent_bench_webkit_floor', import.meta.url));

/** Starts the floor, waits for its page and the settling time, prints its memory, ends it. */
async function floor(display) {
  if (!existsSync(FLOOR)) {
    console.log(`WebKit's floor: not built (${FLOOR})`);
    return;
  }
  const child = spawn(FLOOR, [], { env: { ...process.env, DISPLAY: display.name }, stdio: ['ignore', 'pipe', 'ignore'] });
  const ended = new Promise((r) => child.on('exit', r));
  try {
    const ready = await Promise.race([
      new Promise((r) => child.stdout.on('data', (d) => String(d).includes('floor-ready') && r(true))),
      ended.then(() => false),
    ]);
    if (!ready) {
      console.log("WebKit's floor: it ended before its page loaded");
      return;
    }
    await sleep(SETTLE_MS);
    const ps = parts(child.pid);
    console.log(
      `WebKit's floor (an empty page, the program's memory settings): ${mb(ps.reduce((a, p) => a + p.rss, 0))} ` +
        `(${ps.map((p) => `${p.comm} ${mb(p.rss)}`).join(', ')})`,
    );
    console.log(`  where it goes: ${whereItGoes(child.pid)}`);
  } finally {
    const procs = tree(child.pid).map((p) => p.pid);
    child.kill('SIGTERM');
    await ended;
    // Its web processes end after it.
    while (procs.some((p) => rss(p) > 0)) await sleep(50);
  }
}

function setCommitGraph(repo, on) {
  rmSync(join(repo, '.git/objects/info/commit-graph'), { force: true });
  rmSync(join(repo, '.git/objects/info/commit-graphs'), { recursive: true, force: true });
  if (on) git(repo, ['commit-graph', 'write', '--reachable']);
}

async function main() {
  const args = process.argv.slice(2);
  let runs = 3;
  const repos = [];
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--runs') runs = Number(args[++i]);
    else repos.push(args[i]);
  }
  if (!repos.length || !(runs > 0)) {
    console.error('usage: node bench/e2e/start_to_rows.mjs [--runs 3] REPO...');
    process.exit(2);
  }
  if (!existsSync(program)) throw new Error(`no program at ${program}`);
  console.log(`program: ${program}`);
  const shotDir = mkdtempSync(join(tmpdir(), 'corvalent-bench-shots-'));
  const display = await Display.start({ logDir: shotDir, size: '1440x900x24' });
  try {
    await floor(display);
    let checked = false;
    for (const [i, repo] of repos.entries()) {
      const commits = Number(git(repo, ['rev-list', '--count', '--all', 'HEAD']).out.trim());
      const hadGraph =
        existsSync(join(repo, '.git/objects/info/commit-graph')) ||
        existsSync(join(repo, '.git/objects/info/commit-graphs'));
      console.log(`\n${basename(repo)}: ${commits.toLocaleString('en')} commits (load average ${load()})`);
      await gitWholeLog(repo); // a warm cache for git and the program alike
      try {
        for (const graph of [false, true]) {
          setCommitGraph(repo, graph);
          const label = graph ? 'with a commit-graph' : 'without a commit-graph';
          const r = await measure(repo, commits, display, runs, {}, { check: !checked, shotDir });
          checked = true;
          report(label, commits, r);
          if (i === 0 && !graph && process.env.BENCH_COMPOSITING) {
            const c = await measure(repo, commits, display, runs, { CORVALENT_COMPOSITING: 'on' }, { check: false });
            report(`${label}, compositing on`, commits, c);
          }
        }
      } finally {
        setCommitGraph(repo, hadGraph);
      }
      console.log(`  (load average after: ${load()})`);
    }
  } finally {
    await display.stop().catch(() => {});
  }
}

main().catch((e) => {
  console.error(e.stack ?? e);
  process.exit(1);
});
