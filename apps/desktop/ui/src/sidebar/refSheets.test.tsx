import { beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { RefSheets } from './RefSheets';
import { commitMenuItems } from '../history/commitMenu';
import { runMenuCommand } from '../commands/menu';
import { getState, set, setBusy } from '../store';
import { openRepository } from '../page/repository';
import { resetHistory } from '../history/cache';
import { Toolbar } from '../toolbar/Toolbar';
import { Window } from '../chrome/Window';
import { FakeBackend, logRow, scriptRepositories, settle } from '../test/fakeBackend';
import { installRegistry } from '../registry';
import { pageRegistry } from '../wiring';
import { freshWindow } from '../windowState';

let fake: FakeBackend;

beforeEach(async () => {
  installRegistry(pageRegistry());
  freshWindow();
  resetHistory(null);
  fake = scriptRepositories(new FakeBackend().install()).reply('stash_push', null).reply('push_tag', null);
  await openRepository('/r');
  set({ toasts: [] });
});

describe('wiring', () => {
  it('the commit menu pushes and deletes its tags and opens the tag sheet', async () => {
    fake.reply('delete_tag', { id: 'u', label: 'Delete tag v1', time: 1 });
    const row = { ...logRow(3), refs: [{ name: 'v1', kind: 'tag' as const, current: false }] };
    const items = commitMenuItems(row).flatMap((m) => ('run' in m ? [m] : []));
    const item = (label: string) => items.find((m) => m.label === label)!;
    expect(item('Push tag v1').disabled).toBeFalsy();
    item('Push tag v1').run();
    item('Delete tag v1').run();
    await settle(40);
    expect(fake.callsOf('push_tag')).toEqual([{ repo: '/r', name: 'v1' }]);
    expect(fake.callsOf('delete_tag')).toEqual([{ repo: '/r', name: 'v1' }]);
    render(<RefSheets />);
    act(() => item('Create tag here…').run());
    expect(screen.getByRole('dialog', { name: 'Create tag' })).toHaveTextContent(`On ${row.short}.`);
  });

  it.each([
    ['new-branch', 'branch'],
    ['repo-settings', 'repoSettings'],
    ['workspaces', 'workspaces'],
  ])('menu id %s opens the sheet %s', (id, sheet) => {
    runMenuCommand(id);
    expect(getState().sheet).toBe(sheet);
  });

  it('menu id stash and the toolbar stash all changes; the toolbar opens the branch sheet', async () => {
    // Each stash finds a change; the refresh after it reads a clean tree.
    const dirty = () => set({ status: [{ path: 'a.txt', oldPath: null, kind: 'modified', side: 'unstaged', additions: null, deletions: null }] });
    dirty();
    runMenuCommand('stash');
    await settle(40);
    dirty();
    render(<Toolbar />);
    await userEvent.click(screen.getByRole('button', { name: 'Stash' }));
    await act(() => settle(40));
    expect(fake.callsOf('stash_push')).toHaveLength(2);
    act(() => setBusy('stash', true));
    expect(screen.getByRole('button', { name: 'Stash' })).toBeDisabled();
    expect(screen.getByText('Stashing…')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Branch' }));
    expect(getState().sheet).toBe('branch');
  });

  it('the window draws the sidebar in its left pane', () => {
    render(<Window />);
    expect(document.querySelector('.side-col .sidebar')).not.toBeNull();
    expect(screen.getByRole('region', { name: 'Branches' })).toBeInTheDocument();
  });
});
