// A long session's memory: the real program with five tabs (a 30,000-commit
// repository in front, four small ones behind it), changed from outside
// many times, first in the tabs behind, then in the front one, then used
// (tab switches, paging, finds). At each checkpoint the web view's
// JavaScript garbage is collected (a page function of the web process
// extension in bench/memory, loaded through CORVALENT_BENCH_EXTENSIONS)
// and the private memory (Private_Dirty, and Private_Clean but a file's) of
// the program and of its web process is printed: after the first 100 changes,
// after every 500, and after the front tab's first 100 changes. Both
// baselines are printed, and growth is judged from the later one (the front
// tab's working set is made by its first changes, not by time): goal at the
// end within 10 MB of it for the web process, 5 MB for the program. Beside it the web process's CPU time so far, and for the
// paging uses the time from the scroll to the first frame whose rows in
// view are all loaded: what giving memory back costs.
//
// node bench/e2e/long_session.mjs [--changes N] [--uses N] [--commits N]
// (defaults 2000, 200 and 30000; BENCH_VERBOSE=1 prints each step's figures).
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { Sandbox } from '../../tests/e2e/lib/fixtures.mjs';
import { Display, Program } from '../../tests/e2e/lib/program.mjs';
import { tree } from './procs.mjs';

const arg = (name, def) => {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? Number(process.argv[i + 1]) : def;
};
const CHANGES = arg('changes', 2000);
const USES = arg('uses', 200);
const COMMITS = arg('commits', 30000);
const GOAL_MB = { program: 5, web: 10 };
const verbose = !!process.env.BENCH_VERBOSE;

process.env.CORVALENT_E2E_PROGRAM ??= fileURLToPath(new URL('../../build/release/apps/desktop/corvalent-desktop', import.meta.url));

/** CPU time `pid` has used (user + system), in seconds (0 once it is gone). */
function cpuSeconds(pid) {
  try {
    const s = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
    return (Number(f[11]) + Number(f[12])) / 100;
  } catch {
    return 0;
  }
}

/**
 * Private memory of `pid` in bytes (0 once it is gone): its private dirty
 * pages, and its clean private pages other than a file's. A file's clean
 * pages (the libraries' code) count as private only while no other process
 * maps them: they would change with the programs started or ended beside it.
 */
function privateBytes(pid) {
  try {
    const t = readFileSync(`/proc/${pid}/smaps`, 'utf8');
    let kb = 0;
    let file = false;
    for (const line of t.split('\n')) {
      const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
      if (head) {
        file = head[1].startsWith('/');
        continue;
      }
      const m = /^Private_(Clean|Dirty):\s+(\d+) kB/.exec(line);
      if (m && (m[1] === 'Dirty' || !file)) kb += Number(m[2]);
    }
    return kb * 1024;
  } catch {
    return 0;
  }
}

const mb = (b) => (b / 1048576).toFixed(1);

const extensions = fileURLToPath(new URL('../../build/release/bench/memory/extensions', import.meta.url));
if (!existsSync(`${extensions}/libcorvalent_bench_collect.so`)) throw new Error(`build the release tree first: ${extensions} has no extension`);
const sandbox = new Sandbox('corvalent-bench-');
const display = await Display.start({ logDir: sandbox.root });
let app = null;
try {
  const big = sandbox.repo('front');
  big.importLine(COMMITS, (i) => `Front change ${i + 1}`);
  const small = ['alpha', 'beta', 'gamma', 'delta'].map((n) => {
    const r = sandbox.repo(n);
    r.commit(`Start ${n}`, { 'a.txt': 'a\n', 'b.txt': 'b\n' });
    return r;
  });
  app = await Program.launch({
    display,
    env: { ...sandbox.env, CORVALENT_BENCH_MARKS: '1', CORVALENT_BENCH_EXTENSIONS: extensions },
    args: [...small.map((r) => r.path), big.path],
    logDir: sandbox.root,
    log: `${sandbox.root}/driver.log`,
  });
  await app.ready();
  await app.waitFor((n) => document.querySelectorAll('.repo-tabs .rt .rt-open').length === n, { args: [5], message: 'five tabs', timeout: 90000 });
  await showTab(big);

  // Counts, in the page, the change events per location (of the repository,
  // of its refs alone or of its work tree alone) and the status replies.
  await app.eval(() => {
    const shell = window.__CORVALENT_SHELL__;
    if (window.__bench) return;
    const b = (window.__bench = { changed: {}, statuses: 0 });
    const dispatch = shell.dispatch;
    shell.dispatch = (event, payload, target) => {
      const where = event === 'repo-changed' || event === 'refs-changed' ? payload : event === 'work-tree-changed' ? payload?.location : null;
      if (where) b.changed[where] = (b.changed[where] ?? 0) + 1;
      dispatch(event, payload, target);
    };
    const invoke = shell.invoke;
    shell.invoke = (cmd, args) => {
      const r = invoke(cmd, args);
      if (cmd === 'status') void r.then(() => (b.statuses += 1), () => (b.statuses += 1));
      return r;
    };
  });

  const webProcess = () => tree(app.pid).find((p) => p.comm.startsWith('WebKitWebProces'))?.pid ?? null;
  const rows = [];
  const checkpoint = async (label) => {
    // Collected twice, with time between for the allocator to give pages back.
    for (let i = 0; i < 2; i++) {
      await app.eval(() => window.__corvalentCollect());
      await sleep(1500);
    }
    const web = webProcess();
    const js = await app.eval(() => {
      const h = window.__corvalentHeap();
      const dom = document.getElementsByTagName('*').length;
      return { heap: h.heapSize, objects: h.objectCount, dom, types: verboseTypes(h.objectTypeCounts) };
      function verboseTypes(t) {
        return Object.entries(t).sort((a, b) => b[1] - a[1]).slice(0, 12);
      }
    });
    // The program with the git runs it has under way at that moment.
    const gits = tree(app.pid).filter((p) => p.comm === 'git' || p.comm.startsWith('git-'));
    const program = gits.reduce((a, p) => a + privateBytes(p.pid), privateBytes(app.pid));
    const row = { label, at: done, program, web: web ? privateBytes(web) : 0, cpu: web ? cpuSeconds(web) : 0, js };
    rows.push(row);
    console.log(
      `${label.padEnd(34)} program ${mb(row.program).padStart(6)} MB   web process ${mb(row.web).padStart(6)} MB` +
        `   (JS heap ${mb(js.heap)} MB, ${js.objects} objects, ${js.dom} elements; web process CPU ${row.cpu.toFixed(1)} s)`,
    );
    if (verbose) console.log(`    ${JSON.stringify(js.types)}`);
  };

  let done = 0;
  const perRepo = new Map();
  /** One outside change in `repo`: an edit, a commit every other, a stash and pop every 10th, a branch every 15th. */
  const change = (repo) => {
    const k = (perRepo.get(repo) ?? 0) + 1;
    perRepo.set(repo, k);
    repo.write({ 'a.txt': `a ${k}\n` });
    if (k % 10 === 0) {
      repo.write({ 'b.txt': `b ${k}\n` });
      repo.git('stash', '-q');
      repo.git('stash', 'pop', '-q');
    }
    if (k % 15 === 0) repo.git('branch', `left-${k}`);
    if (k % 2 === 0) repo.commit(`Outside ${k}`);
  };
  const events = (repo) => app.eval((p) => window.__bench.changed[p] ?? 0, repo.path);
  // The front tab's changes start at CHANGES; its first 100 make the later baseline.
  const frontBase = CHANGES + Math.min(100, CHANGES);
  let frontRow = null;
  const afterChanges = async (n) => {
    const before = done;
    done += n;
    const due = done === 100 || (done > 100 && Math.floor((done - 100) / 500) > Math.floor((before - 100) / 500));
    if (done === frontBase) {
      await checkpoint(`after ${done} changes (front's first ${frontBase - CHANGES})`);
      frontRow = rows.at(-1);
    } else if (due) await checkpoint(`after ${done} changes`);
  };

  // Behind: a change in each small repository at once, then each one's event.
  const target = CHANGES;
  while (done < target) {
    const batch = small.slice(0, Math.min(small.length, target - done));
    const seen = await Promise.all(batch.map(events));
    batch.forEach(change);
    await app.waitFor(
      (paths, counts) => paths.every((p, i) => (window.__bench.changed[p] ?? 0) > counts[i]),
      { args: [batch.map((r) => r.path), seen], message: 'the changes behind reported' },
    );
    await afterChanges(batch.length);
  }
  if (rows.at(-1)?.at !== done) await checkpoint(`after ${done} changes (behind)`);

  // In front: each change reported and the status read again after it.
  const frontEnd = done + CHANGES;
  while (done < frontEnd) {
    const seen = await events(big);
    const statuses = await app.eval(() => window.__bench.statuses);
    change(big);
    await app.waitFor((p, c) => (window.__bench.changed[p] ?? 0) > c, { args: [big.path, seen], message: 'the front change reported' });
    await app.waitFor((s) => window.__bench.statuses > s, { args: [statuses], message: 'the front tab read again' });
    await afterChanges(1);
  }
  if (rows.at(-1)?.at !== done) await checkpoint(`after ${done} changes (front)`);

  // Use: the next tab, paging through the front history, a find.
  const tabs = [...small, big];
  const paging = [];
  const useStart = Date.now();
  for (let u = 1; u <= USES; u++) {
    if (u % 4 === 0) {
      await showTab(big);
      // The time from the scroll to the first frame whose rows in view are all loaded.
      const ms = await app.eval(async (at) => {
        const s = document.querySelector('.history:not([hidden]) .hist-scroll');
        if (!s) throw new Error('no history list');
        const t0 = performance.now();
        s.scrollTop = at * s.scrollHeight;
        for (;;) {
          await new Promise((r) => requestAnimationFrame(r));
          const view = s.getBoundingClientRect();
          const shown = [...s.querySelectorAll('.row')].filter((r) => {
            const b = r.getBoundingClientRect();
            return b.bottom > view.top && b.top < view.bottom;
          });
          if (shown.some((r) => r.id.startsWith('commit-')) && !shown.some((r) => r.classList.contains('ph'))) return performance.now() - t0;
          if (performance.now() - t0 > 30000) throw new Error('rows after paging');
        }
      }, (u % 37) / 37);
      paging.push(ms);
    } else if (u % 10 === 5) {
      await showTab(big);
      await app.keys('ctrl+f');
      await app.waitFor(() => document.activeElement?.id === 'find-text', { message: 'the find field' });
      await app.eval((t) => {
        const f = document.getElementById('find-text');
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
        set.call(f, t);
        f.dispatchEvent(new Event('input', { bubbles: true }));
      }, `Front change ${(u * 97) % COMMITS}`);
      await app.waitFor(() => /match/.test(document.querySelector('.find .find-count')?.textContent ?? ''), { message: 'the find count' });
      await app.keys('Escape');
    } else {
      await showTab(tabs[u % tabs.length]);
    }
    if (u % 50 === 0) await checkpoint(`after ${u} uses`);
  }
  if (USES % 50 !== 0) await checkpoint(`after ${USES} uses`);
  if (paging.length) {
    paging.sort((a, b) => a - b);
    const q = (f) => paging[Math.min(paging.length - 1, Math.floor(f * paging.length))].toFixed(0);
    console.log(`paging: ${paging.length} jumps, scroll to loaded rows p50 ${q(0.5)} ms, p90 ${q(0.9)} ms, max ${q(1)} ms; uses took ${((Date.now() - useStart) / 1000).toFixed(1)} s (checkpoints included)`);
  }
  console.log('-- 30 s quiet');
  await sleep(30000);
  await checkpoint('quiet');

  const first = rows[0];
  const later = frontRow ?? first;
  const last = rows.at(-1);
  console.log(`baselines: ${first.label} (program ${mb(first.program)} MB, web process ${mb(first.web)} MB); ${later.label} (program ${mb(later.program)} MB, web process ${mb(later.web)} MB)`);
  for (const k of ['program', 'web']) {
    const fromFirst = (last[k] - first[k]) / 1048576;
    const grew = (last[k] - later[k]) / 1048576;
    const sign = (x) => `${x >= 0 ? '+' : ''}${x.toFixed(1)}`;
    console.log(
      `${k === 'web' ? 'web process' : 'program'}: ${mb(later[k])} → ${mb(last[k])} MB from the later baseline (${sign(grew)} MB; goal within ${GOAL_MB[k]} MB) ${grew <= GOAL_MB[k] ? 'met' : 'NOT met'}; ${sign(fromFirst)} MB from the first`,
    );
  }
  if (verbose) console.log(JSON.stringify(rows));
} finally {
  if (app) await app.stop();
  await display.stop();
  sandbox.remove();
}

async function showTab(repo) {
  const name = repo.path.split('/').pop();
  await app.click(`.repo-tabs .rt-open[title$="/${name}"]`);
  await app.find('.toolbar .repo-name', { text: name });
}
