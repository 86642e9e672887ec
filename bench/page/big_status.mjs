// The real program started on a working tree with many changed files (see
// bench/gen_changes.py), with a HOME of its own under its own Xvfb and no
// driver in the timed path. Read from the marks its page writes to the
// program's output (CORVALENT_BENCH_MARKS): the status call's reply (its time
// in the backend, its size, its rows), then Ctrl+1 shows the Changes view and
// the time from the reply to its first rows drawn, a click on a row (by
// xdotool, as a user's) and the time until that row is drawn selected, and
// then its diff drawn (also from the page's own click event, which leaves out
// the click's way through xdotool, the X server and the web view).
// Beside them `git status --porcelain=v2 -z` run whole with the program's
// flags, and the resident memory of the web process and of all the
// program's processes, at their peak and settled. Measured with the
// generator's small commit at the head, then with its commit of every tracked
// file there (the history's details list that commit's files at start).
//
//   node bench/page/big_status.mjs [--runs 3] REPO
//
// Goal: first rows and the click answered within 2 s of the reply, the web
// process under 600 MB. CORVALENT_E2E_PROGRAM names the program (the release
// build's by default); its page must be embedded.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Display } from '../../tests/e2e/lib/program.mjs';
import { program, startProgram } from '../lib/program.mjs';
import { rss, tree } from '../e2e/procs.mjs';

const USABLE_GOAL_MS = 2000;
const WEB_GOAL = 600 * (1 << 20);
const SETTLE_MS = 3000;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const mb = (b) => `${(b / (1 << 20)).toFixed(0)} MB`;
const ms = (x) => `${Math.round(x)} ms`;
const load = () => loadavg().map((x) => x.toFixed(1)).join(' ');

function gitStatusWhole(repo) {
  const t = process.hrtime.bigint();
  const r = spawnSync('git', ['--no-optional-locks', 'status', '--porcelain=v2', '--branch', '-z', '--untracked-files=all'], {
    cwd: repo,
    env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1', LC_ALL: 'C' },
    maxBuffer: 1 << 30,
  });
  if (r.status !== 0) throw new Error(`git status failed: ${r.stderr}`);
  return { ms: Number(process.hrtime.bigint() - t) / 1e6, bytes: r.stdout.length };
}

/** RSS of the web process and of all the program's processes together. */
function memory(pid) {
  const ps = tree(pid).filter((p) => p.pid === pid || p.comm.startsWith('WebKit'));
  let web = 0;
  let all = 0;
  for (const p of ps) {
    const r = rss(p.pid);
    all += r;
    if (p.comm.startsWith('WebKitWeb')) web = Math.max(web, r);
  }
  return { web, all };
}

function start(repo, display) {
  const peak = { web: 0, all: 0 };
  const app = startProgram(repo, display, {
    parse: (line) => {
      const m = /corvalent-mark ([a-z-]+)((?: -?\d+)*) (\d+)$/.exec(line.trim());
      return m && { name: m[1], args: m[2].trim() ? m[2].trim().split(' ').map(Number) : [], at: Number(m[3]) };
    },
    sample: (pid) => {
      const m = memory(pid);
      peak.web = Math.max(peak.web, m.web);
      peak.all = Math.max(peak.all, m.all);
    },
  });
  return {
    pid: app.pid,
    peak,
    async mark(name, timeout) {
      const m = await app.mark((x) => x.name === name, timeout, ` ${name}`);
      if (!m) throw new Error(`no mark ${name} within ${timeout} ms: ${app.errors()}`);
      return m;
    },
    stop: app.stop,
  };
}

/** The program's visible window and its client area on the screen. */
function windowOf(display, pid) {
  const id = display.run('xdotool', ['search', '--sync', '--onlyvisible', '--pid', String(pid)]).trim().split('\n')[0];
  // xwininfo's place is the window's own area, inside the window manager's
  // frame (xdotool's adds the frame's extents to it).
  const info = display.run('xwininfo', ['-id', id]);
  const field = (name) => Number(new RegExp(`${name}:\\s*(-?\\d+)`).exec(info)[1]);
  return { id, x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), w: field('Width'), h: field('Height') };
}

async function once(repo, display) {
  const app = start(repo, display);
  try {
    const sent = await app.mark('status-sent', 120000);
    const text = await app.mark('status-text', 600000);
    const reply = await app.mark('status-reply', 600000);
    // The backend's own marks split the call: its start, git's rows read, the reply written.
    const began = await app.mark('status-start', 1000);
    const read = await app.mark('status-read', 1000);
    const replied = await app.mark('status-replied', 1000);
    const win = windowOf(display, app.pid);
    display.run('xdotool', ['windowactivate', '--sync', win.id]);
    display.run('xdotool', ['key', '--clearmodifiers', 'ctrl+1']);
    const rows = await app.mark('changes-rows', 600000);
    // The mark gives the row's point in the page and the page's size: the page fills the window's bottom.
    const [x, y, iw, ih] = rows.args;
    const sx = win.x + (win.w - iw) + x;
    const sy = win.y + (win.h - ih) + y;
    const clickAt = Date.now();
    display.run('xdotool', ['mousemove', String(sx), String(sy), 'click', '1']);
    const clicked = await app.mark('row-clicked', 600000);
    const selected = await app.mark('row-selected', 600000);
    const diffShown = await app.mark('diff-shown', 600000);
    const counts = await app.mark('counts-reply', 600000);
    const countsText = await app.mark('counts-text', 600000);
    await sleep(SETTLE_MS);
    const settled = memory(app.pid);
    return {
      backend: reply.at - sent.at,
      transfer: text.at - sent.at,
      parse: reply.at - text.at,
      split: { call: began.at - sent.at, git: read.at - began.at, write: replied.at - read.at, carry: text.at - replied.at },
      bytes: reply.args[0],
      entries: reply.args[1],
      rows: rows.at - reply.at,
      click: selected.at - clickAt,
      diff: diffShown.at - clickAt,
      // The click's way to the page (xdotool, the X server, the web view) apart.
      delivered: clicked.at - clickAt,
      pageDiff: diffShown.at - clicked.at,
      counts: counts.at - sent.at,
      countsParse: counts.at - countsText.at,
      countsBytes: counts.args[0],
      usable: selected.at - reply.at,
      peak: { ...app.peak },
      settled,
    };
  } finally {
    await app.stop();
  }
}

function gitOut(repo, args) {
  const r = spawnSync('git', args, { cwd: repo, env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1' }, encoding: 'utf8' });
  return r.status === 0 ? r.stdout.trim() : null;
}

/** `git diff` of one file, with the program's flags, run whole. */
function gitDiffOne(repo, path) {
  const t = process.hrtime.bigint();
  const r = spawnSync('git', ['--literal-pathspecs', 'diff', '--no-color', '--no-ext-diff', '-U3', '--', path], {
    cwd: repo,
    env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1', LC_ALL: 'C' },
    maxBuffer: 1 << 30,
  });
  if (r.status !== 0) throw new Error(`git diff failed: ${r.stderr}`);
  return Number(process.hrtime.bigint() - t) / 1e6;
}

const stats = (xs) => `min ${ms(Math.min(...xs))}, median ${ms(median(xs))}`;

async function measure(repo, display, runs) {
  const rs = [];
  const floor = [];
  const diffFloor = [];
  // A modified file like the one clicked (the list's fourth row).
  const one = gitOut(repo, ['ls-files', '-m', '--', 'src00/d00']).split('\n')[3];
  for (let run = 0; run < runs; run++) {
    floor.push(gitStatusWhole(repo));
    diffFloor.push(gitDiffOne(repo, one));
    const r = await once(repo, display);
    rs.push(r);
    if (process.env.BENCH_VERBOSE) console.log(`    run ${run + 1}: ${JSON.stringify(r)}`);
  }
  const g = median(floor.map((f) => f.ms));
  const m = (f) => median(rs.map(f));
  const backend = m((r) => r.backend);
  const usable = m((r) => r.usable);
  const web = Math.max(...rs.map((r) => Math.max(r.peak.web, r.settled.web)));
  console.log(`    ${rs[0].entries.toLocaleString('en')} entries; reply ${(rs[0].bytes / (1 << 20)).toFixed(1)} MB of JSON; git's output ${(floor[0].bytes / (1 << 20)).toFixed(1)} MB`);
  console.log(`    git status --porcelain=v2 -z (the program's flags) whole: ${ms(g)}`);
  const list = rs.map((r) => r.backend);
  const gs = floor.map((f) => f.ms);
  console.log(`    status reply in the page (git run, parse, JSON, transfer, JSON.parse): ${stats(list)}; ratio to git min ${(Math.min(...list) / Math.min(...gs)).toFixed(2)}, median ${(backend / g).toFixed(2)}; goal ≤ 1.5`);
  console.log(
    `    of which: to the reply's text in the page (git run, parse, JSON, transfer) ${stats(rs.map((r) => r.transfer))}, over git min ${ms(Math.min(...rs.map((r) => r.transfer)) - Math.min(...gs))}; its JSON.parse ${stats(rs.map((r) => r.parse))}`,
  );
  console.log(
    `    line counts in the page after the status call (status_counts: status, numstat, counted lines): ${stats(rs.map((r) => r.counts))}; ratio to git ${(m((r) => r.counts) / g).toFixed(2)}; reply ${(rs[0].countsBytes / (1 << 20)).toFixed(1)} MB, its JSON.parse ${stats(rs.map((r) => r.countsParse))}`,
  );
  const diffs = rs.map((r) => r.diff);
  console.log(`    click to the row's diff drawn: ${stats(diffs)}, git diff of one file ${stats(diffFloor)}; over git min ${ms(Math.min(...diffs) - Math.min(...diffFloor))}, median ${ms(median(diffs) - median(diffFloor))}; goal ≤ 300 ms after the click`);
  console.log(
    `    of which: the click's way to the page (xdotool, X, the web view) ${stats(rs.map((r) => r.delivered))}; from the page's click event to the diff drawn ${stats(rs.map((r) => r.pageDiff))}`,
  );
  console.log(`    after the reply: Changes rows drawn ${ms(m((r) => r.rows))}, click answered in ${ms(m((r) => r.click))}, usable at ${ms(usable)}; goal ≤ ${ms(USABLE_GOAL_MS)} (${usable <= USABLE_GOAL_MS ? 'met' : 'missed'}) [${rs.map((r) => Math.round(r.usable)).join(' ')}]`);
  console.log(
    `    RSS web process: peak ${mb(web)}, settled ${mb(m((r) => r.settled.web))}; goal < ${mb(WEB_GOAL)} (${web < WEB_GOAL ? 'met' : 'missed'}); all processes peak ${mb(Math.max(...rs.map((r) => r.peak.all)))}`,
  );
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
    console.error('usage: node bench/page/big_status.mjs [--runs 3] REPO');
    process.exit(2);
  }
  if (!existsSync(program)) throw new Error(`no program at ${program}`);
  const shotDir = mkdtempSync(join(tmpdir(), 'corvalent-bench-status-'));
  const display = await Display.start({ logDir: shotDir, size: '1440x900x24' });
  console.log(`program: ${program}\n${repo} (load average ${load()})`);
  gitStatusWhole(repo); // a warm cache for git and the program alike
  const branch = gitOut(repo, ['symbolic-ref', '-q', 'HEAD']);
  const head = gitOut(repo, ['rev-parse', 'HEAD']);
  const parent = gitOut(repo, ['rev-parse', '-q', '--verify', 'HEAD~1']);
  try {
    console.log('  with the small commit at the head:');
    await measure(repo, display, runs);
    // The generator's first commit holds every tracked file: the history shows
    // it first when it is the head (the branch is put back after).
    if (branch && parent) {
      gitOut(repo, ['update-ref', branch, parent]);
      console.log('  with the commit of every tracked file at the head:');
      await measure(repo, display, runs);
    }
  } finally {
    if (branch && head) gitOut(repo, ['update-ref', branch, head]);
    await display.stop().catch(() => {});
  }
  console.log(`  (load average after: ${load()})`);
}

main().catch((e) => {
  console.error(e.stack ?? e);
  process.exit(1);
});
