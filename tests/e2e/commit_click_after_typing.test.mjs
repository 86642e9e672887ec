// A message typed on the keyboard and committed at once, as a fast typist
// does (the Commit button, Ctrl+Enter, the menu's Commit Staged Changes):
// the commit has the whole message.
import assert from 'node:assert/strict';
import { journey } from './lib/journey.mjs';
import { poll } from './lib/wait.mjs';
import { pageOrigin, stageAndType } from './lib/steps.mjs';

journey('a commit made right after the last key has the whole message', import.meta.url, async (j) => {
  const repo = j.repo('typed');
  repo.commit('First', { 'a.txt': 'a\n' });
  const app = await j.launch({ args: [repo.path] });
  await app.find('.toolbar .repo-name', { text: 'typed' });
  await app.keys('ctrl+1');
  const origin = await pageOrigin(app);
  const button = await app.eval(() => {
    const b = [...document.querySelectorAll('.commit-foot button.btn.primary')][0];
    const r = b.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  });

  // The keys, then the commit with no pause between.
  const click = () =>
    app.display.run('xdotool', ['mousemove', '--sync', String(origin.x + button.x), String(origin.y + button.y), 'click', '1']);
  const ways = [
    ['Add file with latin1 name', click],
    ['Second change typed quickly, then committed', click],
    ['Add new.txt with Ctrl+Enter', () => app.display.run('xdotool', ['key', 'ctrl+Return'])],
    // Repository is the fourth menu of the bar (File, Edit, View, Repository);
    // Commit Staged Changes is its first item.
    ['Add new.txt from the menu', () => app.display.run('xdotool', ['key', 'F10', 'Right', 'Right', 'Right', 'Down', 'Return'])],
  ];
  for (const [i, [message, commit]] of ways.entries()) {
    const before = repo.head();
    await stageAndType(app, repo, `f${i}.txt`, message);
    commit();
    await poll(() => repo.head() !== before, { message: `the commit of "${message}"` });
    assert.equal(repo.git('log', '-1', '--format=%B').trim(), message);
    await app.waitFor(() => document.querySelector('textarea.commit-msg')?.value === '', { message: 'the message box emptied' });
  }
});
