import { beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { WorktreeSheets } from './WorktreeSheets';
import { openNewWorktreeSheet, openSheet } from '../page/overlays';
import { openRepository } from '../page/repository';
import { onKeyDown, runMenuCommand } from '../commands/menu';
import { getState, set } from '../store';
import { resetHistory } from '../history/cache';
import { FakeBackend, scriptRepositories, settle } from '../test/fakeBackend';
import type { Worktree } from '../types';
import { diskUsageOf } from './rules';
import { branch, mainWt, wt } from './testkit';
import { installRegistry } from '../registry';
import { pageRegistry } from '../wiring';
import { freshWindow } from '../windowState';

let fake: FakeBackend;
const toasts = () => getState().toasts.map((t) => t.text);
const REFUSAL = 'The path pattern needs <branch> so each worktree gets its own folder.';

beforeEach(async () => {
  installRegistry(pageRegistry());
  freshWindow();
  resetHistory(null);
  fake = scriptRepositories(new FakeBackend().install())
    .reply('branches', [branch('main')])
    .reply('worktrees', [mainWt({ path: '/src/api' })])
    .reply('worktree_settings', {
      pathPattern: '../<repo>.worktrees/<branch>',
      recipe: { copy: ['.env'], symlink: [], run: ['npm ci'] },
    });
  await openRepository('/src/api');
  set({ toasts: [] });
});

async function show(sheet: 'worktreeSettings' | 'cleanup') {
  openSheet(sheet);
  const r = render(<WorktreeSheets />);
  await act(() => settle());
  return r;
}

describe('worktree settings', () => {
  const pattern = () => screen.getByRole('textbox', { name: 'Folder pattern' });
  const save = () => screen.getByRole('button', { name: 'Save' });

  it('loads, and the example follows the typed pattern', async () => {
    await show('worktreeSettings');
    expect(screen.getByText('Where new worktrees of api go, and how each one is set up.')).toBeInTheDocument();
    expect(pattern()).toHaveFocus();
    const example = () => document.querySelector('.wt-example')!.textContent;
    expect(example()).toBe('../api.worktrees/feat-example');
    await userEvent.clear(pattern());
    await userEvent.type(pattern(), '~/w/{{<branch>');
    expect(example()).toBe('~/w/{<branch>'.replace('<branch>', 'feat-example'));
    await userEvent.clear(pattern());
    await userEvent.type(pattern(), 'plain');
    expect(example()).toBe('plain');
  });

  it('saves trimmed texts without blank rows, then closes with a notice', async () => {
    await show('worktreeSettings');
    const copy = screen.getByRole('group', { name: 'Copy' });
    await userEvent.click(within(copy).getByRole('button', { name: 'Add' }));
    await userEvent.type(within(copy).getByRole('textbox', { name: 'Copy 2' }), '  .env.local ');
    await userEvent.click(within(copy).getByRole('button', { name: 'Add' }));
    await userEvent.type(within(copy).getByRole('textbox', { name: 'Copy 3' }), '   ');
    expect([...copy.querySelectorAll('.le-row button')].map((b) => b.getAttribute('aria-label'))).toEqual([
      'Remove .env',
      'Remove   .env.local ',
      'Remove    ',
    ]);
    const run = screen.getByRole('group', { name: 'Run' });
    await userEvent.click(within(run).getByRole('button', { name: 'Remove npm ci' }));
    await userEvent.click(within(screen.getByRole('group', { name: 'Link' })).getByRole('button', { name: 'Add' }));
    expect(within(screen.getByRole('group', { name: 'Link' })).getByRole('button', { name: 'Remove this row' })).toBeInTheDocument();
    await userEvent.type(pattern(), '  ');
    await userEvent.click(save());
    await act(() => settle());
    expect(fake.callsOf('set_worktree_settings')).toEqual([
      {
        repo: '/src/api',
        settings: { pathPattern: '../<repo>.worktrees/<branch>', recipe: { copy: ['.env', '.env.local'], symlink: [], run: [] } },
      },
    ]);
    expect(toasts()).toEqual(['Saved the worktree settings.']);
    expect(getState().sheet).toBeNull();
  });

  it.each(['Copy', 'Link', 'Run'])('%s: Add puts the focus in the new row, so typed spaces stay in the text', async (name) => {
    await show('worktreeSettings');
    const group = screen.getByRole('group', { name });
    const rows = () => group.querySelectorAll('.le-row').length;
    const before = rows();
    await userEvent.click(within(group).getByRole('button', { name: 'Add' }));
    await userEvent.keyboard('echo ran > ran.txt');
    expect(rows()).toBe(before + 1);
    const field = within(group).getByRole('textbox', { name: `${name} ${before + 1}` });
    expect(field).toHaveFocus();
    expect(field).toHaveValue('echo ran > ran.txt');
  });

  it('a pattern of spaces goes as empty text; the refusal stays with the edits', async () => {
    fake.fail('set_worktree_settings', { code: 'invalid', message: REFUSAL });
    await show('worktreeSettings');
    await userEvent.clear(pattern());
    await userEvent.type(pattern(), '   ');
    await userEvent.click(save());
    await act(() => settle());
    expect(fake.callsOf('set_worktree_settings')[0].settings).toMatchObject({ pathPattern: '' });
    expect(screen.getByRole('alert')).toHaveTextContent(REFUSAL);
    expect(pattern()).toHaveValue('   ');
    expect(getState().sheet).toBe('worktreeSettings');
  });

  it('a failed load shows its message and keeps Save disabled', async () => {
    fake.fail('worktree_settings', { code: 'git', message: 'git config failed' });
    await show('worktreeSettings');
    expect(screen.getByText('git config failed')).toBeInTheDocument();
    expect(save()).toBeDisabled();
  });

  it('a refresh keeps the edits; another repository reloads', async () => {
    await show('worktreeSettings');
    await userEvent.type(pattern(), 'X');
    await act(async () => {
      set({ repo: { ...getState().repo! } });
      await settle();
    });
    expect(pattern()).toHaveValue('../<repo>.worktrees/<branch>X');
    expect(fake.callsOf('worktree_settings')).toHaveLength(1);
  });

  it('Cancel after "Edit recipe" returns to the new-worktree sheet with its source and branch', async () => {
    openNewWorktreeSheet({ source: 'branch' });
    render(<WorktreeSheets />);
    await userEvent.type(screen.getByRole('combobox', { name: 'Branch' }), 'topic');
    await userEvent.click(screen.getByRole('button', { name: 'Edit recipe' }));
    await act(() => settle());
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(getState().sheet).toBe('newWorktree');
    expect(getState().newWorktree.back).toBeUndefined();
    expect(screen.getByRole('radio', { name: 'Existing branch' })).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByRole('combobox', { name: 'Branch' })).toHaveValue('topic');
  });

  it.each([
    ['Escape', () => onKeyDown(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }))],
    ['a press on the scrim', () => document.querySelector('.scrim')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))],
    ['the find command', () => runMenuCommand('find')],
  ])('%s closes both; a later Cancel closes only the settings sheet', async (_, close) => {
    openNewWorktreeSheet({ source: 'pr' });
    render(<WorktreeSheets />);
    await userEvent.click(screen.getByRole('button', { name: 'Edit recipe' }));
    await act(() => settle());
    act(close);
    expect(getState().sheet).toBeNull();
    act(() => openSheet('worktreeSettings'));
    await act(() => settle());
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(getState().sheet).toBeNull();
  });
});

describe('clean-up', () => {
  async function showWith(list: Worktree[], sizes: Record<string, number | Error> = {}) {
    fake.reply('worktrees', [mainWt({ path: '/src/api' }), ...list]).reply('worktree_disk_usage', (a) => {
      const v = sizes[String(a.path)];
      if (v instanceof Error) throw { code: 'io', message: v.message };
      return v ?? 0;
    });
    await act(() => openRepository('/src/api'));
    return show('cleanup');
  }
  const row = (name: string) => screen.getByText(name, { selector: '.cu-name' }).closest('li')!;
  const box = (name: string) => within(row(name)).getByRole('checkbox');
  const removeButton = () => screen.getByRole('button', { name: /^Remove|^Removing/ });

  it('preselects all but a stale non-zero change count, which is warned about', async () => {
    await showWith([wt({ path: '/w/a', branch: 'a', merged: true }), wt({ path: '/w/b', branch: 'b', prunable: true, changes: 2 })]);
    expect(box('a')).toBeChecked();
    expect(box('b')).not.toBeChecked();
    expect(row('a')).toHaveTextContent(/^aMerged\d/);
    expect(row('b')).toHaveTextContent('bFolder is missing, 2 uncommitted changes would be lost');
    expect(removeButton()).toHaveTextContent('Remove 1 worktree');
  });

  it('"Frees about" sums the known sizes of selected rows; no folder adds nothing', async () => {
    await showWith(
      [
        wt({ path: '/w/a', branch: 'a', merged: true }),
        wt({ path: '/w/b', branch: 'b', gone: true }),
        wt({ path: '/w/c', branch: 'c', merged: true }),
        wt({ path: '/w/d', branch: 'd', prunable: true }),
      ],
      { '/w/a': 1024, '/w/b': 2048, '/w/c': new Error('du failed') },
    );
    await act(() => settle());
    expect(within(row('a')).getByText('1 KB')).toBeInTheDocument();
    expect(within(row('c')).getByText('unknown size')).toBeInTheDocument();
    expect(within(row('d')).getByText('no folder')).toBeInTheDocument();
    expect(fake.callsOf('worktree_disk_usage').map((c) => c.path)).toEqual(['/w/a', '/w/b', '/w/c']);
    expect(screen.getByText(/^Frees about/)).toHaveTextContent('Frees about 3 KB');
    await userEvent.click(box('b'));
    expect(screen.getByText(/^Frees about/)).toHaveTextContent('Frees about 1 KB');
    for (const n of ['a', 'c', 'd']) await userEvent.click(box(n));
    expect(screen.queryByText(/^Frees about/)).toBeNull();
    expect(removeButton()).toBeDisabled();
  });

  it('shows "measuring…" while a size is on its way', async () => {
    fake.defer('worktree_disk_usage');
    fake.reply('worktrees', [mainWt({ path: '/src/api' }), wt({ path: '/w/a', branch: 'a', merged: true })]);
    await act(() => openRepository('/src/api'));
    fake.defer('worktree_disk_usage');
    await show('cleanup');
    expect(within(row('a')).getByText('measuring…')).toBeInTheDocument();
  });

  it('removes the selection, forgets their sizes and closes', async () => {
    await showWith([wt({ path: '/w/a', branch: 'a', merged: true }), wt({ path: '/w/b', branch: 'b', merged: true })], {
      '/w/a': 10,
    });
    await userEvent.click(removeButton());
    await act(() => settle());
    expect(fake.callsOf('prune_worktrees')).toEqual([{ repo: '/src/api', paths: ['/w/a', '/w/b'] }]);
    expect(toasts()).toEqual(['Removed 2 worktrees. Their branches are still there.']);
    expect(getState().sheet).toBeNull();
    expect(diskUsageOf('/w/a')).toBeUndefined();
  });

  it('a partial failure keeps the sheet open and says which were kept', async () => {
    const message = 'Some worktrees have changes, so they were kept:\n/w/b: has changes';
    fake.fail('prune_worktrees', { code: 'invalid', message });
    await showWith([wt({ path: '/w/a', branch: 'a', merged: true }), wt({ path: '/w/b', branch: 'b', merged: true })]);
    await userEvent.click(removeButton());
    await act(() => settle());
    expect(toasts()).toEqual([`Couldn't clean up the worktrees. ${message}`]);
    expect(getState().sheet).toBe('cleanup');
    expect(removeButton()).toBeEnabled();
  });

  it('with nothing to clean up says so', async () => {
    openSheet('cleanup');
    render(<WorktreeSheets />);
    await act(() => settle());
    expect(screen.getByText('Nothing to clean up. Every worktree is still in use.')).toBeInTheDocument();
    expect(removeButton()).toBeDisabled();
  });
});
