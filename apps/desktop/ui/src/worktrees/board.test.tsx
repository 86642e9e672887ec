import { beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Window } from '../chrome/Window';
import { openRepository } from '../page/repository';
import { getState, set } from '../store';
import { resetHistory } from '../history/cache';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { FakeBackend, repoInfo, scriptRepositories, settle } from '../test/fakeBackend';
import type { Change, Worktree } from '../types';
import { WorktreeBoard } from './WorktreeBoard';
import { CleanupSheet } from './CleanupSheet';
import { branch, mainWt, wt } from './testkit';
import { installRegistry } from '../registry';
import { pageRegistry } from '../wiring';
import { freshWindow } from '../windowState';

let fake: FakeBackend;

/**
 * Shows the board of `list`. The open folder's status and head are what its
 * record says, as the backend reports them: the page fills the open
 * worktree's row from its own status and head.
 */
async function showBoard(list: Worktree[]) {
  fake.reply('worktrees', list);
  const own = list.find((w) => w.current);
  if (own) {
    const info = repoInfo('/r');
    const head = { ...info.head, upstream: own.upstream, ahead: own.ahead, behind: own.behind };
    fake.reply('open_repo', { ...info, head }).reply('repo_info', { ...info, head });
    fake.reply(
      'status',
      Array.from({ length: own.changes }, (_, i): Change => ({
        path: `f${i}.txt`,
        oldPath: null,
        kind: 'modified',
        side: 'unstaged',
        additions: 1,
        deletions: 0,
      })),
    );
  }
  await openRepository('/r');
  render(
    <>
      <WorktreeBoard active />
      <ConfirmDialog />
    </>,
  );
  await act(() => settle());
}

const card = (name: string) => screen.getByRole('article', { name });
const buttonsOf = (name: string) =>
  within(card(name))
    .getAllByRole('button')
    .map((b) => b.getAttribute('aria-label') ?? b.textContent);

beforeEach(() => {
  installRegistry(pageRegistry());
  freshWindow();
  resetHistory(null);
  fake = scriptRepositories(new FakeBackend().install()).reply('branches', [branch('main')]).reply('worktree_disk_usage', 2048);
});

describe('board', () => {
  it('with only the main folder shows the empty text and offers a first worktree', async () => {
    await showBoard([mainWt()]);
    expect(screen.getByText(/^Only the main folder so far\./)).toBeInTheDocument();
    expect(screen.queryByRole('region', { name: 'Working' })).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Create a worktree' }));
    expect(getState()).toMatchObject({ sheet: 'newWorktree', newWorktree: { source: 'newBranch' } });
  });

  it('puts cards in their columns with counts, summary and clean-up', async () => {
    await showBoard([
      mainWt({ changes: 2 }),
      wt({ path: '/r-a', branch: 'a', ahead: 2 }),
      wt({ path: '/r-b', branch: 'b', merged: true }),
      wt({ path: '/r-c', branch: 'c', prunable: true }),
    ]);
    expect(screen.getByText('4 worktrees of r, 1 with changes')).toBeInTheDocument();
    const names = (col: string) =>
      within(screen.getByRole('region', { name: col }))
        .queryAllByRole('article')
        .map((a) => a.getAttribute('aria-label'));
    expect(names('Working')).toEqual(['main']);
    expect(names('Ready for review')).toEqual(['a']);
    expect(names('Merged or gone')).toEqual(['b', 'c']);
    expect(within(card('a')).getByText('2 commits to push')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Clean up 2' }));
    expect(getState().sheet).toBe('cleanup');
  });

  // column × current × prunable × upstream; the main folder and the worktree
  // open here never get Remove.
  it.each<[string, Partial<Worktree>, string[]]>([
    ['working elsewhere', { changes: 1 }, ['Open', 'Open here', 'Terminal']],
    ['working here', { changes: 1, current: true }, ['View changes', 'Terminal']],
    ['review here with an upstream', { ahead: 2, current: true }, ['View changes', 'Push', 'Terminal']],
    ['review here without an upstream', { ahead: 2, current: true, upstream: null }, ['View changes', 'Terminal']],
    ['review elsewhere', { ahead: 2 }, ['Open', 'Open here', 'Terminal']],
    ['done elsewhere', { merged: true }, ['Remove worktree', 'File Manager']],
    ['done here (merged, open in this window)', { merged: true, current: true }, ['View changes', 'File Manager']],
    ['done with its folder missing', { prunable: true }, ['Remove worktree']],
    ['done: the main folder missing', { prunable: true, isMain: true, current: false }, ['View changes']],
  ])('card actions: %s', async (_, over, actions) => {
    const others = over.current ? mainWt({ current: false }) : mainWt();
    await showBoard([others, wt(over)]);
    expect(buttonsOf('feat')).toEqual([...actions, 'More for feat']);
  });

  it('"View changes" switches to Changes, "Push" pushes the open repository', async () => {
    await showBoard([mainWt({ current: false }), wt({ ahead: 1, current: true })]);
    await userEvent.click(within(card('feat')).getByRole('button', { name: 'Push' }));
    await act(() => settle());
    expect(fake.callsOf('push')).toEqual([{ repo: '/r' }]);
    await userEvent.click(within(card('feat')).getByRole('button', { name: 'View changes' }));
    expect(getState().tab).toBe('changes');
  });

  it.each<[string, (f: FakeBackend) => void, string]>([
    ['size known', (f) => f.reply('worktree_disk_usage', 2048), 'Safe to remove, 2 KB'],
    ['measuring', (f) => f.defer('worktree_disk_usage'), 'Safe to remove, measuring…'],
    ['failed', (f) => f.fail('worktree_disk_usage', { code: 'io', message: 'no' }), 'Safe to remove'],
  ])('done note: %s', async (_, script, note) => {
    script(fake);
    await showBoard([mainWt(), wt({ merged: true, lastCommitTime: 1 })]);
    expect(within(card('feat')).getByTitle('/r-feat')).toHaveTextContent(new RegExp(`^${note}$`));
  });

  it('notes of a missing folder and of other columns', async () => {
    const now = Math.floor(Date.now() / 1000);
    await showBoard([
      mainWt({ lastSummary: 'Fix it', lastCommitTime: now - 120 }),
      wt({ path: '/r-x', branch: 'x', prunable: true }),
      wt({ path: '/r-y', branch: 'y', changes: 1, lastSummary: 'Work' }),
      wt({ path: '/r-z', branch: null, oid: '1234567aaaa', changes: 1 }),
    ]);
    expect(within(card('main')).getByTitle('/r')).toHaveTextContent('Open in this window, 2 min ago');
    expect(within(card('x')).getByTitle('/r-x')).toHaveTextContent('The folder was deleted. Clean up to forget it.');
    expect(within(card('y')).getByTitle('/r-y')).toHaveTextContent(/^Work$/);
    expect(within(card('detached at 1234567')).getByTitle('/r-z')).toHaveTextContent('No commits yet');
    expect(fake.callsOf('worktree_disk_usage')).toEqual([]);
  });

  it.each<[number, string, string, boolean]>([
    [1, 'Remove feat and lose its changes?', '1 file has uncommitted changes in /r-feat.', true],
    [2, 'Remove feat and lose its changes?', '2 files have uncommitted changes in /r-feat.', true],
    [0, 'Remove the feat worktree?', 'Deletes the folder /r-feat.', false],
  ])('removing with %i changes asks "%s"', async (changes, title, body, force) => {
    await showBoard([mainWt(), wt({ prunable: true, changes })]);
    await userEvent.click(within(card('feat')).getByRole('button', { name: 'Remove worktree' }));
    const dialog = screen.getByRole('dialog', { name: title });
    expect(dialog).toHaveTextContent(body);
    await userEvent.click(within(dialog).getByRole('button', { name: force ? 'Remove and lose changes' : 'Remove worktree' }));
    await act(() => settle());
    expect(fake.callsOf('remove_worktree')).toEqual([{ repo: '/r', path: '/r-feat', force }]);
  });

  it('measures each path once per window, across the board and the clean-up sheet', async () => {
    await showBoard([mainWt(), wt({ merged: true })]);
    const { unmount } = render(<CleanupSheet />);
    await act(() => settle());
    unmount();
    set({ worktrees: [...getState().worktrees] });
    render(<WorktreeBoard active />);
    await act(() => settle());
    expect(fake.callsOf('worktree_disk_usage')).toEqual([{ path: '/r-feat' }]);
  });

  it('is drawn once first shown, and stays mounted while another view is shown', async () => {
    fake.reply('worktrees', [mainWt(), wt()]);
    render(<Window />);
    await act(() => openRepository('/r'));
    const panel = document.getElementById('view-worktrees')!;
    expect(panel).not.toBeVisible();
    expect(panel).toBeEmptyDOMElement();
    act(() => set({ tab: 'worktrees' }));
    expect(panel).toBeVisible();
    const card = within(panel).getByRole('article', { name: 'feat' });
    act(() => set({ tab: 'history' }));
    expect(panel).not.toBeVisible();
    expect(within(panel).getByRole('article', { name: 'feat', hidden: true })).toBe(card);
  });

  it('a card being set up shows its steps instead of the statistics', async () => {
    await showBoard([mainWt(), wt({ merged: true })]);
    act(() =>
      set({
        setup: { '/r-feat': { worktree: '/r-feat', steps: [{ step: 'Copy .env', status: 'running', output: null }], done: false } },
      }),
    );
    const c = card('feat');
    expect(within(screen.getByRole('region', { name: 'Working' })).getByRole('article', { name: 'feat' })).toBe(c);
    expect(within(c).getByText('Setting up')).toBeInTheDocument();
    expect(within(c).getByRole('listitem')).toHaveTextContent('Copy .env, running');
  });

  it('a worktree whose set-up was cut off says so, even when it looks merged', async () => {
    await showBoard([
      mainWt(),
      wt({ merged: true, setupStopped: 'npm ci' }),
      wt({ path: '/r-b', branch: 'b', setupStopped: '' }),
    ]);
    const working = within(screen.getByRole('region', { name: 'Working' }));
    for (const [name, note] of [
      ['feat', 'The set-up was cut off during “npm ci”.'],
      ['b', 'The set-up was cut off.'],
    ]) {
      const c = working.getByRole('article', { name });
      expect(within(c).getByText('Setup stopped')).toBeInTheDocument();
      expect(within(c).getByText(note)).toBeInTheDocument();
    }
  });
});
