// Changes made outside the program: a commit from the command line and an
// edited file show up by themselves, and the selection stays on its commit.
import assert from 'node:assert/strict';
import { journey } from './lib/journey.mjs';

const changesPill = (app) => app.eval(() => document.querySelector('#tab-changes .pill')?.textContent ?? null);

journey('a commit and an edit made outside show up, keeping the selected commit', import.meta.url, async (j) => {
  const repo = j.repo('outside');
  for (let i = 1; i <= 80; i++) repo.commit(`Step ${i}`, { 'steps.txt': `${i}\n` });

  const app = await j.launch({ args: [repo.path] });
  await app.find('.history #commit-5:not(.ph)');
  await app.click('.history #commit-5');
  await app.waitFor(() => document.querySelector('.history .row.on')?.id === 'commit-5', { message: 'row 5 selected' });
  const picked = await app.eval(() => document.querySelector('.history .row.on .summary').textContent);
  assert.equal(picked, 'Step 75');
  assert.equal(await changesPill(app), null);

  // Scrolled away from the selection.
  await app.eval(() => {
    const s = document.querySelector('.history .hist-scroll');
    s.scrollTop = s.scrollHeight;
  });
  await app.waitFor(() => !document.querySelector('.history #commit-5'), { message: 'row 5 scrolled out of the window' });

  // A commit from the command line: it becomes row 0, the selection stays on Step 75.
  const started = Date.now();
  repo.commit('Made outside', { 'outside.txt': 'x\n' });
  await app.waitFor(
    () => {
      const s = document.querySelector('.history .hist-scroll');
      s.scrollTop = 0;
      return document.querySelector('.history #commit-0 .summary')?.textContent === 'Made outside';
    },
    { message: 'the outside commit as row 0' },
  );
  j.t.diagnostic(`the outside commit showed ${Date.now() - started} ms after it was made`);
  await app.waitFor(() => document.querySelector('.history .row.on')?.id === 'commit-6', { message: 'the selection one row down' });
  assert.equal(await app.eval(() => document.querySelector('.history .row.on .summary').textContent), picked);
  await app.find('.detail-col', { text: 'Step 75' });

  // An edited file: the Changes count follows.
  repo.write({ 'steps.txt': 'edited\n' });
  await app.waitFor(() => document.querySelector('#tab-changes .pill')?.textContent === '1', { message: 'one change' });
  repo.write({ 'new.txt': 'new\n' });
  await app.waitFor(() => document.querySelector('#tab-changes .pill')?.textContent === '2', { message: 'two changes' });
  assert.equal(await app.eval(() => document.querySelector('.history .row.wip .c-author')?.textContent), '2 files');

  // A reset from outside that keeps the selected commit keeps the selection on it.
  repo.git('reset', '-q', '--hard', 'HEAD~3');
  await app.waitFor(() => document.querySelector('.history #commit-0 .summary')?.textContent === 'Step 78', { message: 'Step 78 as row 0' });
  await app.waitFor(() => document.querySelector('.history .row.on')?.id === 'commit-3', { message: 'the selection on Step 75, three rows up' });
  assert.equal(await app.eval(() => document.querySelector('.history .row.on .summary').textContent), picked);
  // One that drops it selects the top row.
  repo.git('reset', '-q', '--hard', 'HEAD~5');
  await app.waitFor(() => document.querySelector('.history #commit-0 .summary')?.textContent === 'Step 73', { message: 'Step 73 as row 0' });
  await app.waitFor(() => document.querySelector('.history .row.on')?.id === 'commit-0', { message: 'the top row selected' });
});
