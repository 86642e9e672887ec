// A repository on another machine, reached over SSH through the test sshd:
// the host from ~/.ssh/config in the open sheet, connecting, its history, and
// a commit made on the host showing up by itself, and disconnecting.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { journey } from './lib/journey.mjs';
import { Key } from './lib/program.mjs';
import { TestSshd } from './lib/sshd.mjs';
import { historyRows, menuItem, summaries, toast } from './lib/steps.mjs';

journey('opens a repository over SSH and follows a commit made on the host', import.meta.url, async (j) => {
  const sshd = await j.sshd();
  // The program takes PATH from the login shell, whose system profile resets
  // it: the user's own profile puts the sandbox's tools (the ssh wrapper that
  // reads the sandbox's ~/.ssh/config) first again.
  writeFileSync(join(j.sandbox.home, '.profile'), `PATH='${j.sandbox.bin}':"$PATH"\nexport PATH\n`);
  const remote = sshd.repo('r');
  for (const [message, file] of [
    ['Remote start', 'a.txt'],
    ['Remote second', 'b.txt'],
  ]) {
    execFileSync('sh', ['-c', `echo x > ${file}`], { cwd: remote });
    sshd.git(remote, ['add', '-A']);
    sshd.git(remote, ['commit', '-q', '-m', message]);
  }

  const app = await j.launch();
  await app.find('.empty h1', { text: 'Open a repository' });
  await app.keys('ctrl+o');
  const host = await app.find('.open-hosts .li', { text: TestSshd.HOST });
  assert.match(await host.getAttribute('textContent'), new RegExp(`^${TestSshd.HOST}`));

  // Remember every text the open button shows while the location opens.
  await app.eval(() => {
    window.__openLabels = [];
    const seen = () => {
      const b = document.querySelector('form .sheet-foot button[type="submit"]');
      if (b && !window.__openLabels.includes(b.textContent)) window.__openLabels.push(b.textContent);
    };
    new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  const field = await app.find('input[aria-label="Repository location"]');
  await field.sendKeys(`${TestSshd.HOST}:~/r`);
  await app.find('.open-hint', { text: `Opens ~/r on ${TestSshd.HOST}, connecting over SSH as you.` });
  await field.sendKeys(Key.ENTER);

  await app.find('.toolbar .repo-name', { text: 'r' });
  assert.ok((await app.eval(() => window.__openLabels)).includes('Connecting…'), 'the button read "Connecting…"');
  await historyRows(app, 2);
  assert.deepEqual(await summaries(app), ['Remote second', 'Remote start']);
  const tab = await app.find('.repo-tabs .rt.on .rt-name');
  assert.equal(await tab.getAttribute('textContent'), `r on ${TestSshd.HOST}`);
  assert.ok(sshd.calls().some((c) => c.includes('vand-agent')), 'the agent ran on the host');

  // The open sheet now marks the host connected.
  await app.keys('ctrl+o');
  await app.find('.open-hosts .li .hint', { text: 'Connected' });
  await app.keys('Escape');
  await app.waitFor(() => !document.querySelector('[role="dialog"]'), { message: 'the sheet to close' });

  // A commit made on the host over ssh reaches the history without a click.
  execFileSync(join(j.sandbox.bin, 'ssh'), [TestSshd.HOST, 'cd "$HOME/r" && echo y > c.txt && git add c.txt && git commit -q -m "Made on the host"'], {
    env: j.sandbox.env,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const made = Date.now();
  await app.waitFor(() => document.querySelector('.history .row[id="commit-0"] .summary')?.textContent === 'Made on the host', {
    // The agent looks every 2 s; the time taken is logged, not asserted.
    message: 'the commit made on the host as row 0',
  });
  j.t.diagnostic(`the host's commit showed after ${Date.now() - made} ms`);
  assert.deepEqual(await summaries(app), ['Made on the host', 'Remote second', 'Remote start']);

  // Remote hosts in the sidebar shows the host connected; its Disconnect
  // closes the repository that lives there.
  const group = `section[aria-label="Remote hosts"] [role="group"][aria-label="${TestSshd.HOST}"]`;
  await app.waitFor((g) => document.querySelector(`${g} .sb-item .sb-badge`)?.textContent === 'Connected', {
    args: [group],
    message: 'the host marked connected in Remote hosts',
  });
  // The row's menu opens on a context-menu event. WebKitWebDriver's right
  // click also sends a plain click (which opens the row's location sheet), so
  // the event is raised in the page, at the row's centre.
  await app.eval((g) => {
    const row = document.querySelector(`${g} .sb-item`);
    const r = row.getBoundingClientRect();
    row.dispatchEvent(
      new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }),
    );
  }, group);
  await menuItem(app, 'Disconnect');
  await toast(app, `Disconnected from ${TestSshd.HOST}.`);
  await app.find('.empty h1', { text: 'Open a repository' });
  assert.equal(await app.eval(() => document.querySelector('.toolbar .repo-name')), null, 'no repository open');
});
