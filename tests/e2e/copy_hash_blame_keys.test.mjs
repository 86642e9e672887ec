// Keys a Linux user tries: Ctrl+C on a selected commit in History copies its
// hash (pasted back into a field to read it), and Home and End move the blame
// sheet to its start and end.
import assert from 'node:assert/strict';
import { journey } from './lib/journey.mjs';
import { changeRow, onTab, rowBySummary } from './lib/steps.mjs';

const lines = (n, edit = (i) => `line ${i}`) => Array.from({ length: n }, (_, i) => edit(i + 1) + '\n').join('');

/** The blame's scroll: at its start, at its end, or between. */
const blamePlace = (app) =>
  app.eval(() => {
    const body = document.querySelector('.file-sheet .fs-body');
    if (!body || !body.querySelector('.blame .bl')) return null;
    if (body.scrollTop <= 0) return 'start';
    return body.scrollTop + body.clientHeight >= body.scrollHeight - 1 ? 'end' : 'between';
  });

journey('Ctrl+C copies the selected commit\'s hash; Home and End move the blame sheet', import.meta.url, async (j) => {
  const repo = j.repo('keys');
  repo.commit('First', { 'long.txt': lines(400) });
  const second = repo.commit('Second', { 'long.txt': lines(400, (i) => (i % 50 === 0 ? `line ${i} changed` : `line ${i}`)) });
  repo.commit('Third', { 'other.txt': 'o\n' });
  repo.write({ 'long.txt': lines(400, (i) => (i === 1 ? 'line 1 edited' : `line ${i}`)) });

  const app = await j.launch({ args: [repo.path] });
  await app.find('.toolbar .repo-name', { text: 'keys' });

  // History: a click selects "Second"; Ctrl+C with no text selected copies its hash.
  await app.keys('ctrl+2');
  await onTab(app, 'history');
  await app.click(await rowBySummary(app, 'Second'));
  await app.waitFor(() => document.activeElement?.id === 'history-list' && document.querySelector('.history .row[aria-selected="true"] .summary')?.textContent === 'Second', {
    message: '"Second" selected, the list focused',
  });
  assert.equal(await app.eval(() => String(window.getSelection() ?? '')), '');
  await app.keys('ctrl+c');
  await app.find('.toast', { text: `Copied ${second.slice(0, 7)}.` });

  // Pasted into the commit box, it is the whole hash.
  await app.keys('ctrl+1');
  await onTab(app, 'changes');
  await app.click('textarea.commit-msg');
  await app.waitFor(() => document.activeElement?.classList.contains('commit-msg'), { message: 'the message field focused' });
  await app.keys('ctrl+v');
  await app.waitFor((oid) => document.querySelector('textarea.commit-msg').value === oid, {
    args: [second],
    message: 'the hash pasted',
    seen: () => document.querySelector('textarea.commit-msg').value,
  });

  // The blame of the changed file: End to its end, Home back to its start.
  await app.click(await changeRow(app, 'Not staged', 'long.txt'));
  await app.click('.pane-head button', { text: 'Blame' });
  // A blame this long draws the rows near the view: the first line is drawn, the last not yet.
  const drawnLines = () => [...document.querySelectorAll('.file-sheet .blame .ln')].map((e) => e.textContent);
  await app.waitFor(() => document.querySelector('.file-sheet .blame .ln')?.textContent === '1', { message: 'the blame drawn' });
  assert.equal(await blamePlace(app), 'start');
  assert.ok(!(await app.eval(drawnLines)).includes('400'));
  await app.keys('End');
  await app.waitFor(
    () => {
      const body = document.querySelector('.file-sheet .fs-body');
      const last = [...body.querySelectorAll('.blame .ln')].at(-1)?.textContent;
      return body.scrollTop > 0 && body.scrollTop + body.clientHeight >= body.scrollHeight - 1 && last === '400';
    },
    { message: 'the blame at its end, its last line drawn' },
  );
  await app.keys('Home');
  await app.waitFor(
    () => document.querySelector('.file-sheet .fs-body').scrollTop === 0 && document.querySelector('.file-sheet .blame .ln')?.textContent === '1',
    { message: 'the blame at its start, its first line drawn' },
  );
  assert.equal(await blamePlace(app), 'start');
});
