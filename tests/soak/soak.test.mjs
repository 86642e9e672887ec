// A long session in the real program: history keys and row clicks, finds,
// blame from the inspector, tab switches, commit/undo and stash/pop pairs on a
// 100k-commit repository and two small ones, with git changes made outside
// between them. A fixed number of actions, each awaited as a state; at the end
// the program must still be running with nothing alarming in its output, and
// every repository must be where the actions put it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { journey } from '../e2e/lib/journey.mjs';
import { By, Key } from '../e2e/lib/program.mjs';
import { Repo } from '../e2e/lib/fixtures.mjs';
import { dismissToasts, toast } from '../e2e/lib/steps.mjs';

/** Outer bounds on waits are only there to catch a hang; a slow machine stretches them. */
const SLOWDOWN = Math.max(1, Number(process.env.CORVALENT_TEST_SLOWDOWN) || 1);
const BOUND = 30000 * SLOWDOWN;

/** The generated 100k-commit repository (made once per build by the soak.repo test). */
const SOURCE = process.env.CORVALENT_SOAK_REPO;

// Per round; ten rounds make the whole soak. SOAK_SCALE (exploration only)
// changes the number of rounds, never what a round does.
const ROUNDS = Math.max(1, Math.round(10 * (Number(process.env.SOAK_SCALE) || 1)));
const PER_ROUND = { keys: 200, finds: 20, blames: 10, tabs: 20, commits: 10, stashes: 5 };

const WORDS = ['fix', 'cache', 'lane graph', 'merge', 'widget', 'stash', 'rebase remote', 'Merge branch', 'token'];
const NAV = [Key.END, Key.HOME, Key.PAGE_DOWN, Key.PAGE_UP, Key.ARROW_DOWN, Key.ARROW_UP, Key.ARROW_DOWN, Key.PAGE_DOWN];
const XNAV = { [Key.END]: 'End', [Key.HOME]: 'Home', [Key.PAGE_DOWN]: 'Next', [Key.PAGE_UP]: 'Prior', [Key.ARROW_DOWN]: 'Down', [Key.ARROW_UP]: 'Up' };
const ALARM = /panic|segfault|segmentation fault|CRITICAL/i;

const ROWS = '.history .row[id^="commit-"]:not(.ph)';

/** A small deterministic generator, so a failing run can be replayed. */
function rng(seed) {
  let s = seed >>> 0;
  return (n) => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s % n;
  };
}

/** Polls `check` (outside the page) until it holds; the bound only catches a hang. */
async function until(check, message, app) {
  const end = Date.now() + BOUND;
  for (;;) {
    const got = check();
    if (got) return got;
    if (app && !app.running()) throw new Error(`the program ended while waiting for ${message}`);
    if (Date.now() > end) throw new Error(`timed out waiting for ${message}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const wait = (app, fn, message, ...args) => app.waitFor(fn, { timeout: BOUND, message, args });

/** The index of the selected (loaded) history row, or -1. */
const selected = (app) =>
  app.eval(() => {
    const row = document.querySelector('.history .row.on[id^="commit-"]:not(.ph)');
    return row ? Number(row.id.slice(7)) : -1;
  });

class Soak {
  constructor(j, app, repos) {
    this.j = j;
    this.app = app;
    this.repos = repos;
    this.pick = rng(27);
    this.done = { keys: 0, clicks: 0, finds: 0, blames: 0, tabs: 0, commits: 0, stashes: 0, outside: 0 };
    this.findCounts = new Map();
  }

  async onTab(name) {
    const { app } = this;
    if ((await app.eval(() => document.querySelector('.toolbar .repo-name')?.textContent ?? null)) === name) return;
    await app.click(`.repo-tabs .rt-open[title$="/${name}"]`);
    await wait(app, (n) => document.querySelector('.toolbar .repo-name')?.textContent === n, `the ${name} tab`, name);
  }

  async historyView() {
    const { app } = this;
    await app.click('#tab-history');
    await wait(app, (css) => document.getElementById('tab-history')?.getAttribute('aria-selected') === 'true' && document.querySelector(css), 'history rows', ROWS);
  }

  /** Rows `big` shows: every commit reachable from a ref or HEAD, the program's own refs left out. */
  bigTotal() {
    return Number(this.repos.big.git('rev-list', '--count', '--exclude=refs/corvalent/*', '--all', 'HEAD'));
  }

  /** Clicks a loaded row in view, picked at random; waits for it to be the selection. */
  async clickRow() {
    const { app } = this;
    const id = await app.eval((k) => {
      const box = document.querySelector('.history .hist-scroll').getBoundingClientRect();
      const rows = [...document.querySelectorAll('.history .row[id^="commit-"]:not(.ph)')].filter((r) => {
        const b = r.getBoundingClientRect();
        return b.top >= box.top && b.bottom <= box.bottom;
      });
      return rows.length ? rows[k % rows.length].id : null;
    }, this.pick(1000));
    assert.ok(id, 'no history row in view to click');
    await app.wd.findElement(By.id(id)).click();
    await wait(app, (rid) => document.querySelector('.history .row.on')?.id === rid, `${id} selected`, id);
    this.done.clicks += 1;
  }

  /** History keys on `big`, a row click every tenth; each key's resulting selection is awaited. */
  async historyKeys(count) {
    const { app } = this;
    await this.onTab('big');
    await this.historyView();
    const total = this.bigTotal();
    await this.clickRow();
    for (let i = 0; i < count; i++) {
      if (i % 10 === 9) await this.clickRow();
      const before = await selected(app);
      const key = NAV[this.pick(NAV.length)];
      await app.eval(() => document.getElementById('history-list').focus());
      // Most through WebDriver, every fifth through the X server as a keyboard would.
      if (i % 5 === 0) await app.keys(XNAV[key]);
      else await app.wd.actions().sendKeys(key).perform();
      const last = total - 1;
      const expect = {
        [Key.END]: { eq: last },
        [Key.HOME]: { eq: 0 },
        [Key.ARROW_DOWN]: { eq: Math.min(before + 1, last) },
        [Key.ARROW_UP]: { eq: Math.max(before - 1, 0) },
        [Key.PAGE_DOWN]: before === last ? { eq: last } : { gt: before },
        [Key.PAGE_UP]: before === 0 ? { eq: 0 } : { lt: before },
      }[key];
      await wait(
        app,
        (e) => {
          const row = document.querySelector('.history .row.on[id^="commit-"]:not(.ph)');
          if (!row) return false;
          const at = Number(row.id.slice(7));
          return 'eq' in e ? at === e.eq : 'gt' in e ? at > e.gt : at < e.lt;
        },
        `the selection after ${XNAV[key]} from row ${before} (${total} rows)`,
        expect,
      );
      this.done.keys += 1;
    }
  }

  expectedMatches(text) {
    if (!this.findCounts.has(text)) {
      const out = this.repos.big.git('log', '--format=%H', '--exclude=refs/corvalent/*', '--all', 'HEAD', '-i', '--fixed-strings', `--grep=${text}`);
      this.findCounts.set(text, out ? out.split('\n').length : 0);
    }
    return this.findCounts.get(text);
  }

  /** Ctrl+F, a word, the count git gives, Escape. */
  async finds(count) {
    const { app } = this;
    await this.onTab('big');
    await this.historyView();
    for (let i = 0; i < count; i++) {
      const word = i % 4 === 3 ? `#${1 + this.pick(99000)}` : WORDS[this.pick(WORDS.length)];
      const n = this.expectedMatches(word);
      await app.keys('ctrl+f');
      await wait(app, () => document.activeElement?.id === 'find-text', 'the find field focused');
      await app.retype('#find-text', word);
      const want = n === 0 ? 'No matches' : n === 1 ? '1 match' : `${n} matches`;
      await wait(app, (w) => document.querySelector('.find .find-count')?.textContent === w, `"${want}" for "${word}"`, want);
      if (n > 0) await wait(app, () => document.querySelector('.history .row.on'), 'a match selected');
      // Escape from the field, through WebDriver or the X server by turns.
      await app.eval(() => document.getElementById('find-text')?.focus());
      if (i % 2) await app.keys('Escape');
      else await app.wd.actions().sendKeys(Key.ESCAPE).perform();
      await wait(app, () => !document.querySelector('.find'), 'the find bar to close');
      this.done.finds += 1;
    }
  }

  /** Selects a commit that changes a file, opens Blame from the inspector's diff, checks it, closes it. */
  async blames(count) {
    const { app } = this;
    await this.onTab('big');
    await this.historyView();
    for (let i = 0; i < count; i++) {
      // Merges change no files of their own: step down until a row that does.
      await this.clickRow();
      for (;;) {
        const state = await wait(
          app,
          () => {
            const sel = document.querySelector('.history .row.on .summary')?.textContent;
            const title = document.querySelector('.inspector .insp-title')?.textContent;
            if (!sel || sel !== title) return false;
            if (document.querySelector('.inspector .insp-note')) return 'merge';
            return document.querySelector('.inspector .insp-diff .diff-bar') ? 'file' : false;
          },
          'the selected commit in the inspector',
        );
        if (state === 'file') break;
        const before = await selected(app);
        await app.eval(() => document.getElementById('history-list').focus());
        await app.wd.actions().sendKeys(Key.ARROW_DOWN).perform();
        await wait(app, (b) => document.querySelector('.history .row.on:not(.ph)')?.id !== `commit-${b}`, 'the next row selected', before);
      }
      const short = await app.eval(() => document.querySelector('.inspector .insp-facts .mono').textContent);
      const blame = await app.eval(() =>
        [...document.querySelectorAll('.inspector .insp-diff .diff-bar .link-btn')].find((b) => b.textContent === 'Blame'),
      );
      await blame.click();
      // The file's one line was written by the commit itself.
      await wait(
        app,
        (s) => document.querySelector('.file-sheet .blame .bl .bl-who button .mono')?.textContent === s,
        `the blame at ${short}`,
        short,
      );
      if (i % 2) await app.keys('Escape');
      else await app.click('.file-sheet button[aria-label="Close"]');
      await wait(app, () => !document.querySelector('.file-sheet'), 'the blame to close');
      this.done.blames += 1;
    }
  }

  /** Switches between the three tabs, by click and by Ctrl+Tab in turn. */
  async tabs(count) {
    const { app } = this;
    for (let i = 0; i < count; i++) {
      const order = await app.eval(() => [...document.querySelectorAll('.repo-tabs .rt-open')].map((e) => e.querySelector('.rt-name').dataset.full ?? e.querySelector('.rt-name').textContent));
      const now = await app.eval(() => document.querySelector('.toolbar .repo-name')?.textContent);
      let next;
      if (i % 2) {
        next = order[(order.indexOf(now) + 1) % order.length];
        await app.keys('ctrl+Tab');
      } else {
        const others = order.filter((n) => n !== now);
        next = others[this.pick(others.length)];
        await app.click(`.repo-tabs .rt-open[title$="/${next}"]`);
      }
      await wait(app, (n) => document.querySelector('.toolbar .repo-name')?.textContent === n && document.querySelector(`.repo-tabs .rt-open[aria-selected="true"][title$="/${n}"]`), `the ${next} tab`, next);
      this.done.tabs += 1;
    }
  }

  /** Commits the staged changes of `work` from the keyboard and undoes it from the notice. */
  async commits(count) {
    const { app } = this;
    const work = this.repos.work;
    await this.onTab('work');
    await app.click('#tab-changes');
    await wait(app, () => document.querySelector('textarea.commit-msg'), 'the commit box');
    const head = work.head();
    const index = work.git('write-tree');
    for (let i = 0; i < count; i++) {
      const message = `Soak commit ${this.done.commits + 1}`;
      await app.retype('textarea.commit-msg', message);
      // Ready to commit: the message in the box, the staged file counted, the button enabled.
      await wait(
        app,
        (m) => {
          const box = document.querySelector('textarea.commit-msg');
          const go = document.querySelector('.commit-foot button.primary');
          return box?.value === m && document.activeElement === box && go && !go.disabled && /^Commit \d+ files?$/.test(go.textContent);
        },
        'the commit box ready',
        message,
      );
      // Ctrl+Enter through the X server, or the button, by turns.
      if (i % 2) await app.click('.commit-foot button.primary');
      else await app.keys('ctrl+Return');
      const made = await until(() => {
        const h = work.head();
        return h !== head && h;
      }, `the commit "${message}"`, app);
      assert.equal(work.git('rev-parse', `${made}^`), head);
      assert.equal(work.git('log', '-1', '--format=%s', made), message);
      assert.equal(work.git('rev-parse', `${made}^{tree}`), index);
      const notice = await app.find('.toasts .toast', { text: `Committed ${made.slice(0, 7)}`, timeout: BOUND });
      await app.click(await notice.findElement({ css: '.link-btn' }));
      await until(() => work.head() === head, 'the undo of the commit', app);
      assert.equal(work.git('write-tree'), index);
      await wait(app, (s) => ![...document.querySelectorAll('.toasts .toast .toast-t')].some((e) => e.textContent.startsWith(`Committed ${s}`)), 'the notice to go', made.slice(0, 7));
      this.done.commits += 1;
    }
    await dismissToasts(app);
  }

  /** Stashes every change of `work` from the toolbar and pops it from the sidebar. */
  async stashes(count) {
    const { app } = this;
    const work = this.repos.work;
    await this.onTab('work');
    const changes = work.git('diff', 'HEAD');
    assert.ok(changes, 'nothing to stash');
    for (let i = 0; i < count; i++) {
      // Enabled once the page has read the changes back (after the commit's undo, or the last pop).
      await app.click(await app.find('.toolbar button.tool[aria-label="Stash"]:not([disabled])', { timeout: BOUND }));
      await toast(app, 'Stashed ', { timeout: BOUND });
      await until(() => work.git('status', '--porcelain', '--untracked-files=no') === '' && work.git('stash', 'list') !== '', 'the stash', app);
      // The row's actions show while the pointer is over it: onto the row from elsewhere, until they do.
      await app.find('button[aria-label^="Pop stash "]', { timeout: BOUND });
      const end = Date.now() + BOUND;
      while (!(await app.eval(() => document.querySelector('button[aria-label^="Pop stash "]')?.offsetParent))) {
        if (Date.now() > end) throw new Error('the Pop action did not show');
        const item = await app.eval(() => document.querySelector('button[aria-label^="Pop stash "]').closest('.sb-item'));
        const away = await app.wd.findElement(By.css('.toolbar .repo-name'));
        await app.wd.actions().move({ origin: away }).move({ origin: item }).perform();
      }
      await app.click('button[aria-label^="Pop stash "]');
      await toast(app, 'Popped the stash into your working tree.', { timeout: BOUND });
      await until(() => work.git('stash', 'list') === '', 'the stash to be popped', app);
      assert.equal(work.git('diff', 'HEAD'), changes);
      await dismissToasts(app);
      this.done.stashes += 1;
    }
  }

  /** Checkouts, resets and gc from the command line; the page follows each repository. */
  async outside(round) {
    const { app, repos } = this;
    const { big, work, third } = repos;
    // big: a new branch some way down main, one commit back, packed again.
    big.git('checkout', '-q', '-B', `soak-${round}`, `main~${round + 1}`);
    big.git('reset', '-q', '--hard', 'HEAD~1');
    big.git('gc', '-q', '--prune=now');
    this.expect.big = { branch: `soak-${round}`, head: big.head() };
    // third: a side branch with a commit, back to main, main one commit back, packed.
    third.git('checkout', '-q', '-B', `side-${round}`);
    const side = third.commit(`Outside ${round}`, { 'outside.txt': `${round}\n` });
    third.git('checkout', '-q', 'main');
    third.git('reset', '-q', '--hard', 'HEAD~1');
    third.git('gc', '-q', '--prune=now');
    this.expect.third = { branch: 'main', head: third.head(), side };
    // work: its changes (all staged again, one file edited on top) on a new branch.
    work.git('checkout', '-q', '-B', `work-${round}`);
    work.write({ 'staged.txt': `staged ${round}\n` });
    work.git('add', '-A');
    work.write({ 'unstaged.txt': `unstaged ${round}\n` });
    work.git('gc', '-q', '--prune=now');
    this.expect.work = { branch: `work-${round}`, head: work.head() };
    this.done.outside += 1;
    // Each tab shows its branch as git has it now.
    for (const name of ['big', 'third', 'work']) {
      await this.onTab(name);
      await wait(app, (b) => document.querySelector('.toolbar .branch-chip .chip-t')?.textContent === b, `${name} on ${this.expect[name].branch}`, this.expect[name].branch);
    }
    await this.onTab('third');
    await this.historyView();
    await wait(app, (s) => document.querySelector('.history #commit-0 .summary')?.textContent === s, `"Outside ${round}" on top of third`, `Outside ${round}`);
  }
}

/** The rounds of the session, each every kind of action in turn. */
async function rounds(soak, j, progress) {
  for (let round = 0; round < ROUNDS; round++) {
    await soak.outside(round);
    await soak.historyKeys(PER_ROUND.keys);
    await soak.finds(PER_ROUND.finds);
    await soak.tabs(PER_ROUND.tabs / 2);
    await soak.blames(PER_ROUND.blames);
    await soak.commits(PER_ROUND.commits);
    await soak.tabs(PER_ROUND.tabs / 2);
    await soak.stashes(PER_ROUND.stashes);
    j.t.diagnostic(`round ${round + 1}/${ROUNDS} at ${progress()}`);
  }
}

journey('a long session of history, find, blame, tabs, commits, stashes and outside changes keeps the program up', import.meta.url, async (j) => {
  assert.ok(SOURCE && existsSync(join(SOURCE, '.git')), `the generated repository is missing at ${SOURCE} (the soak.repo test makes it)`);
  const started = Date.now();
  const bigPath = join(j.sandbox.work, 'big');
  cpSync(SOURCE, bigPath, { recursive: true });
  const big = new Repo(j.sandbox, bigPath);
  const third = j.repo('third');
  third.importLine(300, (i) => `Third step ${i + 1}`);
  const work = j.repo('work');
  work.commit('Start', { 'staged.txt': 'start\n', 'unstaged.txt': 'start\n' });
  work.importLine(200, (i) => `Work step ${i + 1}`);
  const repos = { big, third, work };

  // big from the command line, the other two through the Open sheet, each in its own tab.
  const app = await j.launch({ args: [bigPath] });
  await wait(app, () => document.querySelector('.toolbar .repo-name')?.textContent === 'big', 'the big tab');
  for (const r of [third, work]) {
    await app.keys('ctrl+o');
    const field = await app.find('input[aria-label="Repository location"]', { timeout: BOUND });
    await field.sendKeys(r.path);
    // The whole path in the field before it is opened.
    await wait(app, (p) => document.querySelector('input[aria-label="Repository location"]')?.value === p, 'the path typed', r.path);
    await app.click('[role="dialog"] button', { text: 'Open repository', timeout: BOUND });
    await wait(app, (n) => document.querySelector('.toolbar .repo-name')?.textContent === n, 'the new tab', r.path.split('/').pop());
  }
  await wait(app, () => document.querySelectorAll('.repo-tabs .rt-open').length === 3, 'three repository tabs');
  const soak = new Soak(j, app, repos);
  soak.expect = {};
  const progress = () => `${Math.round((Date.now() - started) / 1000)} s: ${JSON.stringify(soak.done)}`;
  try {
    await rounds(soak, j, progress);
  } catch (e) {
    // What was done before it went wrong, and whether the program is still there.
    e.message = `${e.message}\n  after ${progress()}; the program ${app.running() ? 'is running' : 'is gone'}`;
    throw e;
  }

  // Still up, and every repository where the actions left it.
  assert.ok(app.running(), 'the program is not running');
  await wait(app, () => document.querySelector('.toolbar .repo-name'), 'the page to answer');
  for (const [name, want] of Object.entries(soak.expect)) {
    const r = repos[name];
    assert.equal(r.git('symbolic-ref', '--short', 'HEAD'), want.branch, `${name}'s branch`);
    assert.equal(r.head(), want.head, `${name}'s HEAD`);
  }
  assert.equal(work.git('stash', 'list'), '');
  // A pop puts the changes back in the working tree, the index as at the stash's base.
  assert.equal(work.git('diff', 'HEAD', '--name-only'), 'staged.txt\nunstaged.txt');
  assert.equal(work.read('staged.txt'), `staged ${ROUNDS - 1}\n`);
  assert.equal(work.read('unstaged.txt'), `unstaged ${ROUNDS - 1}\n`);
  assert.equal(third.git('rev-parse', `side-${ROUNDS - 1}`), soak.expect.third.side);
  assert.equal(big.git('status', '--porcelain'), '');
  const log = readFileSync(j.driverLog, 'utf8');
  const alarms = log.split('\n').filter((l) => ALARM.test(l));
  assert.deepEqual(alarms, [], "the program's output");
  j.t.diagnostic(`done in ${Math.round((Date.now() - started) / 1000)} s: ${JSON.stringify(soak.done)}`);
}, { timeout: Number(process.env.CORVALENT_SOAK_TIMEOUT_MS) || 3600000 * SLOWDOWN });
