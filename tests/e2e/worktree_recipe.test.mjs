// A worktree made with a set-up recipe (copy, link, two commands, the second
// failing), then merged, opened here and cleaned up from the main folder.
import assert from 'node:assert/strict';
import { existsSync, lstatSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { journey } from './lib/journey.mjs';

const card = (name) => `.wt-card[aria-label="${name}"]`;

/** The input of the list editor `group`'s next row, after pressing its Add. */
async function addListRow(app, group, text) {
  const rows = await app.eval((g) => document.querySelectorAll(`[role="group"][aria-label="${g}"] input`).length, group);
  await app.click(`[role="group"][aria-label="${group}"] button.le-add`);
  await app.type(`[role="group"][aria-label="${group}"] input[aria-label="${group} ${rows + 1}"]`, text);
}

/** The labels of the buttons on a card. */
const cardButtons = (app, name) =>
  app.eval((c) => [...(document.querySelector(c)?.querySelectorAll('.wt-actions button.wt-act') ?? [])].map((b) => b.textContent), card(name));

journey('a worktree set up by its recipe, merged, opened here and cleaned up', import.meta.url, async (j) => {
  const repo = j.repo('app');
  repo.commit('Start', { '.gitignore': '.env\nnode_modules/\n', 'README.md': '# app\n' });
  writeFileSync(join(repo.path, '.env'), 'TOKEN=local\n');
  mkdirSync(join(repo.path, 'node_modules', 'left-pad'), { recursive: true });
  writeFileSync(join(repo.path, 'node_modules', 'left-pad', 'index.js'), 'module.exports = 1;\n');
  const folder = join(j.sandbox.work, 'app.wt', 'agent-x');

  const app = await j.launch({ args: [repo.path] });
  await app.find('.toolbar .repo-name', { text: 'app' });
  await app.click('.tabs [role="tab"]', { text: 'Worktrees' });

  // The folder pattern and the recipe.
  await app.click('button[aria-label="Worktree settings"]');
  const settings = '[role="dialog"][aria-label="Worktree settings"]';
  const pattern = await app.find(`${settings} .wt-field input`);
  await app.waitFor((s) => document.querySelector(`${s} .wt-field input`)?.value !== undefined, { args: [settings] });
  await app.eval((s) => document.querySelector(`${s} .wt-field input`).select(), settings);
  await pattern.sendKeys('../<repo>.wt/<branch>');
  assert.equal(await app.eval((s) => document.querySelector(`${s} .wt-field input`).value, settings), '../<repo>.wt/<branch>');
  await addListRow(app, 'Copy', '.env');
  await addListRow(app, 'Link', 'node_modules');
  await addListRow(app, 'Run', 'echo ok');
  await addListRow(app, 'Run', 'false');
  await app.click(`${settings} button[type="submit"]`, { text: 'Save' });
  await app.find('.toasts .toast', { text: 'Saved the worktree settings.' });

  // New worktree agent/x: each step of the recipe, the last command failing.
  await app.click('.wt-board button.wt-new');
  const sheet = '[role="dialog"][aria-label="New worktree"]';
  await app.type(`${sheet} input[placeholder="agent/claude-3"]`, 'agent/x');
  await app.waitFor((s, f) => document.querySelector(`${s} #wt-folder`)?.value === f, {
    args: [sheet, folder],
    message: 'the folder from the pattern',
  });
  assert.equal(await app.eval((s) => document.querySelector(`${s} .wt-check input`).checked, sheet), true);
  await app.click(`${sheet} button[type="submit"]`, { text: 'Create worktree' });
  const progress = '[role="dialog"][aria-label="Setting up the worktree"]';
  await app.find(`${progress} h2`, { text: 'Setup stopped' });
  const steps = await app.eval(
    (p) => [...document.querySelectorAll(`${p} .setup-steps li`)].map((li) => [li.querySelector('.setup-t').textContent, li.className]),
    progress,
  );
  assert.deepEqual(steps, [
    ['Copy .env', 'done'],
    ['Link node_modules', 'done'],
    ['echo ok', 'done'],
    ['false', 'failed'],
    ['Done', 'done'],
  ]);
  await app.find('.toasts .toast.error', { text: 'Setting up agent-x failed at “false”.' });
  await app.click(`${progress} .sheet-foot button`, { text: 'Done' });

  // On disk: the ignored .env copied, node_modules a link to the main folder's.
  assert.equal(readFileSync(join(folder, '.env'), 'utf8'), 'TOKEN=local\n');
  assert.ok(lstatSync(join(folder, 'node_modules')).isSymbolicLink());
  assert.ok(existsSync(join(folder, 'node_modules', 'left-pad', 'index.js')));
  assert.equal(j.sandbox.git(folder, ['symbolic-ref', '--short', 'HEAD']), 'agent/x');

  // A commit on agent/x, merged into main with a merge commit.
  j.sandbox.git(folder, ['commit', '-q', '--allow-empty', '-m', 'Agent work'], {
    env: { GIT_AUTHOR_DATE: j.sandbox.nextDate(), GIT_COMMITTER_DATE: j.sandbox.nextDate() },
  });
  repo.merge('agent/x');
  assert.equal(repo.git('rev-list', '--count', '--merges', 'HEAD'), '1');

  // Opened here, its card is among the merged ones, without Remove. Once the
  // board shows it merged, its card offers only Remove and Finder: the palette opens it.
  await app.find(`.wt-col[aria-label="Merged or gone"] ${card('agent/x')}`);
  await app.keys('ctrl+k');
  await app.fill('.palette input[role="combobox"]', 'open agent/x here');
  await app.click('.palette [role="option"]', { text: 'Open agent/x here' });
  await app.waitFor((f) => document.querySelector('.repo-tabs .rt.on .rt-open')?.getAttribute('title') === f, {
    args: [folder],
    message: 'the worktree open here',
  });
  await app.click('.tabs [role="tab"]', { text: 'Worktrees' });
  await app.find(`.wt-col[aria-label="Merged or gone"] ${card('agent/x')}`);
  const here = await cardButtons(app, 'agent/x');
  assert.ok(!here.includes('Remove worktree'), `no Remove on the card open here: ${here}`);

  // From the main folder, Clean up removes the folder and keeps the branch.
  await app.click(`${card('main')} .wt-actions button`, { text: 'Open here' });
  await app.waitFor((f) => document.querySelector('.repo-tabs .rt.on .rt-open')?.getAttribute('title') === f, {
    args: [repo.path],
    message: 'the main folder open again',
  });
  await app.click('.tabs [role="tab"]', { text: 'Worktrees' });
  await app.click('.wt-board .wt-head button', { text: 'Clean up 1' });
  const cleanup = '[role="dialog"][aria-label="Clean up worktrees"]';
  await app.find(`${cleanup} .cu-name`, { text: 'agent/x' });
  await app.click(`${cleanup} .sheet-foot button`, { text: 'Remove 1 worktree' });
  await app.find('.toasts .toast', { text: 'Removed 1 worktree. Their branches are still there.' });
  assert.equal(existsSync(folder), false);
  assert.equal(repo.git('branch', '--list', 'agent/x').trim(), 'agent/x');
  assert.ok(!repo.git('worktree', 'list').includes('agent-x'));
});
