// A workspace with a folder rule and an identity: a matching repository opens
// in the workspace's own window under its colour, the commit box warns that
// git's e-mail is another, and committing asks which identity to use.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { journey } from './lib/journey.mjs';
import { poll } from './lib/wait.mjs';

const W = { label: 'Work', name: 'Wren Worker', email: 'wren@acme.test' };

/** The input or select of the open sheet whose field label is `label`. */
async function field(app, label, tag = 'input') {
  await app.waitFor(
    (l) => [...document.querySelectorAll('[role="dialog"] .field')].some((f) => f.querySelector('.field-l')?.textContent === l),
    { args: [label], message: `the field ${label}` },
  );
  const fields = await app.wd.findElements({ css: '[role="dialog"] .field' });
  for (const f of fields) {
    const l = await f.findElements({ css: '.field-l' });
    if (l.length && (await l[0].getAttribute('textContent')) === label) return f.findElement({ css: tag });
  }
  throw new Error(`no field ${label}`);
}

/** Switches the driver to the window whose shell label starts with `prefix`; returns that label. */
async function switchToWindow(app, prefix) {
  let labels = [];
  return poll(
    async () => {
      labels = [];
      for (const h of await app.wd.getAllWindowHandles()) {
        await app.wd.switchTo().window(h);
        const label = await app.eval(() => window.__CORVALENT_SHELL__?.label ?? null).catch(() => null);
        if (typeof label === 'string' && label.startsWith(prefix)) return label;
        labels.push(label);
      }
      return null;
    },
    { message: `a window labelled ${prefix}…`, interval: 200, seen: () => ({ windows: labels }) },
  );
}

/** Stages a new file with git, writes the message and presses Commit. */
async function commitFile(app, repo, file, message) {
  repo.write({ [file]: `${file}\n` });
  repo.git('add', file);
  const box = await app.find('textarea[aria-label="Commit message"]');
  await box.sendKeys(message);
  await app.waitFor(() => document.querySelector('.commit-foot button.btn.primary')?.disabled === false, {
    message: 'Commit enabled (the staged file seen)',
  });
  await app.click('.commit-foot button.btn.primary');
}

const dialog = '[role="dialog"][aria-label="Commit with the expected identity?"]';

journey('a workspace window takes its colour and checks the identity before committing', import.meta.url, async (j) => {
  mkdirSync(join(j.sandbox.work, 'acme'), { recursive: true });
  const repo = j.repo('acme/app');
  repo.commit('Start', { 'README.md': '# app\n' });
  const author = () => repo.git('log', '-1', '--format=%an <%ae>');

  let app = await j.launch();
  await app.find('.empty h1', { text: 'Open a repository' });

  // The workspaces sheet, from the title bar's switcher.
  await app.click('.titlebar button[aria-label^="Workspace: "]');
  await app.click('.menu[role="menu"] [role="menuitem"]', { text: 'Manage workspaces…' });
  await app.find('[role="dialog"][aria-label="Workspaces"]');

  // Identity W.
  await app.click('[role="dialog"] button.link-btn', { text: 'Add identity' });
  await app.find('[role="dialog"][aria-label="Add identity"]');
  await (await field(app, 'Label')).sendKeys(W.label);
  await (await field(app, 'Name')).sendKeys(W.name);
  await (await field(app, 'Email')).sendKeys(W.email);
  await app.click('[role="dialog"] button[type="submit"]', { text: 'Add identity' });
  await app.find('[role="dialog"][aria-label="Workspaces"] .ws-row', { text: `${W.name} <${W.email}>` });

  // A workspace with that identity, lane colour 3 and a folder rule.
  await app.click('[role="dialog"] .sheet-foot button', { text: 'Add workspace' });
  await app.find('[role="dialog"][aria-label="Add workspace"]');
  await (await field(app, 'Name')).sendKeys('Acme');
  const select = await field(app, 'Identity', 'select');
  for (const o of await select.findElements({ css: 'option' })) {
    if ((await o.getAttribute('textContent')).includes(W.email)) await o.click();
  }
  assert.match(await app.eval(() => document.querySelector('[role="dialog"] select').selectedOptions[0].text), /wren@acme\.test/);
  await app.click('[role="dialog"] button[aria-label="Lane colour 3"]');
  await app.click('[role="dialog"] button', { text: 'Add rule' });
  assert.equal(await app.eval(() => document.querySelector('[aria-label="Rule 1 kind"]').value), 'folder');
  await app.type('[aria-label="Rule 1 pattern"]', `${join(j.sandbox.work, 'acme')}/**`);
  await app.click('[role="dialog"] button[type="submit"]', { text: 'Add workspace' });
  await app.find('[role="dialog"][aria-label="Workspaces"] .ws-row', { text: 'Acme' });
  assert.match(await app.eval(() => document.querySelector('[role="dialog"][aria-label="Workspaces"]').textContent), /Work identity/);

  // The matching repository, given at launch, opens in the workspace's window.
  app = await j.restart({ args: [repo.path] });
  const label = await switchToWindow(app, 'ws-');
  assert.match(label, /^ws-./);
  await app.ready();
  await app.find('.toolbar .repo-name', { text: 'app' });
  await app.find('.titlebar button[aria-label="Workspace: Acme. Switch workspace"]');
  // The window is titled by its repository and its workspace.
  const names = () => app.windows().map((w) => app.display.run('xdotool', ['getwindowname', w]).trim());
  await poll(() => names().includes('app — Acme'), { message: 'a window titled "app — Acme"', seen: names });
  const colours = await app.eval(() => {
    const probe = document.createElement('div');
    probe.style.color = 'var(--lane-3)';
    document.body.appendChild(probe);
    const lane = getComputedStyle(probe).color;
    probe.remove();
    return { lane, bar: getComputedStyle(document.querySelector('.titlebar')).borderTopColor };
  });
  assert.equal(colours.bar, colours.lane, 'the title bar carries lane colour 3');

  // Git's e-mail is not W's: the commit box warns.
  await app.click('.tabs [role="tab"]', { text: 'Changes' });
  await app.find('.ident-warn', { text: `This repo’s workspace commits as ${W.email}.` });
  await app.find('.ident-warn button', { text: `Use ${W.label}` });

  // Commit: the dialog; "Use W" commits as W.
  await commitFile(app, repo, 'plan.txt', 'add the plan');
  await app.find(dialog);
  assert.match(
    await app.eval((d) => document.querySelector(d).textContent, dialog),
    /This repo is in the Acme workspace, which expects Work <wren@acme\.test>\. You're committing as Erin Tester <erin@example\.com>\./,
  );
  await app.click(`${dialog} button`, { text: `Use ${W.label}` });
  await app.find('.toasts .toast', { text: 'add the plan' });
  assert.equal(author(), `${W.name} <${W.email}>`);
  assert.equal(repo.git('log', '-1', '--format=%s'), 'add the plan');
  await app.waitFor(() => !document.querySelector('.ident-warn'), { message: 'the warning gone' });

  // Git's e-mail changed by hand: warned again; "Commit anyway" commits as that.
  repo.git('config', 'user.email', 'o@x.test');
  await commitFile(app, repo, 'notes.txt', 'add notes');
  await app.find(dialog);
  await app.click(`${dialog} button`, { text: 'Commit anyway' });
  await app.find('.toasts .toast', { text: 'add notes' });
  assert.equal(repo.git('log', '-1', '--format=%s'), 'add notes');
  assert.equal(repo.git('log', '-1', '--format=%ae'), 'o@x.test');
});
