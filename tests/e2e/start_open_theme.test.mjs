// First start with no state, opening a repository from one of its sub-folders,
// the colour scheme, and what a restart brings back.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { journey } from './lib/journey.mjs';
import { Key } from './lib/program.mjs';

/** A small repository with a nested folder. */
function smallRepo(j) {
  const a = j.repo('alpha');
  a.commit('Start the project', { 'README.md': '# alpha\n' });
  a.commit('Add the parser', { 'src/lib/parse.c': 'int parse(void);\n' });
  a.commit('Document the parser', { 'src/lib/README': 'parse\n' });
  return a;
}

const summaries = (app) => app.texts('.history .row[id^="commit-"] .summary');

journey('opens a repository from a sub-folder, keeps the scheme and the repository across a restart', import.meta.url, async (j) => {
  const a = smallRepo(j);
  const app = await j.launch();

  // Nothing stored, no arguments: the empty screen.
  await app.find('.empty h1', { text: 'Open a repository' });
  assert.deepEqual(await app.texts('.repo-tabs .rt'), []);

  // The open sheet, from the keyboard; a sub-folder of the repository.
  await app.keys('ctrl+o');
  const field = await app.find('input[aria-label="Repository location"]');
  assert.equal(await app.eval(() => document.activeElement?.getAttribute('aria-label')), 'Repository location');
  await field.sendKeys(join(a.path, 'src', 'lib'), Key.ENTER);

  // Toolbar, tab and history all name the repository's top folder.
  await app.find('.toolbar .repo-name', { text: 'alpha' });
  assert.equal(await app.eval(() => document.querySelector('.toolbar .repo-name').textContent), 'alpha');
  const tab = await app.find('.repo-tabs .rt.on .rt-open');
  assert.equal(await tab.getAttribute('title'), a.path);
  await app.waitFor(() => document.querySelectorAll('.history .row[id^="commit-"]:not(.ph)').length === 3, {
    message: 'three history rows',
  });
  assert.deepEqual(await summaries(app), ['Document the parser', 'Add the parser', 'Start the project']);

  // Appearance: Dark.
  assert.notEqual(await app.eval(() => document.documentElement.dataset.theme), 'dark');
  await app.click('button[aria-label="Appearance"]');
  await app.click('.schemes button[role="radio"]', { text: 'Dark' });
  await app.waitFor(() => document.documentElement.dataset.theme === 'dark', { message: 'the dark scheme' });

  // A restart reopens the repository, dark.
  const again = await j.restart();
  await again.find('.toolbar .repo-name', { text: 'alpha' });
  assert.equal(await again.eval(() => document.documentElement.dataset.theme), 'dark');
  await again.waitFor(() => document.querySelectorAll('.history .row[id^="commit-"]:not(.ph)').length === 3, {
    message: 'the history after the restart',
  });
  assert.deepEqual(await summaries(again), ['Document the parser', 'Add the parser', 'Start the project']);
});

journey('a fresh start follows a dark desktop theme', import.meta.url, async (j) => {
  const app = await j.launch({ env: { GTK_THEME: 'Adwaita:dark' } });
  await app.find('.empty h1', { text: 'Open a repository' });
  assert.equal(await app.eval(() => document.documentElement.dataset.theme), 'dark');
});
