// The real program started on a working tree whose one changed file has a
// diff of a few hundred megabytes (see bench/gen_bigdiff.py), with a HOME of
// its own under its own Xvfb and no driver in the timed path. Ctrl+1 shows
// the Changes view, which selects that file and reads its diff: from the
// marks its page writes (CORVALENT_BENCH_MARKS) the file diff call's time,
// from the page's call to its parsed reply, as a ratio to `git diff` of that
// file run whole with the program's flags (its output read from a pipe as
// git writes it), and the reply's size. Beside it the resident memory of the
// web process before, while the diff is shown and after the view has left it
// (Ctrl+2 shows the History), and the peak of the program with its git runs.
//
//   node bench/page/big_diff.mjs [--runs 3] REPO
//
// Goals: the diff within 1.5 x git diff, the web process under 600 MB while
// it is shown and back to its usual size after, the program's peak under 500 MB.
import { existsSync, mkdtempSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Display } from '../../tests/e2e/lib/program.mjs';
import { timedGit } from '../lib/git_timed.mjs';
import { program, startProgram } from '../lib/program.mjs';
import { rss, tree } from '../e2e/procs.mjs';

const RATIO_GOAL = 1.5;
const WEB_GOAL = 600 * (1 << 20);
const PROGRAM_GOAL = 500 * (1 << 20);
const SETTLE_MS = 3000;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const mb = (b) => `${(b / (1 << 20)).toFixed(0)} MB`;
const ms = (x) => `${Math.round(x)} ms`;
const load = () => loadavg().map((x) => x.toFixed(1)).join(' ');
const stats = (xs, f = ms) => `min ${f(Math.min(...xs))}, median ${f(median(xs))}`;

// git's diff read as it writes it, not gathered into one string.
const gitDiffWhole = (repo, path) =>
  timedGit(repo, ['--literal-pathspecs', 'diff', '--no-color', '--no-ext-diff', '-U3', '--', path]);

/** RSS of the web process, and of the program with the git runs alive at that moment. */
function memory(pid) {
  let web = 0;
  let own = rss(pid);
  for (const p of tree(pid)) {
    if (p.comm.startsWith('WebKitWeb')) web = Math.max(web, rss(p.pid));
    else if (p.comm === 'git' || p.comm.startsWith('git-')) own += rss(p.pid);
  }
  return { web, own };
}

function windowId(display, pid) {
  return display.run('xdotool', ['search', '--sync', '--onlyvisible', '--pid', String(pid)]).trim().split('\n')[0];
}

async function once(repo, display) {
  const peak = { web: 0, own: 0 };
  const app = startProgram(repo, display, {
    parse: (line) => {
      const m = /corvalent-mark ([a-z-]+)((?: -?\d+)*) (\d+)$/.exec(line.trim());
      return m && { name: m[1], args: m[2].trim() ? m[2].trim().split(' ').map(Number) : [], at: Number(m[3]) };
    },
    sample: (pid) => {
      const m = memory(pid);
      peak.web = Math.max(peak.web, m.web);
      peak.own = Math.max(peak.own, m.own);
    },
  });
  const mark = async (name, timeout = 600000) => {
    const m = await app.mark((x) => x.name === name, timeout, ` ${name}`);
    if (!m) throw new Error(`no mark ${name} within ${timeout} ms: ${app.errors()}`);
    return m;
  };
  try {
    await mark('status-reply');
    await mark('first-rows');
    await sleep(SETTLE_MS);
    const before = memory(app.pid);
    peak.web = 0;
    const id = windowId(display, app.pid);
    display.run('xdotool', ['windowactivate', '--sync', id]);
    display.run('xdotool', ['key', '--clearmodifiers', 'ctrl+1']);
    const sent = await mark('diff-sent');
    const reply = await mark('diff-reply');
    await sleep(SETTLE_MS);
    const shown = { ...memory(app.pid), peak: peak.web };
    display.run('xdotool', ['key', '--clearmodifiers', 'ctrl+2']);
    await sleep(SETTLE_MS * 2);
    const after = memory(app.pid);
    return { diff: reply.at - sent.at, bytes: reply.args[0], before, shown, after, ownPeak: peak.own };
  } finally {
    await app.stop();
  }
}

async function main() {
  const args = process.argv.slice(2);
  let runs = 3;
  let repo = null;
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--runs') runs = Number(args[++i]);
    else repo = resolve(args[i]);
  }
  if (!repo || !(runs > 0)) {
    console.error('usage: node bench/page/big_diff.mjs [--runs 3] REPO');
    process.exit(2);
  }
  if (!existsSync(program)) throw new Error(`no program at ${program}`);
  const display = await Display.start({ logDir: mkdtempSync(join(tmpdir(), 'corvalent-bench-diff-')), size: '1440x900x24' });
  console.log(`program: ${program}\n${repo} (load average ${load()})`);
  const path = 'big.txt';
  await gitDiffWhole(repo, path); // a warm cache for git and the program alike
  const rs = [];
  const floor = [];
  try {
    for (let run = 0; run < runs; run++) {
      floor.push(await gitDiffWhole(repo, path));
      const r = await once(repo, display);
      rs.push(r);
      if (process.env.BENCH_VERBOSE) console.log(`    run ${run + 1}: ${JSON.stringify(r)}`);
    }
  } finally {
    await display.stop().catch(() => {});
  }
  const d = rs.map((r) => r.diff);
  const g = floor.map((f) => f.ms);
  const rmin = Math.min(...d) / Math.min(...g);
  const rmed = median(d) / median(g);
  console.log(`  git diff of ${path} whole: ${stats(g)}, ${mb(floor[0].bytes)} of output`);
  console.log(`  file diff in the page (git run, parse, JSON, transfer, JSON.parse): ${stats(d)}; reply ${(rs[0].bytes / (1 << 20)).toFixed(1)} MB`);
  console.log(`  ratio to git: min ${rmin.toFixed(2)}, median ${rmed.toFixed(2)}; goal ≤ ${RATIO_GOAL} (${rmin <= RATIO_GOAL ? 'met' : 'missed'})`);
  const webShown = Math.max(...rs.map((r) => Math.max(r.shown.peak, r.shown.web)));
  console.log(`  RSS web process: before ${stats(rs.map((r) => r.before.web), mb)}; while shown peak ${mb(webShown)}; goal < ${mb(WEB_GOAL)} (${webShown < WEB_GOAL ? 'met' : 'missed'}); after leaving ${stats(rs.map((r) => r.after.web), mb)}`);
  const own = Math.max(...rs.map((r) => r.ownPeak));
  console.log(`  RSS of the program: peak ${mb(own)}; goal < ${mb(PROGRAM_GOAL)} (${own < PROGRAM_GOAL ? 'met' : 'missed'})`);
  console.log(`  (load average after: ${load()})`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
