// A stash pushed from outside between the listing and the click shifts every
// stash's index: the program drops the stash the user clicked, or refuses and
// lists the stashes again, never the neighbour that took its index.
import assert from 'node:assert/strict';
import { journey } from './lib/journey.mjs';
import { By } from './lib/program.mjs';
import { dismissToasts } from './lib/steps.mjs';

const subjects = (repo) =>
  repo
    .git('stash', 'list', '--format=%gs')
    .split('\n')
    .filter(Boolean)
    .map((s) => s.replace(/^On main: /, ''));

const stashRows = (app, n) =>
  app.waitFor((count) => document.querySelectorAll('section[aria-label="Stashes"] .sb-item').length === count, {
    args: [n],
    message: `${n} stash rows`,
    seen: () => [...document.querySelectorAll('section[aria-label="Stashes"] .sb-item')].map((e) => e.textContent),
  });

/** The Drop button of the stash row `name`, shown by hovering the row. */
async function dropButton(app, name) {
  const css = `section[aria-label="Stashes"] button.sb-act[aria-label="Drop stash ${name}"]`;
  await app.find(css);
  const row = await app.wd.findElement(
    By.xpath(`//section[@aria-label="Stashes"]//button[@aria-label="Drop stash ${name}"]/ancestor::*[contains(@class,"sb-item")][1]`),
  );
  await app.wd.actions({ async: true }).move({ origin: row }).perform();
  return app.find(css);
}

/** The first notice that names a dropped stash or the refusal. */
const outcome = (app) =>
  app.waitFor(
    () => {
      for (const e of document.querySelectorAll('.toasts .toast .toast-t')) {
        const s = e.textContent ?? '';
        if (s.startsWith('Dropped stash') || s.includes('That stash has moved.')) return s;
      }
      return null;
    },
    {
      message: 'the drop’s notice',
      seen: () => [...document.querySelectorAll('.toasts .toast')].map((e) => e.textContent),
    },
  );

journey('a stash pushed from outside before the click never makes Drop take the neighbour', import.meta.url, async (j) => {
  const repo = j.repo('stashes');
  repo.commit('Start', { 'a.txt': 'start\n' });
  for (const name of ['one', 'two', 'three']) {
    repo.write({ 'a.txt': `${name}\n` });
    repo.git('stash', 'push', '-q', '-m', name);
  }

  const app = await j.launch({ args: [repo.path] });
  await app.find('.toolbar .repo-name', { text: 'stashes' });
  await stashRows(app, 3);

  // The button of "two" (stash@{1}) is under the pointer when the push lands.
  const drop = await dropButton(app, 'two');
  repo.write({ 'a.txt': 'outside\n' });
  repo.git('stash', 'push', '-q', '-m', 'outside');
  await app.click(drop);

  const said = await outcome(app);
  j.t.diagnostic(`the click gave: ${said}`);
  const dropped = /^Dropped stash “(.*)”\.$/.exec(said)?.[1];
  if (dropped !== undefined) {
    // The list was read again before the click: the stash named is the one gone.
    const left = ['outside', 'three', 'two', 'one'].filter((s) => s !== dropped);
    assert.deepEqual(subjects(repo), left);
    return;
  }
  assert.equal(said, "Couldn't drop the stash. That stash has moved. Refresh and try again.");
  assert.deepEqual(subjects(repo), ['outside', 'three', 'two', 'one']);

  // The refusal lists the stashes again; "two" now drops by its new place.
  await stashRows(app, 4);
  await dismissToasts(app);
  await app.click(await dropButton(app, 'two'));
  assert.equal(await outcome(app), 'Dropped stash “two”.');
  assert.deepEqual(subjects(repo), ['outside', 'three', 'one']);
});
