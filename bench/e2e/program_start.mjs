// The real program on a large history: time from its start to the first
// history rows on screen (median of 5 fresh starts) beside `git log
// --topo-order` of the same rows, and the memory of the program's processes
// with the repository open after scrolling to the end.
//   node bench/e2e/program_start.mjs [commits…]   (default 100000 1000000)
// Repositories come from bench/gen_repo.py, kept under build/bench-repos/ as
// bench/run keeps them. The program is the dev build's, or CORVALENT_E2E_PROGRAM.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import { Sandbox } from '../../tests/e2e/lib/fixtures.mjs';
import { Display, Program, Key } from '../../tests/e2e/lib/program.mjs';

const root = fileURLToPath(new URL('../../', import.meta.url));
const sizes = process.argv.slice(2).map(Number).filter(Boolean);
const RUNS = 5;
const ROWS = '.history .row[id^="commit-"]:not(.ph)';

function repoOf(n) {
  const dir = join(root, 'build', 'bench-repos', `history-${n}`);
  if (!existsSync(`${dir}.done`)) {
    process.stderr.write(`generating ${n} commits in ${dir}\n`);
    execFileSync('python3', [join(root, 'bench', 'gen_repo.py'), '--commits', String(n), '--out', dir], { stdio: 'inherit' });
    writeFileSync(`${dir}.done`, '');
  }
  return dir;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function rssMiB(pids) {
  let kib = 0;
  for (const pid of pids) {
    try {
      const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (m) kib += Number(m[1]);
    } catch {
      // Gone meanwhile.
    }
  }
  return kib / 1024;
}

/** One fresh start: ms to the first rows; with `memory`, the RSS after End as well. */
async function start(repo, memory) {
  const sandbox = new Sandbox('corvalent-bench-');
  const display = await Display.start({ logDir: sandbox.root });
  let app = null;
  try {
    const t0 = performance.now();
    app = await Program.launch({ display, env: sandbox.env, args: [repo], logDir: sandbox.root, log: join(sandbox.root, 'driver.log') });
    await app.waitFor((css) => document.querySelectorAll(css).length > 0, { args: [ROWS], interval: 10, timeout: 120000, message: 'the first rows' });
    const first = performance.now() - t0;
    if (!memory) return { first };
    await app.eval(() => document.getElementById('history-list').focus());
    await app.wd.actions().sendKeys(Key.END).perform();
    await app.waitFor(
      () => {
        const on = document.querySelector('.history .row.on:not(.ph)');
        return on && !document.querySelector('.history .row.ph') && on.querySelector('.summary');
      },
      { timeout: 120000, message: 'the last rows' },
    );
    return { first, rss: rssMiB(app.family()) };
  } finally {
    await app?.stop();
    await display.stop();
    sandbox.remove();
  }
}

function gitRows(repo) {
  const t0 = performance.now();
  execFileSync('git', ['-C', repo, 'log', '--topo-order', '--all', '-n', '200', '--format=%H%x00%P%x00%an%x00%ae%x00%at%x00%s'], {
    stdio: ['ignore', 'ignore', 'inherit'],
    env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1' },
  });
  return performance.now() - t0;
}

for (const n of sizes.length ? sizes : [100000, 1000000]) {
  const repo = repoOf(n);
  const firsts = [];
  let mem = null;
  for (let i = 0; i < RUNS; i++) {
    const r = await start(repo, i === RUNS - 1);
    firsts.push(r.first);
    if (r.rss !== undefined) mem = r;
  }
  const git = median(Array.from({ length: RUNS }, () => gitRows(repo)));
  const first = median(firsts);
  console.log(
    `${n} commits: first rows ${first.toFixed(0)} ms (median of ${RUNS}; goal 1500 ms at 1M) ` +
      `beside git log --topo-order of the first 200 rows ${git.toFixed(0)} ms (x${(first / git).toFixed(1)}); ` +
      `memory after End ${mem.rss.toFixed(0)} MiB (goal 1024 MiB at 1M)`,
  );
}
