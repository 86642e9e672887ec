// A merge that stops on conflicts: the banner, resolving one file side by side
// and the other by hand, then the merge commit with its prepared message.
import assert from 'node:assert/strict';
import { journey } from './lib/journey.mjs';
import { button, commitMenu, dismissToasts, historyRows, onTab, toast } from './lib/steps.mjs';

const lines = (eol, ...l) => l.map((x) => x + eol).join('');

journey('merges a branch with conflicts, resolves them and commits the merge with two parents', import.meta.url, async (j) => {
  const repo = j.repo('alpha');
  // windows.ini has CRLF line ends and two conflicts; notes.txt one conflict.
  const ini = (a, b) => lines('\r\n', '[top]', a, 'keep 1', 'keep 2', 'keep 3', 'keep 4', 'keep 5', 'keep 6', 'keep 7', 'keep 8', 'keep 9', b, '[end]');
  const notes = (a) => lines('\n', 'first', a, 'last');
  repo.commit('Start', { 'windows.ini': ini('name=base', 'size=base'), 'notes.txt': notes('middle') });
  repo.git('checkout', '-q', '-b', 'topic');
  repo.commit('Topic changes', { 'windows.ini': ini('name=topic', 'size=topic'), 'notes.txt': notes('middle from topic') });
  repo.git('checkout', '-q', 'main');
  const mainHead = repo.commit('Main changes', { 'windows.ini': ini('name=main', 'size=main'), 'notes.txt': notes('middle from main') });
  const topicHead = repo.git('rev-parse', 'topic');

  const app = await j.launch({ args: [repo.path] });
  await app.find('.toolbar .repo-name', { text: 'alpha' });
  await historyRows(app, 3);

  // The commit menu of topic's row merges it into main; it stops on both files.
  await commitMenu(app, 'Topic changes', 'Merge topic into main');
  const title = await app.find('.op-banner .op-title', { text: 'Merging' });
  assert.equal(await title.getAttribute('textContent'), 'Merging topic into main');
  await onTab(app, 'changes');
  await app.find('.op-banner .op-line', { text: '2 files still have conflicts.' });
  await toast(app, 'The merge stopped: 2 files have conflicts. Resolve them, then continue.');
  await dismissToasts(app);
  assert.equal((await app.texts('.cf-row .tag.danger')).length, 2, 'both files are listed as conflicted');

  // windows.ini: ours for the first conflict, theirs for the second.
  await app.click('.cf-row[title="windows.ini"]');
  await app.find('.resolver .pane-head', { text: '2 conflicts, 0 chosen' });
  await app.click(await button(app, '.resolver [aria-label="Conflict 1"]', 'Keep ours'));
  await app.click(await button(app, '.resolver [aria-label="Conflict 2"]', 'Keep theirs'));
  await app.find('.resolver-foot', { text: 'Every conflict has a choice.' });
  await app.click(await button(app, '.resolver-foot', 'Resolve file'));
  await app.find('.op-banner .op-line', { text: '1 file still has conflicts.' });
  assert.equal(repo.read('windows.ini'), ini('name=main', 'size=topic'), 'the chosen sides, with CRLF line ends');

  // The resolver has gone on by itself to notes.txt, the file that still has conflicts
  // (before windows.ini in the list: it wraps around).
  await app.find('.cf-row.sel[title="notes.txt"]');
  await app.find('.resolver .pane-head .path[title="notes.txt"]');
  // notes.txt: edited by hand, then marked resolved.
  await app.find('.resolver .pane-head', { text: '1 conflict, 0 chosen' });
  repo.write({ 'notes.txt': notes('middle from both') });
  await app.click(await button(app, '.resolver-foot', 'Mark resolved'));
  await toast(app, 'Marked notes.txt resolved and staged it.');
  await dismissToasts(app);
  await app.find('.op-banner.ready .op-line', { text: 'Ready to continue.' });
  assert.equal(repo.git('diff', '--name-only', '--diff-filter=U'), '', 'nothing is unmerged');

  // Continue asks for the message git prepared, then commits the merge.
  await app.click(await button(app, '.op-banner', 'Continue merge'));
  const message = await app.find('[role="dialog"][aria-label="Continue the merge"] textarea[aria-label="Commit message"]');
  assert.match(await message.getAttribute('value'), /^Merge branch 'topic'/);
  await app.click('[role="dialog"][aria-label="Continue the merge"] .sheet-foot .btn.primary', { text: 'Continue merge' });
  await toast(app, 'Finished the merge.');
  await app.waitFor(() => !document.querySelector('.op-banner'), { message: 'the banner to go' });

  assert.equal(repo.git('rev-list', '--parents', '-n', '1', 'HEAD'), `${repo.head()} ${mainHead} ${topicHead}`);
  assert.match(repo.git('log', '-1', '--format=%s'), /^Merge branch 'topic'/);
  assert.equal(repo.git('status', '--porcelain'), '');
  assert.equal(repo.git('cat-file', 'blob', 'HEAD:windows.ini'), ini('name=main', 'size=topic').replace(/\n$/, ''));
  assert.equal(repo.git('cat-file', 'blob', 'HEAD:notes.txt'), notes('middle from both').replace(/\n$/, ''));
  await app.click('#tab-history');
  await historyRows(app, 4);
});
