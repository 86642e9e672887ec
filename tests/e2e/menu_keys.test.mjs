// The menu bar from the keyboard: Alt and a title's letter open its menu,
// an item's letter chooses it; Close Repository closes its tab as Ctrl+W
// does; and the keys typed right after a menu's commit reach the message box.
import assert from 'node:assert/strict';
import { journey } from './lib/journey.mjs';
import { poll } from './lib/wait.mjs';
import { spinners } from './lib/program.mjs';
import { stageAndType } from './lib/steps.mjs';

const windowName = (app) => app.display.run('xdotool', ['getwindowname', app.windows()[0]]).trim();
const titled = (app, want) => poll(() => windowName(app) === want, { message: `the window titled "${want}"`, seen: () => windowName(app) });
const tabNames = (app) => app.eval(() => [...document.querySelectorAll('.repo-tabs .rt .rt-name')].map((t) => t.textContent));

journey('Alt+F opens File, its letters choose items, and Close Repository closes the tab', import.meta.url, async (j) => {
  const alpha = j.repo('alpha');
  alpha.commit('First', { 'a.txt': 'a\n' });
  const beta = j.repo('beta');
  beta.commit('First', { 'b.txt': 'b\n' });
  const app = await j.launch({ args: [alpha.path, beta.path] });
  await app.waitFor(() => document.querySelectorAll('.repo-tabs .rt').length === 2, { message: 'two tabs' });
  await app.find('.toolbar .repo-name', { text: 'beta' });

  // Alt+F, then O: Open Repository…
  const shown = app.windows().length;
  await app.keys('alt+f');
  await poll(() => app.windows().length > shown, { message: 'the File menu open' });
  await app.keys('o');
  await app.find('input[aria-label="Repository location"]');
  await app.keys('Escape');
  await app.waitFor(() => !document.querySelector('input[aria-label="Repository location"]'), { message: 'the sheet closed' });

  // File ▸ Close Repository (Alt+F, R): the tab goes and the next one shows;
  // with none left, the empty screen and the program's title.
  await app.keys('alt+f', 'r');
  await app.find('.toolbar .repo-name', { text: 'alpha' });
  await titled(app, 'alpha — Corvalent');
  assert.deepEqual(await tabNames(app), ['alpha']);
  await app.waitFor(() => document.querySelectorAll('.repo-tabs .rt.on').length === 1, { message: 'the tab shown highlighted' });
  await app.keys('F10', 'Down', 'r');
  await app.find('.empty');
  await titled(app, 'Corvalent');
  assert.deepEqual(await tabNames(app), []);
});

journey('keys typed right after a commit from the menu reach the message box, time after time', import.meta.url, async (j) => {
  const repo = j.repo('typed');
  repo.commit('First', { 'a.txt': 'a\n' });
  const app = await j.launch({ args: [repo.path] });
  await app.find('.toolbar .repo-name', { text: 'typed' });
  await app.keys('ctrl+1');
  const busy = spinners(2);
  try {
    for (let i = 0; i < 8; i += 1) {
      const message = `menu try ${i}: the whole message`;
      const before = repo.head();
      await stageAndType(app, repo, `f${i}.txt`, message);
      // Repository ▸ Commit Staged Changes: mostly through F10 and the
      // arrows, now and then by the letters. (The Shift of the ":" reaches
      // the page while the menu is open.)
      const keys = i % 4 === 3 ? ['alt+r', 'c'] : ['F10', 'Right', 'Right', 'Right', 'Down', 'Return'];
      app.display.run('xdotool', ['key', ...keys]);
      await poll(() => repo.head() !== before, { message: `the commit of "${message}"` });
      assert.equal(repo.git('log', '-1', '--format=%B').trim(), message);
      await app.waitFor(() => document.querySelector('textarea.commit-msg')?.value === '', { message: 'the message box emptied' });
    }
  } finally {
    await busy.stop();
  }
});
