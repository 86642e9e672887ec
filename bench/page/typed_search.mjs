// The typed search as the user waits for it: in the real program (release
// build) on a generated history (or REPO), the find field gets a query that
// matches typed through WebDriver, and the page itself times from the last
// key's input to the first frame drawn after the results are in (the find
// count showing the matches of that query): the page's wait after the last
// key, the search, the reply and the drawing. Beside it one git search of
// the whole text with the program's options, its output read as git writes
// it. Goal: the median within 1.15 x git's.
//
//   node bench/page/typed_search.mjs [--runs 5] [--commits 100000] [--query TEXT] [REPO]
//
// Without REPO a history of "Front change N" commits is made (the query
// "change 4242" then matches 11 of 100,000); with REPO give a --query that
// matches there.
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
const COMMITS = Number(opt('commits', 100000));
const QUERY = opt('query', 'change 4242');
const given = args[0] ?? null;
const load = () => loadavg().map((x) => x.toFixed(1)).join(' ');
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

process.env.CORVALENT_E2E_PROGRAM ??= fileURLToPath(new URL('../../build/release/apps/desktop/corvalent-desktop', import.meta.url));

// The program's own search run (the history's search with a text only).
const gitSearch = (repo) =>
  timedGit(repo, ['log', '--no-show-signature', '--encoding=UTF-8', '--format=%H', '--exclude=refs/corvalent/*', '--all', '-i', '--fixed-strings', `--grep=${QUERY}`, 'HEAD']);

const sandbox = new Sandbox('corvalent-bench-');
const display = await Display.start({ logDir: sandbox.root });
let app = null;
try {
  let repo = given;
  if (!repo) {
    const r = sandbox.repo('front');
    r.importLine(COMMITS, (i) => `Front change ${i + 1}`);
    repo = r.path;
  }
  const found = (await gitSearch(repo)).bytes / 41;
  if (!found) throw new Error(`"${QUERY}" matches nothing in ${repo}: give a --query that matches`);
  console.log(`${repo}: "${QUERY}" matches ${found} commits (load average ${load()})`);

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
      if (count === 'Searching…') b.busySeen = true;
      else if (b.busySeen && /match/.test(count)) {
        b.waiting = false;
        requestAnimationFrame(() => (b.drawn = performance.now() - b.lastKey));
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });

  const page = [];
  const git = [];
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
    page.push(await app.eval(() => window.__typed.drawn));
    await app.keys('Escape');
  }
  const ratio = median(page) / median(git);
  console.log(`  last key to drawn results: median ${median(page).toFixed(0)} ms (${page.map((x) => x.toFixed(0)).join(', ')})`);
  console.log(`  git search of the whole text: median ${median(git).toFixed(0)} ms`);
  console.log(`  ratio ${ratio.toFixed(2)}; goal ≤ ${GOAL} (${ratio <= GOAL ? 'met' : 'missed'}) (load average ${load()})`);
} finally {
  if (app) await app.stop();
  await display.stop();
  sandbox.remove();
}
