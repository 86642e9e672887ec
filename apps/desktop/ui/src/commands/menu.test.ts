import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MENU_COMMANDS, installKeyboard, onKeyDown, runMenuCommand, shortcutFor, type KeyLike } from './menu';
import { getState, set } from '../store';
import { askConfirm } from '../ui/confirm';
import { openRepository } from '../page/repository';
import { resetHistory, historyStore } from '../history/cache';
import { FakeBackend, logRow, scriptRepositories, settle } from '../test/fakeBackend';
import { installRegistry } from '../registry';
import { pageRegistry } from '../wiring';
import { freshWindow } from '../windowState';

let fake: FakeBackend;
beforeEach(() => {
  freshWindow();
  resetHistory(null);
  fake = scriptRepositories(new FakeBackend().install(false));
});

const key = (k: Partial<KeyLike>): KeyLike => ({
  key: '',
  code: '',
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  ...k,
});

/** The key event a shortcut as the menu writes it produces (Option by physical code, as macOS does). */
function eventFor(shortcut: string, ctrl = true): KeyLike {
  const mods = shortcut.slice(0, -1);
  const last = shortcut.slice(-1);
  const alt = mods.includes('⌥');
  const shift = mods.includes('⇧');
  const arrows: Record<string, string> = { '↓': 'ArrowDown', '↑': 'ArrowUp', '⇟': 'PageDown', '⇞': 'PageUp' };
  const brackets: Record<string, [string, string]> = { ']': ['}', 'BracketRight'], '[': ['{', 'BracketLeft'] };
  let k = arrows[last] ?? last.toLowerCase();
  let code = /[A-Z]/.test(last) ? `Key${last}` : /\d/.test(last) ? `Digit${last}` : '';
  if (brackets[last]) [k, code] = brackets[last];
  if (alt) k = 'ß'; // what Option turns the letter into
  if (shift && /^[a-z]$/.test(k)) k = k.toUpperCase();
  return key({ key: k, code, ctrlKey: ctrl, metaKey: !ctrl, altKey: alt, shiftKey: shift });
}

describe('shortcutFor', () => {
  const rows = MENU_COMMANDS.filter((r) => r.shortcut);
  it.each(rows.map((r) => [r.shortcut!, r.id]))('%s gives %s', (shortcut, id) => {
    expect(shortcutFor(eventFor(shortcut))).toBe(id);
    expect(shortcutFor(eventFor(shortcut, false))).toBe(id);
  });

  it.each([
    ['no modifier', key({ key: 'o', code: 'KeyO' })],
    ['Shift alone', key({ key: 'O', code: 'KeyO', shiftKey: true })],
    ['Option with another letter', key({ key: 'x', code: 'KeyX', ctrlKey: true, altKey: true })],
    ['Shift with an unbound key', key({ key: 'Q', code: 'KeyQ', ctrlKey: true, shiftKey: true })],
    ['an unbound key', key({ key: 'z', code: 'KeyZ', ctrlKey: true })],
  ])('%s gives none', (_, e) => {
    expect(shortcutFor(e)).toBeNull();
  });
});

describe('menu commands', () => {
  it('ignores repository commands without a repository; others run', () => {
    runMenuCommand('show-changes');
    expect(getState().tab).toBe('history');
    runMenuCommand('settings');
    expect(getState().sheet).toBe('settings');
  });

  it('a repository command first dismisses the question with the sheet beneath', async () => {
    await openRepository('/a');
    set({ sheet: 'newWorktree', palette: false });
    askConfirm({ title: 'Abort merge?', body: '', answers: [{ label: 'Abort merge', run: () => {} }] });
    runMenuCommand('show-history');
    expect(getState()).toMatchObject({ ask: null, sheet: null, tab: 'history' });
  });

  it('without a question the view changes behind the sheet', async () => {
    await openRepository('/a');
    set({ sheet: 'settings' });
    runMenuCommand('show-worktrees');
    expect(getState()).toMatchObject({ sheet: 'settings', tab: 'worktrees' });
  });

  it.each([
    ['reveal', 'reveal_in_finder'],
    ['terminal', 'open_in_terminal'],
  ])('%s acts on the open repository', async (id, cmd) => {
    await openRepository('/a');
    runMenuCommand(id);
    await settle();
    expect(fake.callsOf(cmd)).toEqual([{ path: '/a' }]);
  });

  it('ignores unknown ids and ids whose views are not there', async () => {
    await openRepository('/a');
    const before = getState();
    runMenuCommand('some-future-item');
    runMenuCommand('fetch');
    expect(getState()).toBe(before);
  });

  it('close-tab closes the open tab, or the window inside the shell', async () => {
    runMenuCommand('close-tab');
    await settle();
    expect(fake.callsOf('plugin:window|close')).toHaveLength(0);
    const inside = scriptRepositories(new FakeBackend()).install(true);
    runMenuCommand('close-tab');
    await settle();
    expect(inside.callsOf('plugin:window|close')).toHaveLength(1);
    await openRepository('/a');
    runMenuCommand('close-tab');
    await settle(30);
    expect(getState().repo).toBeNull();
    expect(getState().repoTabs).toEqual([]);
  });

  it('menu events reach the page, each once, and stop when removed', async () => {
    const remove = installKeyboard();
    await settle();
    fake.emit('menu', 'appearance', 'main');
    expect(getState().sheet).toBe('appearance');
    remove();
    set({ sheet: null });
    fake.emit('menu', 'appearance', 'main');
    expect(getState().sheet).toBeNull();
  });
});

describe('keys', () => {
  const press = (init: KeyboardEventInit, target: EventTarget = document.body) => {
    const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(e);
    onKeyDown(e);
    return e;
  };

  it('Escape closes the question, then the menu, then palette and sheet', () => {
    set({ sheet: 'settings', palette: false, menu: { x: 0, y: 0, items: [], label: 'm' } });
    askConfirm({ title: 'Sure?', body: '', answers: [] });
    set({ menu: { x: 0, y: 0, items: [], label: 'm' } });
    expect(press({ key: 'Escape' }).defaultPrevented).toBe(true);
    expect(getState()).toMatchObject({ ask: null, sheet: 'settings' });
    expect(getState().menu).not.toBeNull();
    press({ key: 'Escape' });
    expect(getState()).toMatchObject({ menu: null, sheet: 'settings' });
    press({ key: 'Escape' });
    expect(getState().sheet).toBeNull();
    expect(press({ key: 'Escape' }).defaultPrevented).toBe(false);
  });

  it('outside the shell a shortcut runs its command; inside, one the shell hands over runs as its item does', () => {
    expect(press({ key: ',', ctrlKey: true }).defaultPrevented).toBe(true);
    expect(getState().sheet).toBe('settings');
    set({ sheet: null });
    fake.install(true);
    expect(press({ key: ',', ctrlKey: true }).defaultPrevented).toBe(true);
    expect(getState().sheet).toBe('settings');
  });

  describe('in and out of text fields', () => {
    const ran: string[] = [];
    const fields: Record<string, () => HTMLElement> = {
      textarea: () => document.createElement('textarea'),
      input: () => document.createElement('input'),
      search: () => Object.assign(document.createElement('input'), { type: 'search' }),
      editable: () => {
        const div = document.createElement('div');
        div.setAttribute('contenteditable', 'true');
        return div;
      },
      checkbox: () => Object.assign(document.createElement('input'), { type: 'checkbox' }),
      body: () => document.body,
    };
    beforeEach(async () => {
      ran.length = 0;
      const reg = pageRegistry();
      for (const id of ['fetch', 'pull', 'push', 'new-branch', 'palette', 'find']) reg.menu[id] = () => ran.push(id);
      installRegistry(reg);
      await openRepository('/a');
      set({ tab: 'history' });
    });
    afterEach(() => installRegistry(pageRegistry()));

    const pull: KeyboardEventInit = { key: 'ArrowDown', ctrlKey: true, shiftKey: true };
    const push: KeyboardEventInit = { key: 'ArrowUp', ctrlKey: true, shiftKey: true };
    const fetch: KeyboardEventInit = { key: 'ß', code: 'KeyF', ctrlKey: true, altKey: true };
    const palette: KeyboardEventInit = { key: 'k', ctrlKey: true };
    it.each<[string, boolean, string, KeyboardEventInit, string[]]>([
      // A text key belongs to the field, and so does any key of a command that
      // changes the repository or its remote.
      ['Push', false, 'textarea', push, []],
      ['Pull', false, 'input', pull, []],
      ['Fetch', false, 'search', fetch, []],
      ['Push', false, 'editable', push, []],
      // Other commands run from a field outside the shell, where the page is
      // the only menu.
      ['the palette', false, 'textarea', palette, ['palette']],
      // In the shell a key reaches the page only when the shell hands it
      // over: a field keeps it whatever it is.
      ['Push', true, 'textarea', push, []],
      ['the palette', true, 'input', palette, []],
      ['Push', true, 'checkbox', push, ['push']],
      ['Pull', true, 'body', pull, ['pull']],
      ['Fetch', true, 'body', fetch, ['fetch']],
      ['Push', false, 'body', push, ['push']],
    ])('%s in the shell %s from %s', async (_, shell, where, init, want) => {
      if (shell) fake.install(true);
      const target = fields[where]();
      if (target !== document.body) document.body.append(target);
      const e = press(init, target);
      if (target !== document.body) target.remove();
      expect(ran).toEqual(want);
      expect(e.defaultPrevented).toBe(want.length > 0);
    });

    it('in the shell an item that cannot act now does not run from its key', async () => {
      fake.install(true);
      set({ repo: { ...getState().repo!, remotes: [] } });
      expect(press(push).defaultPrevented).toBe(false);
      expect(ran).toEqual([]);
    });

    it('Ctrl+Enter commits from outside a field, never from another field', () => {
      let commits = 0;
      const reg = pageRegistry();
      reg.keys.submitCommit = () => (commits += 1);
      installRegistry(reg);
      set({ tab: 'changes' });
      const input = document.createElement('input');
      document.body.append(input);
      press({ key: 'Enter', ctrlKey: true }, input);
      input.remove();
      expect(commits).toBe(0);
      press({ key: 'Enter', ctrlKey: true });
      expect(commits).toBe(1);
    });
  });

  it('Ctrl+Tab cycles the tabs in both directions', async () => {
    await openRepository('/a');
    await openRepository('/b');
    press({ key: 'Tab', ctrlKey: true });
    await settle(30);
    expect(getState().repo?.path).toBe('/a');
    press({ key: 'Tab', ctrlKey: true, shiftKey: true });
    await settle(30);
    expect(getState().repo?.path).toBe('/b');
  });

  describe('history keys', () => {
    beforeEach(async () => {
      await openRepository('/a');
      const rows = new Map([0, 1, 2].map((i) => [i, logRow(i)]));
      historyStore.setState({ ...historyStore.getState(), rows, total: 3, loaded: true });
      document.body.focus();
    });

    it.each([
      [['j'], 1],
      [['ArrowDown', 'ArrowDown', 'ArrowDown'], 2],
      [['j', 'k'], 0],
      [['ArrowUp'], 0],
    ])('%j selects row %i', (keys, row) => {
      for (const k of keys) press({ key: k });
      expect(getState().selIndex).toBe(row);
      expect(getState().selOid).toBe(logRow(row).oid);
    });

    it('do nothing with the focus in a text field, with a modifier, or off History', () => {
      const input = document.createElement('input');
      document.body.append(input);
      input.focus();
      expect(press({ key: 'j' }, input).defaultPrevented).toBe(false);
      input.remove();
      press({ key: 'j', altKey: true });
      set({ tab: 'changes' });
      press({ key: 'j' });
      expect(getState().selIndex).toBe(0);
    });

    it('do nothing while a sheet is open', () => {
      set({ sheet: 'settings' });
      press({ key: 'j' });
      expect(getState().selIndex).toBe(0);
    });
  });
});
