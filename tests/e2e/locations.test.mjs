// Locations the open sheet and the launch arguments take: a folder outside
// any repository, an unreachable host, and a path full of URL characters.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { journey } from './lib/journey.mjs';
import { Key, programPath } from './lib/program.mjs';
import { unreachableHost } from './lib/sshd.mjs';
import { WAIT_MS, scaled } from './lib/wait.mjs';

const FIELD = 'input[aria-label="Repository location"]';
const fieldError = (app) => app.eval(() => document.querySelector('.sheet-body .field-error')?.textContent ?? null);

journey('the open sheet shows why a location fails and keeps the draft', import.meta.url, async (j) => {
  const plain = join(j.sandbox.work, 'notes');
  mkdirSync(plain);
  await unreachableHost(j.sandbox, 'dead-box');
  const app = await j.launch();

  await app.keys('ctrl+o');
  const field = await app.type(FIELD, plain + Key.ENTER);
  const notRepo = `${plain} is not inside a Git repository. Open the folder that contains .git.`;
  await app.waitFor((m) => document.querySelector('.sheet-body .field-error')?.textContent === m, {
    args: [notRepo],
    message: 'the not-a-repository error in the sheet',
  });
  assert.equal(await field.getAttribute('value'), plain);
  assert.equal(await field.getAttribute('aria-invalid'), 'true');

  // Typing clears the error.
  await field.sendKeys('/');
  await app.waitFor(() => !document.querySelector('.sheet-body .field-error'), { message: 'the error to clear' });
  assert.equal(await field.getAttribute('value'), `${plain}/`);

  // A host whose port is closed: the connection's failure, in the sheet.
  await app.retype(field, 'dead-box:~/r' + Key.ENTER);
  const error = await app.waitFor(() => document.querySelector('.sheet-body .field-error')?.textContent, {
    message: 'the connection failure in the sheet',
  });
  assert.match(error, /^Couldn't connect to dead-box: .*Connection refused/);
  assert.equal(await field.getAttribute('value'), 'dead-box:~/r');
  // Still the sheet, no repository opened.
  assert.equal(await app.eval(() => document.querySelector('.toolbar .repo-name')), null);
  assert.equal(await fieldError(app), error);
});

journey('a path with URL characters opens exactly that repository, as argument and as a second launch', import.meta.url, async (j) => {
  // A neighbour whose name is what a mangled query would decode to.
  const odd = j.repo('a+b & c #%d');
  odd.commit('Odd one', { 'x.txt': 'x\n' });
  const near = j.repo('a b & c ');
  near.commit('Near miss', { 'y.txt': 'y\n' });
  const other = j.repo('plain');
  other.commit('Plain one', { 'z.txt': 'z\n' });

  const app = await j.launch({ args: [odd.path] });
  await app.find('.toolbar .repo-name', { text: 'a+b & c #%d' });
  assert.equal(await app.eval(() => new URLSearchParams(location.search).get('repo')), odd.path);
  assert.equal(await (await app.find('.repo-tabs .rt.on .rt-open')).getAttribute('title'), odd.path);
  await app.find('.history .row .summary', { text: 'Odd one' });

  // Another repository first, so that the hand-over has something to change.
  await app.keys('ctrl+o');
  await app.type(FIELD, other.path + Key.ENTER);
  await app.find('.toolbar .repo-name', { text: 'plain' });

  // A second launch hands the path to the running program.
  execFileSync(programPath(), [odd.path], { env: { ...j.sandbox.env, DISPLAY: j.display.name }, cwd: j.sandbox.work, timeout: scaled(WAIT_MS) });
  await app.waitFor(() => document.querySelector('.toolbar .repo-name')?.textContent === 'a+b & c #%d', {
    message: 'the second launch to open the repository',
  });
  assert.equal(await (await app.find('.repo-tabs .rt.on .rt-open')).getAttribute('title'), odd.path);
  await app.find('.history .row .summary', { text: 'Odd one' });
  assert.equal(app.windows().length, 1);
});
