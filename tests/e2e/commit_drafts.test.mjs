// A commit message being written stays with its repository: over tab
// switches both ways and a reload of the page, with its amend toggle; it is
// gone once committed.
import assert from 'node:assert/strict';
import { journey } from './lib/journey.mjs';
import { poll } from './lib/wait.mjs';
import { onTab } from './lib/steps.mjs';

/** The shown repository's name, its commit box's text and its amend toggle. */
const box = (app) =>
  app.eval(() => ({
    repo: document.querySelector('.toolbar .repo-name')?.textContent ?? null,
    draft: document.querySelector('textarea.commit-msg')?.value ?? null,
    amend: document.querySelector('.commit-foot .amend input')?.checked ?? null,
  }));

/** Waits until the window shows `want` (repository, draft, amend). */
async function shows(app, want) {
  let seen = null;
  await poll(
    async () => {
      seen = await box(app);
      return seen.repo === want.repo && seen.draft === want.draft && seen.amend === want.amend;
    },
    { message: `the window showing ${JSON.stringify(want)}`, seen: () => seen },
  );
}

/** Ctrl+Tab and back to the tab it left. */
async function awayAndBack(app, there, back) {
  await app.keys('ctrl+Tab');
  await app.find('.toolbar .repo-name', { text: there });
  await app.keys('ctrl+shift+Tab');
  await app.find('.toolbar .repo-name', { text: back });
  await changes(app);
}

/** Shows the Changes view. */
async function changes(app) {
  await app.keys('ctrl+1');
  await onTab(app, 'changes');
}

journey('a commit draft stays with its repository over tab switches and a reload, until committed', import.meta.url, async (j) => {
  const alpha = j.repo('alpha');
  alpha.commit('Alpha start', { 'a.txt': 'a\n' });
  alpha.write({ 'a.txt': 'a changed\n' });
  alpha.git('add', 'a.txt');
  const beta = j.repo('beta');
  beta.commit('Beta start', { 'b.txt': 'b\n' });

  const app = await j.launch({ args: [alpha.path, beta.path] });
  await app.find('.toolbar .repo-name', { text: 'beta' });
  await app.click('.repo-tabs .rt-open[title$="/alpha"]');
  await app.find('.toolbar .repo-name', { text: 'alpha' });
  await changes(app);

  // A one-line draft, typed.
  await app.click('textarea.commit-msg');
  await app.waitFor(() => document.activeElement?.classList.contains('commit-msg'), { message: 'the message field focused' });
  app.display.run('xdotool', ['type', '--delay', '20', 'draft message X']);
  await shows(app, { repo: 'alpha', draft: 'draft message X', amend: false });
  await awayAndBack(app, 'beta', 'alpha');
  await shows(app, { repo: 'alpha', draft: 'draft message X', amend: false });

  // Beta's own draft, with amend on, beside it.
  await app.keys('ctrl+Tab');
  await app.find('.toolbar .repo-name', { text: 'beta' });
  await changes(app);
  await shows(app, { repo: 'beta', draft: '', amend: false });
  await app.click('.commit-foot .amend input');
  // Amend fills an empty box with the commit it replaces.
  await shows(app, { repo: 'beta', draft: 'Beta start', amend: true });
  await app.keys('ctrl+shift+Tab');
  await app.find('.toolbar .repo-name', { text: 'alpha' });

  // A two-line draft in alpha, typed over the first.
  await changes(app);
  await app.click('textarea.commit-msg');
  await app.waitFor(() => document.activeElement?.classList.contains('commit-msg'), { message: 'the message field focused' });
  await app.keys('ctrl+a', 'BackSpace');
  await shows(app, { repo: 'alpha', draft: '', amend: false });
  app.display.run('xdotool', ['type', '--delay', '20', 'Two-line summary']);
  await app.keys('Return', 'Return');
  app.display.run('xdotool', ['type', '--delay', '20', 'The body, line two']);
  const twoLines = 'Two-line summary\n\nThe body, line two';
  await shows(app, { repo: 'alpha', draft: twoLines, amend: false });
  await awayAndBack(app, 'beta', 'alpha');
  await shows(app, { repo: 'alpha', draft: twoLines, amend: false });

  // A reload of the page keeps both.
  await app.wd.navigate().refresh();
  await app.ready();
  await app.find('.toolbar .repo-name', { text: 'alpha' });
  await changes(app);
  await shows(app, { repo: 'alpha', draft: twoLines, amend: false });
  await app.keys('ctrl+Tab');
  await app.find('.toolbar .repo-name', { text: 'beta' });
  await changes(app);
  await shows(app, { repo: 'beta', draft: 'Beta start', amend: true });

  // Committed, alpha's draft is gone for good.
  await app.keys('ctrl+shift+Tab');
  await app.find('.toolbar .repo-name', { text: 'alpha' });
  await changes(app);
  const before = alpha.head();
  await app.click('.commit-foot button.btn.primary');
  await poll(() => alpha.head() !== before, { message: 'the commit of the draft' });
  assert.equal(alpha.git('log', '-1', '--format=%B').trim(), twoLines);
  await shows(app, { repo: 'alpha', draft: '', amend: false });
  await awayAndBack(app, 'beta', 'alpha');
  await shows(app, { repo: 'alpha', draft: '', amend: false });
});
