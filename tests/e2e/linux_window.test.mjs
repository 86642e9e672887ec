// The window as a Linux desktop has it: the window manager's frame over the
// page's title bar, which keeps no room for window buttons, its double click, the sizes of the page's area, no
// web-view menu, its title, its menu bar and keys, Ctrl+Q (also while
// commands still wait for git).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { journey } from './lib/journey.mjs';
import { Key, exitRecorder } from './lib/program.mjs';
import { pageOrigin } from './lib/steps.mjs';
import { poll } from './lib/wait.mjs';

/** Page coordinates of the middle of the element `css`. */
function middleOf(app, css) {
  return app.eval((c) => {
    const r = document.querySelector(c).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }, css);
}

/** A point on the title bar with no control under it. */
function emptyTitleBarPoint(app) {
  return app.eval(() => {
    const r = document.querySelector('.titlebar').getBoundingClientRect();
    const y = Math.round(r.top + r.height / 2);
    for (let x = Math.round(r.left + r.width / 2); x < r.right; x += 8) {
      const e = document.elementFromPoint(x, y);
      if (e && e.closest('.titlebar') && !e.closest('button, input, a, [role="button"]')) return { x, y };
    }
    return null;
  });
}

function mouse(app, origin, { x, y }, ...clicks) {
  app.display.run('xdotool', ['mousemove', '--sync', String(origin.x + x), String(origin.y + y), ...clicks]);
}

const pageSize = (app) => app.eval(() => ({ w: window.innerWidth, h: window.innerHeight }));

/** The window's title as the window manager has it. */
const windowName = (app) => app.display.run('xdotool', ['getwindowname', app.windows()[0]]).trim();

/** The window's X property `name` as xprop prints it, or null when it is not set. */
function xprop(app, name) {
  const out = app.display.run('xprop', ['-id', app.windows()[0], name]).trim();
  return /not found|no such atom/.test(out) ? null : out;
}

/** A property's numbers: `_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 22, 1` → [1, 1, 22, 1]. */
const numbers = (prop) => prop.split('=')[1].split(',').map((n) => Number(n.trim()));

/** Waits until the window is titled `want`. */
const titled = (app, want) =>
  poll(() => windowName(app) === want, { message: `the window titled "${want}"`, seen: () => windowName(app) });

/** The menu bar as the shell's widgets stand, from the file it writes for tests. */
function menuBar(folder) {
  try {
    return JSON.parse(readFileSync(join(folder, 'main.json'), 'utf8'));
  } catch {
    return null;
  }
}

/** The sensitivity of Repository's items, by label. */
function repositoryItems(folder) {
  const repo = menuBar(folder)?.find((m) => m.title === 'Repository');
  return repo ? Object.fromEntries(repo.items.filter((i) => i.label !== '-').map((i) => [i.label, i.sensitive])) : null;
}

/** Waits until Repository's items `want` (label: sensitive) are so. */
function repositoryItemsAre(folder, want, message) {
  return poll(
    () => {
      const items = repositoryItems(folder);
      return items && Object.entries(want).every(([label, on]) => items[label] === on);
    },
    { message, seen: () => repositoryItems(folder) },
  );
}

journey('the frame, the title bar, the sizes, the title and the menus of a Linux window', import.meta.url, async (j) => {
  const repo = j.repo('alpha');
  repo.commit('First', { 'a.txt': 'a\n' });
  const beta = j.repo('beta');
  beta.commit('First', { 'b.txt': 'b\n' });
  beta.git('remote', 'add', 'origin', j.sandbox.bare('beta-origin'));
  const menus = join(j.sandbox.root, 'menus');
  mkdirSync(menus);
  const app = await j.launch({ args: [repo.path], env: { CORVALENT_MENU_STATE: menus } });
  await app.find('.toolbar .repo-name', { text: 'alpha' });
  await titled(app, 'alpha — Corvalent');

  // The window manager frames the window and draws its title and buttons:
  // no Motif hint takes its decorations away, no client-side shadow, a
  // frame with a title bar's height on top.
  const motif = xprop(app, '_MOTIF_WM_HINTS');
  if (motif !== null) {
    const [flags, , decorations] = numbers(motif);
    assert.ok((flags & 2) === 0 || decorations !== 0, `the window keeps its decorations (${motif})`);
  }
  assert.equal(xprop(app, '_GTK_FRAME_EXTENTS'), null, 'no client-side frame');
  const frame = await poll(() => xprop(app, '_NET_FRAME_EXTENTS'), { message: "the window manager's frame" });
  assert.ok(numbers(frame)[2] >= 10, `a title bar in the frame (${frame})`);
  // The page's title bar starts with its own controls: no window buttons
  // drawn in it, no room left for them.
  const bar = await app.eval(() => {
    const b = document.querySelector('.titlebar');
    return { left: b.firstElementChild.getBoundingClientRect().left, first: b.firstElementChild.getAttribute('aria-label'), round: b.querySelectorAll('.lights, .lights i').length };
  });
  assert.deepEqual({ first: bar.first, round: bar.round }, { first: 'Hide the sidebar', round: 0 });
  assert.ok(bar.left <= 12, `the first control ${bar.left} px from the left`);

  // A Linux desktop's bar: no application menu, Quit ending File,
  // Preferences ending Edit, About ending Help, no Zoom.
  const menu = await poll(() => menuBar(menus), { message: 'the menu bar written' });
  assert.deepEqual(menu.map((m) => m.title), ['File', 'Edit', 'View', 'Repository', 'Window', 'Help']);
  const last = (title) => menu.find((m) => m.title === title).items.at(-1);
  assert.deepEqual(last('File'), { label: 'Quit', key: '<Primary>q', sensitive: true });
  assert.deepEqual(last('Edit'), { label: 'Preferences…', key: '<Primary>comma', sensitive: true });
  assert.equal(last('Help').label, 'About Corvalent');
  assert.ok(menu.find((m) => m.title === 'Help').items.some((i) => i.label === 'Check for Updates…'));
  assert.ok(!menu.some((m) => m.items.some((i) => i.label === 'Zoom')), 'no Zoom');
  assert.deepEqual(
    menu.find((m) => m.title === 'Window').items.filter((i) => i.label.includes('Tab')).map((i) => [i.label, i.key]),
    [
      ['Show Next Tab', '<Primary>Page_Down'],
      ['Show Previous Tab', '<Primary>Page_Up'],
    ],
  );

  // Items that can't act look it: no remote, nothing staged, a clean tree.
  await repositoryItemsAre(
    menus,
    { Fetch: false, Pull: false, Push: false, 'Commit Staged Changes': false, 'Stash All Changes': false, 'New Branch…': true },
    'Fetch, Pull, Push, Commit and Stash disabled in a clean repository without a remote',
  );
  repo.write({ 'a.txt': 'a changed\n' });
  await repositoryItemsAre(menus, { 'Stash All Changes': true, 'Commit Staged Changes': false }, 'Stash enabled by a change');
  repo.git('add', 'a.txt');
  await repositoryItemsAre(menus, { 'Commit Staged Changes': true }, 'Commit enabled by a staged change');

  // A second tab, with a remote: the title and the items follow the tab.
  await app.keys('ctrl+o');
  await app.type('input[aria-label="Repository location"]', beta.path + Key.ENTER);
  await app.find('.toolbar .repo-name', { text: 'beta' });
  await titled(app, 'beta — Corvalent');
  await repositoryItemsAre(menus, { Fetch: true, Pull: true, Push: true, 'Stash All Changes': false }, "beta's items");

  // The tab keys, from the page and from a text field (where GTK would move
  // the focus on Ctrl+Tab); two tabs, so each key goes to the other.
  const steps = [
    ['ctrl+Next', 'alpha'],
    ['ctrl+Prior', 'beta'],
    ['ctrl+Tab', 'alpha'],
    ['ctrl+shift+Tab', 'beta'],
  ];
  for (const [combo, name] of steps) {
    await app.keys(combo);
    await app.find('.toolbar .repo-name', { text: name });
    await titled(app, `${name} — Corvalent`);
  }
  // A repository opens on History: Changes holds the message field.
  const typing = async () => {
    await app.click('#tab-changes');
    await app.click('textarea.commit-msg');
    await app.waitFor(() => document.activeElement?.matches('textarea.commit-msg'), { message: 'the focus in the message' });
  };
  await app.keys('ctrl+Tab');
  await app.find('.toolbar .repo-name', { text: 'alpha' });
  await typing();
  await app.keys('ctrl+shift+Tab');
  await app.find('.toolbar .repo-name', { text: 'beta' });
  await app.keys('ctrl+Tab');
  await app.find('.toolbar .repo-name', { text: 'alpha' });
  await typing();
  await app.keys('ctrl+Tab');
  await app.find('.toolbar .repo-name', { text: 'beta' });

  // Ctrl+, opens the settings.
  await app.keys('ctrl+comma');
  await app.find('[role="dialog"][aria-label="Preferences"]');
  await app.keys('Escape');
  await app.waitFor(() => !document.querySelector('[role="dialog"][aria-label="Preferences"]'), { message: 'the settings closed' });

  // The default size is the page's area.
  await app.waitFor(() => window.innerWidth === 1440 && window.innerHeight === 900, {
    message: 'a 1440 x 900 page',
  });
  let origin = await pageOrigin(app);

  // The sidebar toggle, first in the title bar, toggles the sidebar.
  await app.find('button[aria-label="Hide the sidebar"]');
  mouse(app, origin, await middleOf(app, 'button[aria-label="Hide the sidebar"]'), 'click', '1');
  await app.find('button[aria-label="Show the sidebar"]');
  assert.deepEqual(await pageSize(app), { w: 1440, h: 900 }, 'the click toggled no maximise');
  mouse(app, origin, await middleOf(app, 'button[aria-label="Show the sidebar"]'), 'click', '1');
  await app.find('button[aria-label="Hide the sidebar"]');

  // A double click on the title bar maximises the window, another restores it.
  const empty = await emptyTitleBarPoint(app);
  assert.ok(empty, 'an empty spot on the title bar');
  mouse(app, origin, empty, 'click', '--repeat', '2', '--delay', '60', '1');
  await app.waitFor(() => window.innerWidth === screen.availWidth, { message: 'a maximised window' });
  origin = await pageOrigin(app);
  mouse(app, origin, await emptyTitleBarPoint(app), 'click', '--repeat', '2', '--delay', '60', '1');
  await app.waitFor(() => window.innerWidth === 1440, { message: 'the window restored' });
  origin = await pageOrigin(app);

  // Right clicks: on empty space the web view shows no menu of its own (it
  // would take the next click), in a text field its edit menu.
  await app.eval(() => {
    window.__menus = 0;
    document.addEventListener('contextmenu', () => (window.__menus += 1), true);
  });
  const shown = app.windows().length;
  mouse(app, origin, await emptyTitleBarPoint(app), 'click', '3');
  await app.waitFor(() => window.__menus === 1, { message: 'the first right click' });
  await app.keys('ctrl+k');
  const field = 'input.p-input';
  await app.find(field);
  mouse(app, origin, await middleOf(app, field), 'click', '3');
  await app.waitFor(() => window.__menus === 2, { message: 'the second right click reached the page' });
  const end = Date.now() + 10000;
  while (app.windows().length <= shown && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
  assert.ok(app.windows().length > shown, "the text field's edit menu is open");
  await app.keys('Escape');

  // At the smallest size the page still has 960 x 600.
  app.display.run('xdotool', ['windowsize', origin.win, '300', '200']);
  await app.waitFor(() => window.innerWidth < 1440 && window.innerHeight < 900, { message: 'a smaller window' });
  await app.waitFor(() => window.innerWidth <= 960 && window.innerHeight <= 600, { message: 'the smallest window' });
  const small = await pageSize(app);
  assert.ok(small.w >= 960 && small.h >= 600, `the page at the minimum is ${small.w} x ${small.h}`);
});

/**
 * A `git` first on PATH that holds each `worktree list` while `hold()` is in
 * force, as a slow disk or a loaded machine would; `runs()` are the held
 * runs' folders and arguments.
 */
function heldGit(sandbox) {
  const flag = join(sandbox.root, 'hold-git');
  const log = join(sandbox.root, 'held-git.log');
  const real = execFileSync('sh', ['-c', 'command -v git'], { encoding: 'utf8' }).trim();
  sandbox.script(
    'git',
    `#!/bin/sh
case " $* " in *" worktree list "*)
  if [ -e '${flag}' ]; then
    echo "$(pwd) $*" >> '${log}'
    while [ -e '${flag}' ]; do sleep 0.05; done
  fi;;
esac
exec '${real}' "$@"
`,
  );
  return {
    hold: () => writeFileSync(flag, ''),
    release: () => rmSync(flag, { force: true }),
    runs: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
  };
}

journey('Ctrl+Q quits, and the windows come back at the next start', import.meta.url, async (j) => {
  const repo = j.repo('alpha');
  repo.commit('First', { 'a.txt': 'a\n' });
  const beta = j.repo('beta');
  beta.commit('First', { 'b.txt': 'b\n' });
  const git = heldGit(j.sandbox);
  const exit = exitRecorder(j.sandbox);
  const app = await j.launch({ args: [repo.path], binary: exit.binary });
  await app.find('.toolbar .repo-name', { text: 'alpha' });

  // A window of its own on beta, closed while its page waits for git: the
  // answer comes once the window has gone.
  git.hold();
  await app.eval((p) => {
    void window.__CORVALENT_SHELL__.invoke('open_window', { repo: p });
  }, beta.path);
  const second = await poll(() => app.windows()[1] ?? null, { message: "beta's window" });
  await poll(() => git.runs().some((r) => r.includes('beta')), { message: "a git run of beta's window held", seen: git.runs });
  // Its page runs in the main window's web process: no second one.
  assert.equal(app.webProcesses().length, 1, "both windows' pages in one web process");
  app.display.run('xdotool', ['windowactivate', '--sync', second], { stdio: 'ignore' });
  app.display.run('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+w']);
  await poll(() => app.windows().length === 1, { message: "beta's window to close" });
  git.release();
  const listed = await app.eval((p) => window.__CORVALENT_SHELL__.invoke('worktrees', { repo: p }), repo.path);
  assert.equal(listed.length, 1, 'the main window still answers');

  // Ctrl+Q while a command still waits for git: the program ends, cleanly.
  git.hold();
  const held = git.runs().length;
  await app.eval((p) => {
    void window.__CORVALENT_SHELL__.invoke('worktrees', { repo: p });
  }, repo.path);
  await poll(() => git.runs().length > held, { message: 'a git run of the main window held', seen: git.runs });
  await app.keys('ctrl+q');
  await poll(() => !app.running(), { message: 'the program to end on Ctrl+Q' });
  assert.equal(exit.status(), '0', 'the program exits 0');
  git.release();
  await app.stop();
  const again = await j.launch();
  await again.find('.toolbar .repo-name', { text: 'alpha' });
  assert.equal(again.windows().length, 1, "the closed window doesn't come back");
});
