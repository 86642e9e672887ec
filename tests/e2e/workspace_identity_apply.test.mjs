// A repository of workspace "Corp" whose git identity is another: the
// repository settings preselect following Corp, and choosing that option
// writes Corp's identity into the repository's Git config; the sidebar's card
// and the sheet then both say git commits as it.
import assert from 'node:assert/strict';
import { journey } from './lib/journey.mjs';
import { AUTHOR } from './lib/fixtures.mjs';
import { poll } from './lib/wait.mjs';

const W = { label: 'Work', name: 'Wren Worker', email: 'work@corp.example' };

/** Switches the driver to the window whose shell label starts with `prefix`. */
async function switchToWindow(app, prefix) {
  return poll(
    async () => {
      for (const h of await app.wd.getAllWindowHandles()) {
        await app.wd.switchTo().window(h);
        const label = await app.eval(() => window.__CORVALENT_SHELL__?.label ?? null).catch(() => null);
        if (typeof label === 'string' && label.startsWith(prefix)) return label;
      }
      return null;
    },
    { message: `a window labelled ${prefix}…`, interval: 200 },
  );
}

journey('the identity the repository settings preselect is written when chosen', import.meta.url, async (j) => {
  const repo = j.repo('corp-app');
  repo.commit('Start', { 'README.md': '# app\n' });
  const local = (key) => {
    try {
      return repo.git('config', '--local', '--get', key).trim();
    } catch {
      return null;
    }
  };
  assert.equal(local('user.email'), null, 'git commits as the global identity at first');

  let app = await j.launch();
  await app.find('.empty h1', { text: 'Open a repository' });
  // Corp and its identity, stored through the backend's own commands.
  await app.eval(
    async (w, path) => {
      const shell = window.__CORVALENT_SHELL__;
      const identity = await shell.invoke('save_identity', {
        identity: { id: '', label: w.label, name: w.name, email: w.email, signingKey: null, signingFormat: null, sshKey: null },
      });
      await shell.invoke('save_workspace', {
        workspace: { id: '', name: 'Corp', accent: 'var(--lane-3)', identityId: identity.id, rules: [], repos: [path] },
      });
    },
    W,
    repo.path,
  );

  app = await j.restart({ args: [repo.path] });
  await switchToWindow(app, 'ws-');
  await app.ready();
  await app.find('.toolbar .repo-name', { text: 'corp-app' });
  await app.find('.sb-id.warn', { text: `Expected ${W.email}` });

  await app.click('.sb-id');
  const sheet = '[role="dialog"][aria-label="Repository settings"]';
  await app.find(sheet, { text: `Commits as ${AUTHOR.name} <${AUTHOR.email}>.` });
  await app.find(`${sheet} [role="note"]`, { text: "Pick it above to write it into the repo's Git config." });
  const follow = `Follow Corp: ${W.label} <${W.email}>`;
  assert.equal(
    await app.eval(
      (s, t) => [...document.querySelectorAll(`${s} .radio-row`)].find((r) => r.textContent === t)?.querySelector('input').checked ?? null,
      sheet,
      follow,
    ),
    true,
    'the follow option is the one selected',
  );

  await app.click(`${sheet} .radio-row`, { text: follow });
  await app.find(sheet, { text: `Commits as ${W.name} <${W.email}>.` });
  await app.waitFor((s) => !document.querySelector(`${s} [role="note"]`), { args: [sheet], message: 'the warning gone' });
  assert.equal(local('user.name'), W.name);
  assert.equal(local('user.email'), W.email);

  // The card says the same as the sheet, without the warning.
  await app.waitFor(
    (n, e) => {
      const card = document.querySelector('.sb-id');
      return !!card && !card.classList.contains('warn') && card.textContent.includes(n) && card.textContent.includes(e);
    },
    { args: [W.name, W.email], message: `the identity card showing ${W.name} <${W.email}>` },
  );
});
