// Staging one hunk of a file, unstaging everything, and the blame of a staged rename.
import assert from 'node:assert/strict';
import { journey } from './lib/journey.mjs';
import { changeRow } from './lib/steps.mjs';

const lines = (n, edit = {}) =>
  Array.from({ length: n }, (_, i) => (edit[i + 1] ?? `line ${i + 1}`) + '\n').join('');

/** The Changes list as the user reads it: each row's group, path and "Partly" mark. */
const changeRows = (app) =>
  app.eval(() => {
    const out = [];
    let group = null;
    for (const el of document.querySelectorAll('.cf-list .cf-head, .cf-list .cf-row')) {
      if (el.classList.contains('cf-head')) group = (el.querySelector('.grow')?.textContent ?? '').replace(/\s*\d+$/, '');
      else out.push({ group, title: el.title, partly: !!el.querySelector('.partly') });
    }
    return out;
  });

journey('stages one hunk, unstages all, and blames a staged rename', import.meta.url, async (j) => {
  const repo = j.repo('stage');
  repo.commit('Two files', { 'two.txt': lines(40), 'old.txt': lines(5, { 1: 'kept line' }) });
  repo.write({ 'two.txt': lines(40, { 2: 'line 2 changed', 38: 'line 38 changed' }) });
  const head = repo.head();

  const app = await j.launch({ args: [repo.path] });
  await app.find('.toolbar .repo-name', { text: 'stage' });
  await app.keys('ctrl+1');
  await app.click(await changeRow(app, 'Not staged', 'two.txt'));
  await app.waitFor(() => document.querySelectorAll('.pane-body .hunk-block').length === 2, { message: 'two hunks' });

  // Stage the first hunk only.
  const first = await app.find('.pane-body .hunk-block .hunk button');
  assert.equal(await first.getText(), 'Stage hunk');
  await first.click();
  await app.waitFor(
    () => [...document.querySelectorAll('.cf-list .cf-row')].filter((e) => e.title === 'two.txt' && e.querySelector('.partly')).length === 2,
    { message: 'both rows of two.txt marked Partly' },
  );
  const cached = repo.git('diff', '--cached', '--', 'two.txt');
  assert.match(cached, /^\+line 2 changed$/m);
  assert.doesNotMatch(cached, /line 38/);
  assert.match(repo.git('diff', '--', 'two.txt'), /^\+line 38 changed$/m);
  assert.deepEqual(
    (await changeRows(app)).map((r) => [r.group, r.title, r.partly]),
    [
      ['Not staged', 'two.txt', true],
      ['Staged', 'two.txt', true],
    ],
  );

  // Unstage all: the index is HEAD's again, the work tree keeps both edits.
  await app.click('.cf-list .cf-head .link-btn', { text: 'Unstage all' });
  await app.waitFor(() => document.querySelector('.cf-list .cf-empty')?.textContent === 'Stage a file or a hunk to commit it.', {
    message: 'nothing staged',
  });
  assert.equal(repo.git('diff', '--cached', '--name-only'), '');
  assert.equal(repo.git('rev-parse', 'HEAD'), head);
  assert.match(repo.git('diff', '--', 'two.txt'), /line 2 changed[\s\S]*line 38 changed/);

  // A rename staged from outside shows up; its blame reads the lines.
  repo.git('mv', 'old.txt', 'new.txt');
  await app.click(await changeRow(app, 'Staged', 'old.txt → new.txt'));
  await app.click('.pane-head button', { text: 'Blame' });
  await app.waitFor(() => document.querySelectorAll('.file-sheet .blame .code').length === 5, {
    message: 'five blamed lines',
  });
  const code = await app.texts('.file-sheet .blame .code');
  assert.deepEqual(code, ['kept line', 'line 2', 'line 3', 'line 4', 'line 5']);
  assert.ok((await app.texts('.file-sheet .blame .bl-sum')).includes('Two files'));
});
