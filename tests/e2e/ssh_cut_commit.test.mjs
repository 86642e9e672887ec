// A commit on a host whose connection is cut while git runs it: the page
// says it may have been made, stands one "Not connected" notice while the
// host is down, and once the host answers tells that the commit was made and
// clears the box.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { journey } from './lib/journey.mjs';
import { Key } from './lib/program.mjs';
import { TestSshd } from './lib/sshd.mjs';
import { toast } from './lib/steps.mjs';
import { poll, WAIT_MS } from './lib/wait.mjs';

journey('a remote commit cut off by a lost connection is settled once the host answers', import.meta.url, async (j) => {
  const sshd = await j.sshd();
  writeFileSync(join(j.sandbox.home, '.profile'), `PATH='${j.sandbox.bin}':"$PATH"\nexport PATH\n`);
  const remote = sshd.repo('r');
  writeFileSync(join(remote, 'a.txt'), 'a\n');
  sshd.git(remote, ['add', '-A']);
  sshd.git(remote, ['commit', '-q', '-m', 'Remote start']);
  writeFileSync(join(remote, 'b.txt'), 'b\n');
  sshd.git(remote, ['add', 'b.txt']);
  // The hook holds the commit until the test lets it go, the connection cut meanwhile.
  const started = join(sshd.home, 'hook-started');
  const go = join(sshd.home, 'hook-go');
  const hook = join(remote, '.git', 'hooks', 'pre-commit');
  writeFileSync(hook, `#!/bin/sh\ntouch '${started}'\nwhile [ ! -e '${go}' ]; do sleep 0.1; done\n`);
  chmodSync(hook, 0o755);

  const app = await j.launch();
  await app.find('.empty h1', { text: 'Open a repository' });
  await app.keys('ctrl+o');
  const field = await app.find('input[aria-label="Repository location"]');
  await field.sendKeys(`${TestSshd.HOST}:~/r`);
  await field.sendKeys(Key.ENTER);
  await app.find('.toolbar .repo-name', { text: 'r' });

  // Every notice shown from here on.
  await app.eval(() => {
    window.__notices = [];
    const seen = () => {
      for (const e of document.querySelectorAll('.toasts .toast .toast-t')) {
        if (!window.__notices.includes(e.textContent)) window.__notices.push(e.textContent);
      }
    };
    new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, characterData: true });
  });

  await app.keys('ctrl+1');
  await app.find('.cf-row[title="b.txt"]');
  await app.type('textarea.commit-msg', 'Add b on the host');
  await app.waitFor(() => document.activeElement?.classList.contains('commit-msg'), { message: 'the message field focused' });
  await app.keys('ctrl+Return');
  await poll(() => existsSync(started), { message: 'the pre-commit hook to start' });
  await sshd.cut();

  await toast(app, 'the commit may have been made. Reconnecting to check…');
  await toast(app, 'Not connected, retrying…');
  // The message stays while the outcome is unknown.
  assert.equal(await app.eval(() => document.querySelector('textarea.commit-msg')?.value), 'Add b on the host');

  // git goes on to its end on the host; then the host answers again.
  writeFileSync(go, '');
  await poll(() => sshd.git(remote, ['log', '-1', '--format=%s']).trim() === 'Add b on the host', {
    message: 'the commit made on the host',
    timeout: WAIT_MS * 2,
  });
  const head = sshd.git(remote, ['rev-parse', 'HEAD']).trim();
  await sshd.restart();

  await toast(app, `The commit was made: ${head.slice(0, 7)} Add b on the host.`, { timeout: WAIT_MS * 3 });
  await app.waitFor(() => document.querySelector('textarea.commit-msg')?.value === '', { message: 'the box cleared' });
  await app.waitFor(() => ![...document.querySelectorAll('.toasts .toast-t')].some((e) => e.textContent === 'Not connected, retrying…'), {
    message: 'the "Not connected" notice to go',
  });
  const notices = await app.eval(() => window.__notices);
  assert.deepEqual(
    notices.filter((t) => /Couldn't (read the history|refresh)/.test(t)),
    [],
    `no notice per failed read: ${JSON.stringify(notices)}`,
  );
  assert.equal(sshd.git(remote, ['rev-list', '--count', 'HEAD']).trim(), '2', 'one commit made');
});
