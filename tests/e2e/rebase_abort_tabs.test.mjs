// A rebase that stops on a conflict: skipping the commit finishes it; a
// second one's abort question belongs to its own repository and is gone after
// switching tabs, and abort puts the branch back.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { journey } from './lib/journey.mjs';
import { Key } from './lib/program.mjs';
import { poll } from './lib/wait.mjs';
import { button, commitMenu, dismissToasts, historyRows, rowBySummary, summaries, toast } from './lib/steps.mjs';

const rebasing = (repo) => existsSync(join(repo.path, repo.git('rev-parse', '--git-path', 'rebase-merge')));
const merging = (repo) => existsSync(join(repo.path, repo.git('rev-parse', '--git-path', 'MERGE_HEAD')));

journey('skips a conflicting commit of a rebase; an abort question stays with its tab; abort restores the branch', import.meta.url, async (j) => {
  // beta: feature's first commit conflicts with base, its second does not.
  const beta = j.repo('beta');
  beta.commit('Start', { 'f.txt': 'a\nb\nc\n' });
  beta.git('checkout', '-q', '-b', 'base');
  beta.commit('Base changes b', { 'f.txt': 'a\nb from base\nc\n' });
  beta.git('checkout', '-q', '-b', 'feature', 'main');
  beta.commit('Feature changes b', { 'f.txt': 'a\nb from feature\nc\n' });
  const featureOld = beta.commit('Add h', { 'h.txt': 'h\n' });

  // gamma: a merge stopped on a conflict, left in progress.
  const gamma = j.repo('gamma');
  gamma.commit('Start', { 't.txt': 'one\n' });
  gamma.git('checkout', '-q', '-b', 'topic');
  gamma.commit('Topic', { 't.txt': 'topic\n' });
  gamma.git('checkout', '-q', 'main');
  gamma.commit('Main', { 't.txt': 'main\n' });
  assert.throws(() => gamma.git('merge', '-q', 'topic'));
  assert.ok(merging(gamma));

  // gamma in a second tab, opened through the sheet; then back to beta's tab.
  const app = await j.launch({ args: [beta.path] });
  await app.find('.toolbar .repo-name', { text: 'beta' });
  await app.keys('ctrl+o');
  const field = await app.find('input[aria-label="Repository location"]');
  await field.sendKeys(gamma.path, Key.ENTER);
  await app.find('.toolbar .repo-name', { text: 'gamma' });
  await app.find('.op-banner .op-title', { text: 'Merging topic into main' });
  await app.click('.repo-tabs .rt-open[title$="/beta"]');
  await app.find('.toolbar .repo-name', { text: 'beta' });
  await app.click('#tab-history');
  await historyRows(app, 4);

  // The first rebase stops on feature's first commit; Skip leaves it out and finishes.
  await commitMenu(app, 'Base changes b', 'Rebase feature onto base');
  await app.find('.op-banner .op-title', { text: 'step 1 of 2' });
  assert.match(await app.eval(() => document.querySelector('.op-banner .op-title').textContent), /^Rebasing onto base, step 1 of 2: /);
  await dismissToasts(app);
  await app.click(await button(app, '.op-banner', 'Skip'));
  await toast(app, 'The rebase is finished.');
  await app.waitFor(() => !document.querySelector('.op-banner'), { message: 'the banner to go' });
  assert.equal(rebasing(beta), false);
  assert.equal(beta.git('log', '--format=%s', 'feature'), 'Add h\nBase changes b\nStart');
  await dismissToasts(app);

  // Back to where it was (from outside; gamma's tab and back re-reads beta), and the same rebase again.
  beta.git('reset', '-q', '--hard', featureOld);
  // The program serves a history it checked moments ago without looking
  // again; later, re-reading the tab compares the refs. So go to gamma and
  // back until beta's history shows the reset branch.
  let seen = [];
  await poll(
    async () => {
      await app.click('.repo-tabs .rt-open[title$="/gamma"]');
      await app.find('.toolbar .repo-name', { text: 'gamma' });
      await app.click('.repo-tabs .rt-open[title$="/beta"]');
      await app.find('.toolbar .repo-name', { text: 'beta' });
      await app.click('#tab-history');
      await historyRows(app);
      seen = await summaries(app);
      return seen.includes('Feature changes b');
    },
    { message: "beta's history re-read after the reset", interval: 250, seen: () => ({ history: seen }) },
  );
  await rowBySummary(app, 'Feature changes b');
  await commitMenu(app, 'Base changes b', 'Rebase feature onto base');
  await app.find('.op-banner .op-title', { text: 'step 1 of 2' });
  await dismissToasts(app);
  await app.click(await button(app, '.op-banner', 'Abort'));
  await app.find('[role="dialog"][aria-label="Abort the rebase?"]');

  // Ctrl+Tab with the question open: gamma shows, without the question, its merge untouched.
  await app.keys('ctrl+Tab');
  await app.find('.toolbar .repo-name', { text: 'gamma' });
  await app.find('.op-banner .op-title', { text: 'Merging topic into main' });
  assert.equal(await app.eval(() => document.querySelectorAll('[role="dialog"]').length), 0, 'no dialog on the other tab');
  assert.equal(merging(gamma), true, "gamma's merge is still in progress");
  assert.equal(rebasing(beta), true, "beta's rebase is still in progress");

  // Back on beta: nothing asked; Abort puts feature back where it was.
  await app.keys('ctrl+Tab');
  await app.find('.toolbar .repo-name', { text: 'beta' });
  await app.find('.op-banner .op-title', { text: 'step 1 of 2' });
  assert.equal(await app.eval(() => document.querySelectorAll('[role="dialog"]').length), 0);
  await app.click(await button(app, '.op-banner', 'Abort'));
  await app.click(await button(app, '[role="dialog"][aria-label="Abort the rebase?"]', 'Abort rebase'));
  await toast(app, 'Aborted the rebase. Everything is as it was.');
  await app.waitFor(() => !document.querySelector('.op-banner'), { message: 'the banner to go' });
  assert.equal(rebasing(beta), false);
  assert.equal(beta.git('rev-parse', 'feature'), featureOld);
  assert.equal(beta.git('symbolic-ref', '--short', 'HEAD'), 'feature');
  assert.equal(beta.git('status', '--porcelain'), '');
  assert.equal(merging(gamma), true);
  await app.click('#tab-history');
  await historyRows(app, 4);
  assert.deepEqual(await summaries(app), ['Add h', 'Feature changes b', 'Base changes b', 'Start']);
});
