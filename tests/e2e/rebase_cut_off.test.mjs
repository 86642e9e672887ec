// An interactive rebase whose reword step a commit-msg hook holds, with the
// program killed meanwhile: git goes on without it. The program started
// again shows that git is still at work and offers nothing that would race
// it; once git is done, the banner goes and the reword is there.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { journey } from './lib/journey.mjs';
import { By } from './lib/program.mjs';
import { button, commitMenu, historyRows, summaries } from './lib/steps.mjs';
import { poll } from './lib/wait.mjs';

const SHEET = '[role="dialog"][aria-label="Interactive rebase"]';
const BANNER = '.op-banner';

journey('a reword step git still runs after the program was killed is left to git, then shown as git left it', import.meta.url, async (j) => {
  const repo = j.repo('orphan');
  repo.commit('Start', { 'start.txt': '1\n' });
  repo.commit('Change A', { 'a.txt': 'a\n' });
  repo.commit('Change B', { 'b.txt': 'b\n' });
  repo.commit('Change C', { 'c.txt': 'c\n' });
  // The hook holds git until the journey lets it go, having written its
  // session: that of the git run, which the program started in one of its own.
  const marks = join(j.sandbox.root, 'marks');
  mkdirSync(marks);
  const hook = join(repo.path, '.git', 'hooks', 'commit-msg');
  writeFileSync(hook, `#!/bin/sh\ncut -d' ' -f6 /proc/$$/stat > '${marks}/started.part'\nmv '${marks}/started.part' '${marks}/started'\nwhile [ ! -e '${marks}/go' ]; do sleep 0.05; done\n`);
  chmodSync(hook, 0o755);

  let app = await j.launch({ args: [repo.path] });
  await historyRows(app, 4);
  await commitMenu(app, 'Change A', 'Interactive rebase from here…');
  await app.find(`${SHEET} .todo-i`);
  let row = null;
  for (const r of await app.wd.findElements(By.css(`${SHEET} .todo-i`))) {
    if ((await r.findElement(By.css('.summary')).getAttribute('textContent')) === 'Change B') row = r;
  }
  assert.ok(row, 'the plan row of "Change B"');
  await row.sendKeys('r');
  const box = await app.find(`${SHEET} textarea[aria-label^="New message for"]`);
  await app.retype(box, 'Change B, reworded');
  await app.waitFor((e) => e.value === 'Change B, reworded', { args: [box], message: 'the new message', seen: (e) => e.value });
  await app.click(await button(app, `${SHEET} .sheet-foot`, 'Start rebase'));

  await poll(() => existsSync(join(marks, 'started')), { message: 'git held by the hook' });
  const git = Number(readFileSync(join(marks, 'started'), 'utf8').trim());
  const program = app.pid;
  process.kill(program, 'SIGKILL');
  // The program's threads end one by one; until the last has, git is still
  // its child, and ending the session would take git along as the program's.
  const parentOf = (pid) => {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  };
  await poll(() => parentOf(git) !== program, { message: 'git no longer the killed program\'s child', seen: () => parentOf(git) });
  await j.stop();

  app = await j.launch({ args: [repo.path] });
  await app.find(`${BANNER} .op-line`, { text: 'git is still running a step of the rebase. This updates when it ends.' });
  assert.deepEqual(await app.texts(`${BANNER} button`), [], 'nothing offered beside the running step');
  assert.ok(existsSync(join(repo.path, '.git', 'rebase-merge')), 'git is still rebasing');

  writeFileSync(join(marks, 'go'), '');
  await app.waitFor((css) => !document.querySelector(css), { args: [BANNER], message: 'the banner to go once git ended', timeout: 60000 });
  assert.equal(repo.git('log', '--format=%s', '-3'), 'Change C\nChange B, reworded\nChange A');
  await poll(async () => (await summaries(app)).includes('Change B, reworded'), {
    message: 'the history to show the reword',
    seen: () => summaries(app),
  });
  const left = readdirSync(join(repo.path, '.git', 'corvalent')).filter((n) => n.startsWith('rebase-') || n === 'pending-op.json');
  assert.deepEqual(left, [], "the program's plan files are gone");
});
