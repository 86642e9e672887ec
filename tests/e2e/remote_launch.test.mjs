// A repository on another machine named at launch: from the start the window
// shows that repository's tab opening while the connection is made, never
// the empty screen, then its history; one that can't be opened ends in an
// error naming it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { journey } from './lib/journey.mjs';
import { TestSshd } from './lib/sshd.mjs';
import { historyRows, summaries } from './lib/steps.mjs';
import { poll } from './lib/wait.mjs';

/**
 * The sandbox's ssh, held while `hold()`'s flag is there: a connection the
 * program starts waits until `release()`, so the window is seen while it
 * connects. `calls()`: the connections started.
 */
function heldSsh(sandbox) {
  const flag = join(sandbox.root, 'ssh-held');
  const log = join(sandbox.root, 'held-ssh.log');
  const real = join(sandbox.bin, 'ssh-unheld');
  renameSync(join(sandbox.bin, 'ssh'), real);
  sandbox.script(
    'ssh',
    `#!/bin/sh
echo "$*" >> '${log}'
while [ -e '${flag}' ]; do sleep 0.05; done
exec '${real}' "$@"
`,
  );
  return {
    hold: () => writeFileSync(flag, ''),
    release: () => rmSync(flag, { force: true }),
    calls: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
  };
}

/** What the window shows now: the empty screen, the open tab (its label, opening or not), the repository, the notices. */
const shows = () => ({
  empty: document.querySelector('.empty h1')?.textContent ?? null,
  tab: document.querySelector('.repo-tabs .rt.on .rt-name')?.textContent ?? null,
  opening: !!document.querySelector('.repo-tabs .rt.on .rt-busy'),
  repo: document.querySelector('.toolbar .repo-name')?.textContent ?? null,
  toasts: [...document.querySelectorAll('.toasts .toast')].map((t) => t.textContent),
});

/**
 * Samples what the window shows until `done(sample)` holds, keeping every
 * sample; a page that can't be read yet (still loading) is skipped.
 */
async function sampleUntil(app, done, message) {
  const seen = [];
  await poll(
    async () => {
      const s = await app.eval(shows).catch(() => null);
      if (!s) return false;
      seen.push(s);
      return done(s);
    },
    { message, seen: () => seen.slice(-3) },
  );
  return seen;
}

/**
 * Launches the program on `location` (on the test sshd) with the connection
 * held, and samples the window until it shows what it shows while connecting:
 * the repository's tab opening, or the empty screen. Those samples, the
 * program and the held ssh.
 */
async function launchConnecting(j, location) {
  const ssh = heldSsh(j.sandbox);
  ssh.hold();
  const app = await j.launch({ args: [location], boot: false });
  await poll(() => ssh.calls().length > 0, { message: 'the connection to the host started', seen: ssh.calls });
  const connecting = await sampleUntil(app, (s) => s.empty !== null || s.opening, 'the window to show the repository opening');
  return { app, ssh, connecting };
}

const noEmptyScreen = (samples, what) =>
  assert.deepEqual(
    samples.filter((s) => s.empty !== null && s.toasts.length === 0),
    [],
    `no empty screen ${what}`,
  );

journey('a remote repository given at launch shows its tab opening, never the empty screen', import.meta.url, async (j) => {
  const sshd = await j.sshd();
  const remote = sshd.repo('r');
  execFileSync('sh', ['-c', 'echo x > a.txt'], { cwd: remote });
  sshd.git(remote, ['add', '-A']);
  sshd.git(remote, ['commit', '-q', '-m', 'Remote start']);
  const { app, ssh, connecting } = await launchConnecting(j, `${TestSshd.HOST}:r`);
  noEmptyScreen(connecting, 'while connecting');
  assert.equal(connecting.at(-1).tab, `r on ${TestSshd.HOST}`);

  ssh.release();
  noEmptyScreen(await sampleUntil(app, (s) => s.empty !== null || s.repo === 'r', 'the repository shown'), 'before the repository');
  await historyRows(app, 1);
  assert.deepEqual(await summaries(app), ['Remote start']);
  assert.equal(await (await app.find('.repo-tabs .rt.on .rt-name')).getAttribute('textContent'), `r on ${TestSshd.HOST}`);
});

journey('a remote repository given at launch that does not exist ends in an error naming it', import.meta.url, async (j) => {
  await j.sshd();
  const { app, ssh, connecting } = await launchConnecting(j, `${TestSshd.HOST}:~/nowhere`);
  noEmptyScreen(connecting, 'while connecting');
  ssh.release();
  const seen = await sampleUntil(app, (s) => s.toasts.length > 0, 'an error in the window');
  noEmptyScreen(seen, 'before the error');
  assert.match(seen.at(-1).toasts.join('\n'), new RegExp(`(ssh://${TestSshd.HOST}/|${TestSshd.HOST}:)~/nowhere`));
  assert.equal(seen.at(-1).repo, null, 'no repository open');
});
