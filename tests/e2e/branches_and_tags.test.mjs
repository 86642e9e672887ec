// Branches and tags from the sidebar and the history: a new branch switched
// to, a double click back to main, a deleted branch and tag brought back by
// the toast's Undo, and an annotated tag made from a history row.
import assert from 'node:assert/strict';
import { journey } from './lib/journey.mjs';

const branchRow = (name) => `.sb-sec[aria-label="Branches"] button.sb-row[title^="${name}"]`;
const current = (app) =>
  app.eval(() => document.querySelector('.sb-sec[aria-label="Branches"] button.sb-row[aria-current="true"] .sb-name')?.textContent ?? null);

/** Waits until the sidebar marks `name` as the checked-out branch. */
const waitCurrent = (app, name) =>
  app.waitFor(
    (n) => document.querySelector('.sb-sec[aria-label="Branches"] button.sb-row[aria-current="true"] .sb-name')?.textContent === n,
    { args: [name], message: `${name} current in the sidebar` },
  );

/** Right-clicks `el` and picks the context menu entry labelled `label`. */
async function menuPick(app, el, label) {
  await app.wd.actions().contextClick(el).perform();
  await app.click('.menu[role="menu"] [role="menuitem"]', { text: label });
}

/** Presses Undo on the toast that says `text`. */
async function undoToast(app, text) {
  await app.find('.toasts .toast', { text });
  const undo = await app.eval(
    (t) => {
      const toast = [...document.querySelectorAll('.toasts .toast')].find((e) => e.textContent.includes(t));
      const b = [...(toast?.querySelectorAll('button') ?? [])].find((x) => x.textContent === 'Undo');
      if (!b) return false;
      b.click();
      return true;
    },
    text,
  );
  assert.ok(undo, `the toast "${text}" offers Undo`);
}

journey('creates, switches, deletes and restores branches and tags', import.meta.url, async (j) => {
  const repo = j.repo('refs');
  const first = repo.commit('Start', { 'a.txt': 'a\n' });
  const second = repo.commit('Grow', { 'a.txt': 'a\nb\n' });
  // main is one commit on; the program starts on `old`, a commit behind it.
  repo.git('branch', 'old');
  const third = repo.commit('Grow more', { 'a.txt': 'a\nb\nc\n' });
  repo.git('switch', '-q', 'old');
  const git = (...a) => repo.git(...a);

  const app = await j.launch({ args: [repo.path] });
  await app.find('.toolbar .repo-name', { text: 'refs' });
  await waitCurrent(app, 'old');

  // New branch, switched to: current in the sidebar and in git.
  await app.click('button[aria-label="New branch"]');
  await app.fill('[role="dialog"][aria-label="New branch"] input.text-input', 'feat/x');
  assert.equal(
    await app.eval(() => document.querySelector('[role="dialog"][aria-label="New branch"] input[type="checkbox"]').checked),
    true,
  );
  await app.click('[role="dialog"][aria-label="New branch"] button[type="submit"]', { text: 'Create branch' });
  await app.find('.toasts .toast', { text: 'Created feat/x and switched to it.' });
  await waitCurrent(app, 'feat/x');
  assert.equal(git('symbolic-ref', '--short', 'HEAD'), 'feat/x');
  assert.equal(git('rev-parse', 'feat/x'), second);

  // A double click on main switches back.
  await app.wd.actions().doubleClick(await app.find(branchRow('main'))).perform();
  await waitCurrent(app, 'main');
  assert.equal(git('symbolic-ref', '--short', 'HEAD'), 'main');
  assert.equal(git('rev-parse', 'HEAD'), third);

  // Delete feat/x (main holds its commit), then Undo brings it back at its commit.
  await menuPick(app, await app.find(branchRow('feat/x')), 'Delete feat/x');
  await app.waitFor(() => !document.querySelector('.sb-sec[aria-label="Branches"] button.sb-row[title^="feat/x"]'), {
    message: 'feat/x gone from the sidebar',
  });
  assert.equal(git('branch', '--list', 'feat/x'), '');
  await undoToast(app, 'Deleted branch feat/x.');
  await app.find(branchRow('feat/x'));
  assert.equal(git('rev-parse', 'refs/heads/feat/x'), second);
  assert.equal(await current(app), 'main');

  // "Create tag here…" on the first commit's row, with a message: annotated.
  const row = await app.find('.history .row[id^="commit-"]:not(.ph)', { text: 'Start' });
  await menuPick(app, row, 'Create tag here…');
  const sheet = '[role="dialog"][aria-label="Create tag"]';
  await app.fill(`${sheet} input.text-input`, 'v1.0');
  // Small letters only: after a right-click through the driver's actions, typed capitals arrive small.
  await app.fill(`${sheet} textarea`, 'first release');
  await app.click(`${sheet} button[type="submit"]`, { text: 'Create tag' });
  await app.find('.toasts .toast', { text: `Tagged ${first.slice(0, 7)} as v1.0.` });
  await app.find('.sb-sec[aria-label="Tags"] .sb-row', { text: 'v1.0' });
  assert.equal(git('cat-file', '-t', 'v1.0'), 'tag');
  assert.equal(git('rev-parse', 'v1.0^{commit}'), first);
  assert.equal(git('tag', '-l', '--format=%(contents:subject)', 'v1.0'), 'first release');
  const tagObject = git('rev-parse', 'refs/tags/v1.0');

  // Delete the tag, then Undo: back, still annotated, the same tag object.
  await menuPick(app, await app.find('.sb-sec[aria-label="Tags"] .sb-row', { text: 'v1.0' }), 'Delete v1.0');
  await app.waitFor(() => !document.querySelector('.sb-sec[aria-label="Tags"]'), { message: 'the tag gone from the sidebar' });
  assert.equal(git('tag', '-l', 'v1.0'), '');
  await undoToast(app, 'Deleted tag v1.0.');
  await app.find('.sb-sec[aria-label="Tags"] .sb-row', { text: 'v1.0' });
  assert.equal(git('rev-parse', 'refs/tags/v1.0'), tagObject);
  assert.equal(git('cat-file', '-t', 'v1.0'), 'tag');
  assert.equal(git('rev-parse', 'v1.0^{commit}'), first);
});
