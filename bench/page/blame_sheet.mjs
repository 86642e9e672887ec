// The file sheet in the real program (release build with the page embedded):
// from the click on Blame to the drawn blame, and from the click on the
// sheet's History to the drawn file history, on a long file with a long
// history (bench/gen_blame.py: 7,000 lines, 2,000 of 20,000 commits change
// it), beside git doing the same work with the same options in the same
// round, its output written to /dev/null. The clocks run in the page: from
// the click event to the first frame after the rows are in the DOM. Driven
// by WebKitWebDriver under its own Xvfb, with a HOME of its own.
//
//   node bench/page/blame_sheet.mjs [--runs 5] [REPO]
//
// Without REPO the repository is made once under build/bench-repos/.
// CORVALENT_E2E_PROGRAM names the program (default: the release build's).
// Goals: each within 1.3 x git.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Journey } from '../../tests/e2e/lib/journey.mjs';
import { changeRow } from '../../tests/e2e/lib/steps.mjs';

const GOAL = 1.3;
const FILE = 'src/sequencer.c';
const root = fileURLToPath(new URL('../../', import.meta.url));

const args = process.argv.slice(2);
const runsAt = args.indexOf('--runs');
const runs = runsAt >= 0 ? Number(args.splice(runsAt, 2)[1]) : 5;
let repo = args[0] ? resolve(args[0]) : join(root, 'build/bench-repos/blame-7k');
if (!args[0] && !existsSync(join(repo, '.git'))) {
  spawnSync('python3', [join(root, 'bench/gen_blame.py'), '--out', repo], { stdio: 'inherit' });
}
process.env.CORVALENT_E2E_PROGRAM ??= join(root, 'build/release/apps/desktop/corvalent-desktop');

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (x) => `${Math.round(x)} ms`;

/** git's run of `argv` in the repository, its output to /dev/null; its time in ms. */
function gitTime(argv) {
  const t = process.hrtime.bigint();
  const r = spawnSync('git', argv, { cwd: repo, stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1' } });
  if (r.status !== 0) throw new Error(`git ${argv.join(' ')} failed: ${r.stderr}`);
  return Number(process.hrtime.bigint() - t) / 1e6;
}

// The program's own runs: the blame, and the file history's walk with the
// line counts (the costlier of its two walks, which run side by side).
const gitBlame = () => gitTime(['-c', 'i18n.logOutputEncoding=UTF-8', 'blame', '--porcelain', '-w', '--', FILE]);
const gitHistory = () => gitTime(['log', '--follow', '-M', '-n500', '--format=%x1e%H', '--numstat', '-z', '--', `:(literal)${FILE}`]);

/**
 * Arms the page: the next click on a button whose text is `label` starts a
 * clock that stops at the first frame after `done` (a CSS selector) matches.
 */
function arm(app, label, done) {
  return app.eval(
    (label, done) => {
      window.__benchSheet = null;
      const onClick = (e) => {
        const b = e.target instanceof Element ? e.target.closest('button') : null;
        if (!b || b.textContent.trim() !== label) return;
        document.removeEventListener('click', onClick, true);
        const start = performance.now();
        const check = () => {
          if (document.querySelector(done)) {
            requestAnimationFrame(() => requestAnimationFrame(() => (window.__benchSheet = performance.now() - start)));
          } else requestAnimationFrame(check);
        };
        check();
      };
      document.addEventListener('click', onClick, true);
    },
    label,
    done,
  );
}

const j = new Journey('blame sheet', fileURLToPath(import.meta.url));
const ours = { blame: [], history: [] };
const theirs = { blame: [], history: [] };
try {
  await j.start();
  // One changed line, so that the Changes view lists the file and offers its blame.
  const text = spawnSync('git', ['show', `HEAD:${FILE}`], { cwd: repo, maxBuffer: 2 ** 28 }).stdout.toString();
  const app = await j.launch({ args: [repo] });
  await app.find('.toolbar .repo-name');
  const { writeFileSync } = await import('node:fs');
  writeFileSync(join(repo, FILE), text.replace(/\n/, ' /* bench */\n'));
  try {
    await app.keys('ctrl+1');
    await app.click(await changeRow(app, 'Not staged', FILE));
    for (let i = 0; i < runs; i++) {
      theirs.blame.push(gitBlame());
      await arm(app, 'Blame', '.file-sheet .blame .bl');
      await app.click('.pane-head button', { text: 'Blame' });
      await app.waitFor(() => window.__benchSheet != null, { timeout: 600000, message: 'the blame drawn' });
      ours.blame.push(await app.eval(() => window.__benchSheet));

      theirs.history.push(gitHistory());
      await arm(app, 'History', '.file-sheet .fh-item');
      await app.click('.file-sheet .seg-ctl button', { text: 'History' });
      await app.waitFor(() => window.__benchSheet != null, { timeout: 600000, message: 'the file history drawn' });
      ours.history.push(await app.eval(() => window.__benchSheet));
      await app.keys('Escape');
      await app.waitFor(() => !document.querySelector('.file-sheet'), { message: 'the sheet closed' });
    }
  } finally {
    writeFileSync(join(repo, FILE), text);
  }
  console.log(`blame_sheet: ${repo}, ${runs} runs, load ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  for (const [what, git] of [
    ['blame', 'git blame --porcelain -w'],
    ['history', 'git log --follow --numstat'],
  ]) {
    const ratio = median(ours[what]) / median(theirs[what]);
    console.log(
      `  ${what}: click to drawn ${ms(median(ours[what]))} (min ${ms(Math.min(...ours[what]))}); ${git} ${ms(median(theirs[what]))}; ` +
        `${ratio.toFixed(2)}x (goal ${GOAL}x: ${ratio <= GOAL ? 'met' : 'missed'})`,
    );
  }
} finally {
  await j.end(false);
}
