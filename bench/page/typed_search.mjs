// The typed search as the user waits for it: in the real program (release
// build) on a generated history (or REPO), the find field gets a query that
// matches typed through WebDriver, and the page itself times from the last
// key's input to the first frame drawn after the results are in (the find
// count showing the matches of that query): the page's wait after the last
// key, the search, the reply and the drawing. Beside it one git search of
// the whole text with the program's options, its output read as git writes
// it. Goal: the median within 1.15 x git's.
//
//   node bench/page/typed_search.mjs [--runs 5] [--cores 2,4] [--query TEXT] [REPO]
//
// Without REPO two histories: 20,000 one-line "Front change N" commits
// (made in the sandbox; "change 4242" matches 1) and the 100,000 commits of
// bench/gen_repo.py with their message bodies, merges and a few hundred refs
// (made once under build/bench-repos; "change 4242" matches 11). Each is
// timed with the benchmark, the program, its web view, the display and git
// pinned to the first 2 and then the first 4 processors (`--cores`). With
// REPO give a --query that matches there.
import { execFileSync } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { loadavg } from 'node:os';
import { Sandbox } from '../../tests/e2e/lib/fixtures.mjs';
import { Display, Program } from '../../tests/e2e/lib/program.mjs';
import { timedGit } from '../lib/git_timed.mjs';

const GOAL = 1.15;
const args = process.argv.slice(2);
const opt = (name, def) => {
  const i = args.indexOf(`--${name}`);
  if (i < 0) return def;
  const [v] = args.splice(i, 2).slice(1);
  return v;
};
const RUNS = Number(opt('runs', 5));
const CORES = opt('cores', '2,4').split(',').map(Number);
const QUERY = opt('query', 'change 4242');
const given = args[0] ?? null;
const load = () => loadavg().map((x) => x.toFixed(1)).join(' ');
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const root = fileURLToPath(new URL('../..', import.meta.url));

process.env.CORVALENT_E2E_PROGRAM ??= `${root}build/release/apps/desktop/corvalent-desktop`;

// The program's own search run (the history's search with a text only).
const gitSearch = (repo) =>
  timedGit(repo, ['log', '--no-show-signature', '--encoding=UTF-8', '--format=%H', '--exclude=refs/corvalent/*', '--all', '-i', '--fixed-strings', `--grep=${QUERY}`, 'HEAD']);

// This process and every thread of it on processors 0..n-1: what it starts
// after (the display, the driver, the program, git) inherits that.
const pin = (n) => execFileSync('taskset', ['-a', '-p', '-c', `0-${n - 1}`, String(process.pid)], { stdio: 'ignore' });

const generated = (commits) => {
  const out = `${root}build/bench-repos/history-${commits}`;
  if (!existsSync(`${out}.done`)) {
    execFileSync('python3', [`${root}bench/gen_repo.py`, '--commits', String(commits), '--out', out], { stdio: 'inherit' });
    writeFileSync(`${out}.done`, '');
  }
  return out;
};

const sandbox = new Sandbox('corvalent-bench-');
const results = [];
try {
  const cases = [];
  if (given) cases.push({ name: given, repo: given });
  else {
    const r = sandbox.repo('front');
    r.importLine(20000, (i) => `Front change ${i + 1}`);
    cases.push({ name: '20k one-line commits', repo: r.path });
    cases.push({ name: '100k generated (gen_repo.py)', repo: generated(100000) });
  }
  for (const c of cases) {
    c.found = (await gitSearch(c.repo)).bytes / 41;
    if (!c.found) throw new Error(`"${QUERY}" matches nothing in ${c.repo}: give a --query that matches`);
  }
  for (const cores of CORES) {
    pin(cores);
    for (const c of cases) {
      console.log(`${c.name} on ${cores} cores: "${QUERY}" matches ${c.found} commits (load average ${load()})`);
      results.push({ ...c, cores, ...(await measure(c.repo)), after: load() });
      const r = results.at(-1);
      console.log(`  last key to drawn results: median ${median(r.page).toFixed(0)} ms (${r.page.map((x) => x.toFixed(0)).join(', ')})`);
      console.log(`  git search of the whole text: median ${median(r.git).toFixed(0)} ms (${r.git.map((x) => x.toFixed(0)).join(', ')})`);
      // Where the time goes: the wait and the busy state drawn, the search and
      // its reply until the count shows, then the frame.
      const part = (f) => median(r.parts.map(f)).toFixed(0);
      console.log(
        `  of which: to "Searching…" ${part((t) => t.busyAt)} ms, search and reply to the count ${part((t) => t.countAt - t.busyAt)} ms, ` +
          `its frame ${part((t) => t.drawn - t.countAt)} ms (medians)`,
      );
    }
  }
  console.log(`\nlast key to drawn results beside one git search, goal ≤ ${GOAL}:`);
  for (const r of results) {
    const ratio = median(r.page) / median(r.git);
    console.log(
      `  ${r.name}, ${r.cores} cores: ${median(r.page).toFixed(0)} ms / ${median(r.git).toFixed(0)} ms = ${ratio.toFixed(2)} ` +
        `(goal ≤ ${GOAL}: ${ratio <= GOAL ? 'met' : 'missed'}) (load average after ${r.after})`,
    );
  }
} finally {
  sandbox.remove();
}

async function measure(repo) {
  const display = await Display.start({ logDir: sandbox.root });
  let app = null;
  try {
    app = await Program.launch({ display, env: sandbox.env, args: [repo], logDir: sandbox.root, log: `${sandbox.root}/driver.log` });
    await app.ready();
    await app.find('.history #commit-0:not(.ph)', { timeout: 120000 });
    // The page notes each input of the find field, and the first frame after
    // the find count shows matches again once the field holds the query.
    await app.eval(() => {
      const b = (window.__typed = { lastKey: 0, drawn: null, waiting: false });
      document.addEventListener('input', (e) => {
        if (e.target?.id !== 'find-text') return;
        b.lastKey = performance.now();
        b.drawn = null;
        b.waiting = true;
        b.busySeen = false;
      }, true);
      new MutationObserver(() => {
        const field = document.getElementById('find-text');
        const count = document.querySelector('.find .find-count')?.textContent ?? '';
        if (!b.waiting || !field || field.value !== b.query) return;
        if (count === 'Searching…') {
          if (!b.busySeen) b.busyAt = performance.now() - b.lastKey;
          b.busySeen = true;
        } else if (b.busySeen && /match/.test(count)) {
          b.waiting = false;
          b.countAt = performance.now() - b.lastKey;
          requestAnimationFrame(() => (b.drawn = performance.now() - b.lastKey));
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });

    const page = [];
    const git = [];
    const parts = [];
    for (let run = 0; run < RUNS; run++) {
      git.push((await gitSearch(repo)).ms);
      await app.keys('ctrl+f');
      await app.waitFor(() => document.activeElement?.id === 'find-text', { message: 'the find field' });
      // An empty field first (it keeps its text between opens).
      await app.eval((q) => {
        window.__typed.query = q;
        const f = document.getElementById('find-text');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, '');
        f.dispatchEvent(new Event('input', { bubbles: true }));
      }, QUERY);
      await app.waitFor(() => document.getElementById('find-text')?.value === '', { message: 'an empty find field' });
      await app.type('#find-text', QUERY);
      await app.waitFor(() => window.__typed.drawn !== null, { message: 'the results drawn', timeout: 120000 });
      const t = await app.eval(() => ({ ...window.__typed }));
      page.push(t.drawn);
      parts.push(t);
      await app.keys('Escape');
    }
    return { page, git, parts };
  } finally {
    if (app) await app.stop();
    await display.stop();
  }
}
