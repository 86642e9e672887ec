// Keys that a text field uses to move and select (Ctrl+Shift+Up and Down)
// are also the menu's Push and Pull: in the commit box and the find field
// they select text and the remote stays where it is; outside a field they
// push and pull. Under GTK's Emacs key theme the letters it binds are the
// field's too.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { journey } from './lib/journey.mjs';
import { Key } from './lib/program.mjs';
import { dismissToasts, historyRows, toast } from './lib/steps.mjs';

/** Starts recording every toolbar button that turns busy (Pushing…, Pulling…). */
const recordBusy = (app) =>
  app.eval(() => {
    window.__busy = [];
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.target instanceof Element && r.target.getAttribute('aria-busy') === 'true') window.__busy.push(r.target.getAttribute('aria-label'));
      }
    }).observe(document.body, { attributes: true, attributeFilter: ['aria-busy'], subtree: true });
  });

/** The field's selected text, once its selection is not empty. */
const selectedIn = (app, css) =>
  app.waitFor(
    (sel) => {
      const f = document.querySelector(sel);
      return f && document.activeElement === f && f.selectionStart < f.selectionEnd ? f.value.slice(f.selectionStart, f.selectionEnd) : null;
    },
    { message: `text selected in ${css}`, args: [css] },
  );

journey('Ctrl+Shift+Up and Down select text in a field and push and pull outside one', import.meta.url, async (j) => {
  const origin = j.sandbox.bare('origin.git');
  const repo = j.repo('fields');
  repo.commit('Start', { 'readme.txt': 'start\n' });
  repo.publish(origin);
  const remoteAt = j.sandbox.git(origin, ['rev-parse', 'main']);
  const ours = repo.commit('Ours', { 'ours.txt': 'o\n' });

  const app = await j.launch({ args: [repo.path] });
  await app.find('.toolbar .repo-name', { text: 'fields' });
  await historyRows(app, 2);
  await app.find('.toolbar button.tool[aria-label="Push, 1"]');
  await recordBusy(app);

  // The commit box: each key selects to its paragraph's start or end.
  await app.keys('ctrl+1');
  await app.type('textarea.commit-msg', 'line one' + Key.ENTER + 'line two');
  await app.keys('ctrl+shift+Up');
  // (the web view takes the line break before the paragraph with it)
  assert.match(await selectedIn(app, 'textarea.commit-msg'), /^\n?line two$/);
  await app.keys('ctrl+Home', 'ctrl+shift+Down');
  assert.match(await selectedIn(app, 'textarea.commit-msg'), /^line one\n?$/);

  // The find field the same.
  await app.keys('ctrl+2', 'ctrl+f');
  await app.waitFor(() => document.activeElement?.id === 'find-text', { message: 'the find field focused' });
  await app.type('#find-text', 'two words');
  await app.keys('ctrl+shift+Up');
  assert.equal(await selectedIn(app, '#find-text'), 'two words');
  await app.keys('ctrl+Home', 'ctrl+shift+Down');
  assert.equal(await selectedIn(app, '#find-text'), 'two words');

  // Neither pushed nor pulled: the toolbar never went busy (a push or pull
  // marks it busy in the key's own handler), and the remote hasn't moved.
  assert.deepEqual(await app.eval(() => window.__busy), []);
  assert.equal(j.sandbox.git(origin, ['rev-parse', 'main']), remoteAt);
  await app.find('.toolbar button.tool[aria-label="Push, 1"]:not([disabled])');

  // Outside the fields the keys are the menu's: Push, then Pull.
  await app.keys('Escape');
  await app.waitFor(() => !document.getElementById('find-text'), { message: 'the find bar closed' });
  await app.eval(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
  await app.keys('ctrl+shift+Up');
  await toast(app, 'Pushed 1 commit to origin/main.');
  assert.equal(j.sandbox.git(origin, ['rev-parse', 'main']), ours);
  await dismissToasts(app);
  await app.keys('ctrl+shift+Down');
  await app.waitFor(() => window.__busy.includes('Pull'), { message: 'Pull run by its key' });
});

journey("under GTK's Emacs key theme Ctrl+K deletes in a field and opens the palette outside one", import.meta.url, async (j) => {
  const repo = j.repo('emacs');
  repo.commit('First', { 'a.txt': 'a\n' });
  const settings = join(j.sandbox.env.XDG_CONFIG_HOME, 'gtk-3.0');
  mkdirSync(settings, { recursive: true });
  writeFileSync(join(settings, 'settings.ini'), '[Settings]\ngtk-key-theme-name=Emacs\n');
  const app = await j.launch({ args: [repo.path] });
  await app.find('.toolbar .repo-name', { text: 'emacs' });
  await app.keys('ctrl+1');
  await app.type('textarea.commit-msg', 'hello world');
  // Ctrl+A goes to the line's start, Ctrl+K deletes to its end.
  await app.keys('ctrl+a', 'ctrl+k');
  await app.waitFor(() => document.querySelector('textarea.commit-msg').value === '', { message: 'the line deleted' });
  assert.equal(await app.eval(() => !!document.querySelector('input.p-input')), false, 'no palette from the field');
  await app.eval(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
  await app.keys('ctrl+k');
  await app.find('input.p-input');
});
