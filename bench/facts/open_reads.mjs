// The git runs of one open and of its first refresh, in the real program
// (release build with the page embedded) started on a small repository given
// as its launch argument, with a HOME of its own under its own Xvfb: a
// recording `git` first on PATH writes each run's arguments and its start and
// end. The open is every run from the start until the runs have been quiet
// for a while after the first history rows; the refresh is every run after a
// file is written into the working tree (the watcher's change), until quiet
// again. Prints each kind of run with its count and the time those runs took,
// beside the minimum an open needs: each fact read once.
//
//   node bench/facts/open_reads.mjs [--runs 3] [REPO]
//
// Without REPO a one-commit repository is made. CORVALENT_E2E_PROGRAM names
// the program; BENCH_VERBOSE=1 prints every run in order.
import { execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Display } from '../../tests/e2e/lib/program.mjs';
import { program, startProgram } from '../lib/program.mjs';

// How long the runs must be quiet for a phase to count as over (ms).
const QUIET_MS = 2500;

// The facts an open reads, by the git runs that read them; the minimum is
// one run of each. Runs of no fact listed here are shown as "other".
const FACTS = [
  { fact: 'resolution', kind: (a) => a[0] === 'rev-parse' && a.includes('--show-toplevel') },
  { fact: 'status (whole)', kind: (a) => a[0] === 'status' && a.includes('--untracked-files=all') },
  { fact: 'HEAD', kind: (a) => a[0] === 'rev-parse' && a.includes('--verify') && a.at(-1) === 'HEAD' },
  { fact: 'HEAD branch', kind: (a) => a[0] === 'symbolic-ref' && a.at(-1) === 'HEAD' },
  // Every ref with its object: the history's signature of the refs (with
  // HEAD's branch marked, which is HEAD and its branch read in the same run).
  {
    fact: 'ref listing',
    kind: (a) =>
      a[0] === 'for-each-ref' &&
      a.length === 2 &&
      (a[1] === '--format=%(objectname) %(refname)' || a[1] === '--format=%(HEAD)%(objectname) %(refname)'),
  },
  { fact: 'merged refs', kind: (a) => a[0] === 'for-each-ref' && a.some((x) => x.startsWith('--merged')) },
  { fact: 'worktree list', kind: (a) => a[0] === 'worktree' && a[1] === 'list' },
  { fact: 'remotes', kind: (a) => a[0] === 'remote' },
  { fact: 'identity: user.name', kind: (a) => a[0] === 'config' && a.at(-1) === 'user.name' },
  { fact: 'identity: user.email', kind: (a) => a[0] === 'config' && a.at(-1) === 'user.email' },
  { fact: 'identity: user.signingkey', kind: (a) => a[0] === 'config' && a.at(-1) === 'user.signingkey' },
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
    const open = await quiet(log, app);
    // An outside change: the watcher's event brings the first refresh.
    writeFileSync(join(repo, `changed-${Date.now()}.txt`), 'changed\n');
    const all = await quiet(log, app);
    return { open, refresh: all.slice(open.length) };
  } finally {
    await app.stop();
  }
}

// `resolved`: whether the phase must resolve the repository (a refresh takes the open's).
function report(label, rounds, resolved = true) {
  const tallies = rounds.map(tally);
  const kinds = [...new Set(tallies.flatMap((t) => [...t.keys()]))];
  const med = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return s[Math.floor((s.length - 1) / 2)];
  };
  const row = (k) => {
    const counts = tallies.map((t) => t.get(k)?.count ?? 0);
    const ms = tallies.map((t) => t.get(k)?.ms ?? 0);
    return { k, count: med(counts), ms: med(ms), fact: FACTS.some((f) => f.fact === k) };
  };
  const rows = kinds.map(row).sort((a, b) => Number(b.fact) - Number(a.fact) || b.count - a.count || a.k.localeCompare(b.k));
  const total = med(rounds.map((r) => r.length));
  const totalMs = med(tallies.map((t) => [...t.values()].reduce((a, x) => a + x.ms, 0)));
  console.log(`\n  ${label}: ${total} git runs, ${totalMs.toFixed(0)} ms of git in all (median of ${rounds.length})`);
  console.log(`    ${'kind'.padEnd(44)} ${'runs'.padStart(5)} ${'minimum'.padStart(8)} ${'ms'.padStart(8)}`);
  let over = 0;
  const least = (k) => (k === 'resolution' && !resolved ? 0 : 1);
  for (const r of rows) {
    const min = r.fact ? least(r.k) : '-';
    const extra = r.fact ? Math.max(0, r.count - least(r.k)) : 0;
    over += extra;
    const flag = extra ? '  (over)' : '';
    console.log(`    ${r.k.padEnd(44)} ${String(r.count).padStart(5)} ${String(min).padStart(8)} ${r.ms.toFixed(1).padStart(8)}${flag}`);
  }
  for (const f of FACTS) {
    if (!kinds.includes(f.fact)) console.log(`    ${f.fact.padEnd(44)} ${'0'.padStart(5)} ${String(least(f.fact)).padStart(8)}`);
  }
  console.log(`    fact reads beyond one each: ${over} (goal 0: ${over === 0 ? 'met' : 'missed'})`);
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
  const opens = [];
  const refreshes = [];
  try {
    for (let i = 0; i < runs; i++) {
      const repo = given ?? makeRepo(mkdtempSync(join(dir, 'repo-')));
      const r = await once(repo, display, dir);
      if (given) spawnSync('git', ['-C', repo, 'clean', '-fq', '--', 'changed-*.txt']);
      opens.push(r.open);
      refreshes.push(r.refresh);
      if (process.env.BENCH_VERBOSE) {
        for (const [name, list] of [['open', r.open], ['refresh', r.refresh]]) {
          console.log(`  run ${i + 1}, ${name}:`);
          const t0 = list[0]?.start ?? 0;
          for (const x of list) console.log(`    +${(x.start - t0).toFixed(0).padStart(5)} ms ${(x.end - x.start).toFixed(1).padStart(6)} ms  git ${command(x.argv).join(' ')}`);
        }
      }
    }
    report('open', opens);
    report('first refresh', refreshes, false);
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
