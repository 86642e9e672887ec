// The git runs of one open and of the refresh after each kind of change made
// outside, in the real program (release build with the page embedded)
// started on a small repository given as its launch argument, with a HOME of
// its own under its own Xvfb: a recording `git` first on PATH writes each
// run's arguments and its start and end. The open is every run from the
// start until the runs have been quiet for a while after the first history
// rows; each change (a file written in the work tree, that file added to the
// index, a commit, a configuration value set) is followed by every run until
// quiet again. Runs are counted by the fact they read, whatever their form
// (every ref listing is one fact, the refs; the branches' distances from
// their upstreams and which are merged are walks of the history, facts of
// their own), and printed beside the least each phase needs: each fact it
// can have changed read once.
//
//   node bench/facts/open_reads.mjs [--runs 3] [REPO]
//
// Without REPO a one-commit repository is made (REPO gets a commit and a
// configuration value set). CORVALENT_E2E_PROGRAM names the program;
// BENCH_VERBOSE=1 prints every run in order.
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Display } from '../../tests/e2e/lib/program.mjs';
import { program, startProgram } from '../lib/program.mjs';

// How long the runs must be quiet for a phase to count as over (ms).
const QUIET_MS = 2500;

// The facts a window shows, by the git runs that read them. `config` marks
// the facts only configuration changes (beside an open). Runs of no fact
// listed here are shown by their command as "other".
const FACTS = [
  { fact: 'resolution', kind: (a) => a[0] === 'rev-parse' && a.includes('--show-toplevel') },
  { fact: 'status (whole)', kind: (a) => a[0] === 'status' && a.includes('--untracked-files=all') },
  { fact: 'line counts: work tree', kind: (a) => a[0] === 'diff' && a.includes('--numstat') && !a.includes('--cached') && !a.includes('--end-of-options') },
  { fact: 'line counts: index', kind: (a) => a[0] === 'diff' && a.includes('--numstat') && a.includes('--cached') },
  // HEAD's branch, its upstream and the distance to it.
  { fact: 'HEAD and upstream', kind: (a) => a[0] === 'status' && a.includes('--branch') && !a.includes('--untracked-files=all') },
  // HEAD and its branch on their own: the refs listing marks them while
  // HEAD is on a branch, so they need no run of their own then.
  { fact: 'HEAD', inRefs: true, kind: (a) => a[0] === 'rev-parse' && a.includes('--verify') && a.at(-1) === 'HEAD' },
  { fact: 'HEAD branch', inRefs: true, kind: (a) => a[0] === 'symbolic-ref' && a.at(-1) === 'HEAD' },
  // Every listing of refs, whatever its format or refs: the history's
  // token and labels, the branches, the tags, the worktrees' branches.
  { fact: 'refs', kind: (a) => a[0] === 'for-each-ref' && !a.some((x) => x.startsWith('--merged') || x.includes('%(upstream:track')) },
  { fact: 'history', kind: (a) => a[0] === 'log' && a.includes('--topo-order') },
  { fact: 'merged refs', kind: (a) => a[0] === 'for-each-ref' && a.some((x) => x.startsWith('--merged')) },
  // How far each branch is from its upstream: a walk of the history per
  // branch, read only when a branch has an upstream.
  { fact: 'upstream distances', kind: (a) => a[0] === 'for-each-ref' && a.some((x) => x.includes('%(upstream:track')) },
  { fact: 'stash list', kind: (a) => a[0] === 'stash' && a[1] === 'list' },
  { fact: 'worktree list', kind: (a) => a[0] === 'worktree' && a[1] === 'list' },
  // The default branch the worktree list compares with, when read apart
  // from a refs listing (origin's default-branch pointer, or main's tip).
  {
    fact: 'default branch',
    inRefs: true,
    kind: (a) =>
      (a[0] === 'symbolic-ref' && a.at(-1) === 'refs/remotes/origin/HEAD') ||
      (a[0] === 'rev-parse' && a.includes('--verify') && a.at(-1) !== 'HEAD' && !a.at(-1).includes('^')),
  },
  { fact: 'remotes', config: true, kind: (a) => a[0] === 'remote' },
  // The identity: name, e-mail and signing key.
  { fact: 'identity', config: true, kind: (a) => a[0] === 'config' && a.some((x) => /user\\?\./.test(x)) },
];

// The phases after the open: what is changed, and the facts it can change.
const STATUS_ONLY = new Set(['status (whole)', 'line counts: work tree', 'line counts: index']);
const OPEN = { name: 'open', least: (f) => !f.inRefs };
const PHASES = [
  { name: 'work-tree change', least: (f) => STATUS_ONLY.has(f.fact) },
  { name: 'index change', least: (f) => STATUS_ONLY.has(f.fact) },
  // A commit moves a ref and HEAD: everything but the configuration's facts.
  { name: 'commit', least: (f) => f.fact !== 'resolution' && !f.inRefs && !f.config },
  // A configuration value can change what any read shows but the history,
  // whose token (the refs listing) says it is unchanged.
  { name: 'config change', least: (f) => f.fact !== 'resolution' && !f.inRefs && f.fact !== 'history' },
];

const load = () => loadavg().map((x) => x.toFixed(1)).join(' ');

/** The run's git command with the options before it (-C, -c, --no-pager, …) left out. */
function command(argv) {
  const a = [...argv];
  while (a.length && a[0].startsWith('-')) {
    const opt = a.shift();
    if ((opt === '-C' || opt === '-c' || opt === '--git-dir' || opt === '--work-tree') && a.length) a.shift();
  }
  return a;
}

/** A kind's name: its fact, else the command and its options (paths and ids left out). */
function kindOf(argv) {
  const a = command(argv);
  const f = FACTS.find((x) => x.kind(a));
  if (f) return f.fact;
  // Ref listings differ by their format and refs.
  if (a[0] === 'for-each-ref') return a.join(' ');
  const shown = [a[0] ?? '(none)', ...a.slice(1).filter((x) => x.startsWith('-') && x.length < 40)];
  return shown.join(' ');
}

function makeRepo(dir) {
  const env = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', HOME: dir, GIT_AUTHOR_NAME: 'Bench', GIT_AUTHOR_EMAIL: 'bench@example.com', GIT_COMMITTER_NAME: 'Bench', GIT_COMMITTER_EMAIL: 'bench@example.com' };
  const repo = join(dir, 'one');
  execFileSync('git', ['init', '-q', '-b', 'main', repo], { env });
  writeFileSync(join(repo, 'README'), 'one\n');
  execFileSync('git', ['-C', repo, 'add', 'README'], { env });
  execFileSync('git', ['-C', repo, 'commit', '-q', '-m', 'first'], { env });
  return repo;
}

/** A `git` that records each run (its arguments separated by 0x1f, start and end in µs) and runs the real one. */
function recorder(dir, realGit, log) {
  const path = join(dir, 'git');
  writeFileSync(
    path,
    `#!/bin/bash
s=$EPOCHREALTIME
'${realGit}' "$@"
rc=$?
e=$EPOCHREALTIME
# One write per run: runs at the same time don't mix their lines.
printf -v args '\\x1f%s' "$@"
printf '%s %s%s\\n' "\${s/./}" "\${e/./}" "\${args//$'\\n'/ }" >> '${log}'
exit $rc
`,
  );
  chmodSync(path, 0o755);
  return path;
}

function readRuns(log) {
  if (!existsSync(log)) return [];
  return readFileSync(log, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const [times, ...argv] = line.split('\x1f');
      const [s, e] = times.split(' ').map(Number);
      return { start: s / 1000, end: e / 1000, argv };
    })
    .sort((a, b) => a.start - b.start);
}

/** Waits until no run has started or ended for QUIET_MS (the log's size unchanged); the runs so far. */
async function quiet(log, app, limit = 60000) {
  const end = Date.now() + limit;
  let size = -1;
  let since = Date.now();
  for (;;) {
    const now = existsSync(log) ? readFileSync(log).length : 0;
    if (now !== size) {
      size = now;
      since = Date.now();
    } else if (Date.now() - since >= QUIET_MS) return readRuns(log);
    if (Date.now() > end) throw new Error(`the git runs did not settle within ${limit / 1000} s: ${app.errors()}`);
    await sleep(100);
  }
}

function tally(runs) {
  const by = new Map();
  for (const r of runs) {
    const k = kindOf(r.argv);
    const t = by.get(k) ?? { count: 0, ms: 0 };
    t.count += 1;
    t.ms += r.end - r.start;
    by.set(k, t);
  }
  return by;
}

// The changes of the phases, in PHASES' order, each made outside the program.
function changes(repo) {
  const name = `changed-${Date.now()}.txt`;
  const env = { ...process.env, GIT_AUTHOR_NAME: 'Bench', GIT_AUTHOR_EMAIL: 'bench@example.com', GIT_COMMITTER_NAME: 'Bench', GIT_COMMITTER_EMAIL: 'bench@example.com' };
  const git = (...args) => execFileSync('git', ['-C', repo, ...args], { env, stdio: 'ignore' });
  return [
    () => writeFileSync(join(repo, name), 'changed\n'),
    () => git('add', '--', name),
    () => git('commit', '-q', '--no-verify', '-m', `bench ${name}`),
    () => git('config', 'user.name', `Bench ${Date.now()}`),
  ];
}

async function once(repo, display, dir) {
  const log = join(dir, `runs-${Date.now()}.log`);
  const realGit = execFileSync('sh', ['-c', 'command -v git'], { encoding: 'utf8' }).trim();
  const app = startProgram(repo, display, {
    parse: (line) => (/corvalent-mark first-rows (\d+)/.test(line) ? { name: 'first-rows' } : null),
    // The sandbox's bin/ is first on PATH, the login shell's included.
    setup: (sandbox) => recorder(sandbox.bin, realGit, log),
  });
  try {
    if (!(await app.mark((m) => m.name === 'first-rows', 60000))) throw new Error(`no first rows within 60 s: ${app.errors()}`);
    const phases = [await quiet(log, app)];
    let before = phases[0].length;
    for (const change of changes(repo)) {
      change();
      const all = await quiet(log, app);
      phases.push(all.slice(before));
      before = all.length;
    }
    return phases;
  } finally {
    await app.stop();
  }
}

// `least(fact)`: whether the phase must read the fact (once).
function report(label, rounds, least) {
  const tallies = rounds.map(tally);
  const kinds = [...new Set(tallies.flatMap((t) => [...t.keys()]))];
  const med = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return s[Math.floor((s.length - 1) / 2)];
  };
  const row = (k) => {
    const counts = tallies.map((t) => t.get(k)?.count ?? 0);
    const ms = tallies.map((t) => t.get(k)?.ms ?? 0);
    const fact = FACTS.find((f) => f.fact === k);
    return { k, count: med(counts), ms: med(ms), min: fact ? Number(least(fact)) : 0, fact: Boolean(fact) };
  };
  const rows = [...kinds.map(row), ...FACTS.filter((f) => !kinds.includes(f.fact)).map((f) => row(f.fact))].sort(
    (a, b) => Number(b.fact) - Number(a.fact) || b.count - a.count || a.k.localeCompare(b.k),
  );
  const total = med(rounds.map((r) => r.length));
  const totalMs = med(tallies.map((t) => [...t.values()].reduce((a, x) => a + x.ms, 0)));
  const least_ = FACTS.filter(least).length;
  console.log(`\n  ${label}: ${total} git runs (minimum ${least_}), ${totalMs.toFixed(0)} ms of git in all (median of ${rounds.length})`);
  console.log(`    ${'fact or run'.padEnd(44)} ${'runs'.padStart(5)} ${'minimum'.padStart(8)} ${'ms'.padStart(8)}`);
  let over = 0;
  let missing = 0;
  for (const r of rows) {
    // Runs of other facts (the commit shown, its first file, LFS) have no
    // minimum here and are not counted over it.
    const extra = r.fact ? Math.max(0, r.count - r.min) : 0;
    over += extra;
    if (r.count < r.min) missing += r.min - r.count;
    const flag = extra ? '  (over)' : r.count < r.min ? '  (not read)' : '';
    const min = r.fact ? String(r.min) : '-';
    console.log(`    ${(r.fact ? r.k : `other: ${r.k}`).padEnd(44)} ${String(r.count).padStart(5)} ${min.padStart(8)} ${r.ms.toFixed(1).padStart(8)}${flag}`);
  }
  console.log(`    runs beyond the minimum: ${over} (goal 0: ${over === 0 ? 'met' : 'missed'})${missing ? `; facts not read: ${missing}` : ''}`);
}

async function main() {
  const args = process.argv.slice(2);
  let runs = 3;
  let given = null;
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--runs') runs = Number(args[++i]);
    else given = args[i];
  }
  if (!(runs > 0)) {
    console.error('usage: node bench/facts/open_reads.mjs [--runs 3] [REPO]');
    process.exit(2);
  }
  if (!existsSync(program)) throw new Error(`no program at ${program}`);
  const dir = mkdtempSync(join(tmpdir(), 'corvalent-bench-reads-'));
  const display = await Display.start({ logDir: dir, size: '1440x900x24' });
  console.log(`program: ${program} (load average ${load()})`);
  const names = ['open', ...PHASES.map((p) => p.name)];
  const rounds = names.map(() => []);
  try {
    for (let i = 0; i < runs; i++) {
      const repo = given ?? makeRepo(mkdtempSync(join(dir, 'repo-')));
      const phases = await once(repo, display, dir);
      phases.forEach((p, k) => rounds[k].push(p));
      if (process.env.BENCH_VERBOSE) {
        phases.forEach((list, k) => {
          console.log(`  run ${i + 1}, ${names[k]}:`);
          const t0 = list[0]?.start ?? 0;
          for (const x of list) console.log(`    +${(x.start - t0).toFixed(0).padStart(5)} ms ${(x.end - x.start).toFixed(1).padStart(6)} ms  git ${command(x.argv).join(' ')}`);
        });
      }
    }
    report('open', rounds[0], OPEN.least);
    PHASES.forEach((p, k) => report(`refresh after ${/^[aeiou]/.test(p.name) ? 'an' : 'a'} ${p.name}`, rounds[k + 1], p.least));
    console.log(`  (load average after: ${load()})`);
  } finally {
    await display.stop().catch(() => {});
    rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e.stack ?? e);
  process.exit(1);
});
