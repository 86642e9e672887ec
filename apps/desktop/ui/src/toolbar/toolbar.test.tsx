import { beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { openRepository } from '../page/repository';
import { busyFlag, getState, set, setBusy } from '../store';
import { resetHistory } from '../history/cache';
import { FakeBackend, repoInfo, scriptRepositories, settle } from '../test/fakeBackend';
import type { Change, ChangeKind, FetchReport, Head, OpOutcome, Submodule } from '../types';
import { NOTHING_TO_STASH } from '../refs/actions';
import { NO_REMOTE, Toolbar } from './Toolbar';
import { paletteEntries } from '../palette/entries';
import { runMenuCommand } from '../commands/menu';
import { menuAvailability } from '../commands/menuState';
import { installRegistry } from '../registry';
import { pageRegistry } from '../wiring';
import { branchChip, fetchRemote, pullBranch, pushBranch } from './remote';
import { freshWindow } from '../windowState';

let fake: FakeBackend;
let head: Head;
const flush = () => act(() => settle(40));
const toasts = () => getState().toasts.map((t) => t.text);
const h = (over: Partial<Head> = {}): Head => ({ ...repoInfo('/r').head, ...over });
const change = (path: string, kind: ChangeKind, side: Change['side'] = 'unstaged'): Change => ({
  path,
  oldPath: null,
  kind,
  side,
  additions: null,
  deletions: null,
});

beforeEach(async () => {
  freshWindow();
  resetHistory(null);
  head = h();
  fake = scriptRepositories(new FakeBackend().install())
    .reply('open_repo', () => ({ ...repoInfo('/r'), head }))
    .reply('repo_info', () => ({ ...repoInfo('/r'), head }));
  await openRepository('/r');
  set({ toasts: [] });
});

describe('branch chip', () => {
  it.each([
    [h({ upstream: 'origin/main' }), 'main', 'main (origin/main)'],
    [h(), 'main', 'main, no upstream yet'],
    [h({ branch: null, detached: true, oid: '1a2b3c4d'.padEnd(40, '0') }), 'detached at 1a2b3c4', 'detached at 1a2b3c4'],
    [h({ branch: null, oid: null }), 'no commits yet', 'no commits yet'],
  ])('%j', (hd, text, tooltip) => expect(branchChip(hd)).toEqual({ text, tooltip }));

  it('shows counts, tooltips and busy labels', () => {
    head = h({ upstream: 'origin/main', ahead: 2, behind: 3 });
    act(() => set({ repo: { ...repoInfo('/r'), head } }));
    render(<Toolbar />);
    expect(screen.getByRole('button', { name: 'Pull, 3' })).toHaveAttribute('title', 'Pull 3 from origin/main');
    expect(screen.getByRole('button', { name: 'Push, 2' })).toHaveAttribute('title', 'Push 2 to origin/main');
    act(() => setBusy('fetch', true));
    expect(screen.getByRole('button', { name: 'Fetch' })).toBeDisabled();
    expect(screen.getByText('Fetching…')).toBeInTheDocument();
  });

  it('without a remote, Fetch, Pull and Push are disabled and say why; with one they act', () => {
    act(() => set({ repo: { ...repoInfo('/r'), remotes: [] } }));
    render(<Toolbar />);
    for (const name of ['Fetch', 'Pull', 'Push']) {
      const b = screen.getByRole('button', { name });
      expect(b).toBeDisabled();
      expect(b).toHaveAttribute('title', NO_REMOTE);
    }
    act(() => set({ status: [change('a.txt', 'modified')] }));
    expect(screen.getByRole('button', { name: 'Stash' })).toBeEnabled();
    act(() => set({ repo: { ...repoInfo('/r'), remotes: ['origin'] } }));
    for (const name of ['Fetch', 'Pull', 'Push']) expect(screen.getByRole('button', { name })).toBeEnabled();
  });
});

describe('stash', () => {
  const sub: Submodule = { path: 'lib', oid: null, state: 'modified' };
  // What git's stash takes: untracked files too, submodules never.
  const cases = [
    ['a clean tree', [], [], false],
    ['a modified file', [change('a.txt', 'modified')], [], true],
    ['a staged file', [change('a.txt', 'added', 'staged')], [], true],
    ['only an untracked file', [change('new.txt', 'untracked')], [], true],
    ['only a changed submodule', [change('lib', 'modified')], [sub], false],
    ['a submodule and a file', [change('lib', 'modified'), change('a.txt', 'modified')], [sub], true],
  ] as [string, Change[], Submodule[], boolean][];
  it.each(cases)('%s', async (_, status, submodules, enabled) => {
    act(() => set({ status, submodules }));
    render(<Toolbar />);
    const button = screen.getByRole('button', { name: 'Stash' });
    expect(button).toHaveAttribute('title', enabled ? 'Stash all changes' : NOTHING_TO_STASH);
    expect(button.hasAttribute('disabled')).toBe(!enabled);
    await userEvent.click(button);
    await flush();
    expect(fake.callsOf('stash_push')).toHaveLength(enabled ? 1 : 0);
    // The refresh after a stash reads a clean tree.
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute('title', NOTHING_TO_STASH);
  });

  // The palette offers Stash when the button acts; the menu's item (or a key)
  // that still reaches the page on a tree with nothing to stash says why.
  it.each(cases)('palette and menu: %s', async (_, status, submodules, enabled) => {
    installRegistry(pageRegistry());
    act(() => set({ status, submodules }));
    const offered = paletteEntries('commands', getState(), { selectedRow: undefined }).some((e) => e.id === 'stash');
    expect(offered).toBe(enabled);
    expect(menuAvailability(getState()).disabled.includes('stash')).toBe(!enabled);
    runMenuCommand('stash');
    await flush();
    expect(fake.callsOf('stash_push')).toHaveLength(enabled ? 1 : 0);
    expect(toasts()).toEqual([enabled ? expect.stringMatching(/^Stashed /) : NOTHING_TO_STASH]);
  });
});

describe('remote actions', () => {
  const news = (remote: string, newBranches = 0, updatedBranches = 0, removedBranches = 0) => ({ remote, newBranches, updatedBranches, removedBranches });
  it.each<[string, Head, FetchReport | null, string]>([
    ['behind', h({ upstream: 'origin/main', behind: 3 }), null, 'Fetched. main is 3 commits behind origin/main.'],
    ['current', h({ upstream: 'origin/main' }), null, 'Fetched. Nothing new for this branch.'],
    ['no upstream', h({ behind: 0 }), null, 'Fetched. Nothing new for this branch.'],
    ['nothing arrived', h({ upstream: 'origin/main' }), { remotes: [], newTags: 0 }, 'Fetched. Nothing new.'],
    ['a new branch of another', h({ upstream: 'origin/main' }), { remotes: [news('origin', 1)], newTags: 0 }, 'Fetched 1 new branch from origin.'],
    [
      'the upstream moved, with a tag',
      h({ upstream: 'origin/main', behind: 2 }),
      { remotes: [news('origin', 0, 1)], newTags: 1 },
      'Fetched 1 updated branch from origin and 1 new tag. main is 2 commits behind origin/main.',
    ],
    [
      'two remotes, one pruned',
      h({ behind: 0 }),
      { remotes: [news('origin', 2, 3, 1), news('upstream', 0, 0, 2)], newTags: 0 },
      'Fetched 2 new branches and 3 updated branches from origin. Removed 1 branch that origin no longer has. Removed 2 branches that upstream no longer has.',
    ],
  ])('fetch, %s', async (_, after, report, text) => {
    head = after;
    fake.reply('fetch', report);
    await fetchRemote();
    expect(toasts()).toEqual([text]);
  });

  const undo = { id: 'p', label: 'Pull', time: 1 };
  it.each([
    ['3 behind', h({ upstream: 'origin/main', behind: 3 }), { status: 'done', state: null, undo }, 'Pulled 3 commits into main.', true],
    ['nothing known behind', h({ upstream: 'origin/main' }), { status: 'done', state: null, undo: null }, 'Pulled into main.', false],
    // The backend's count of what came in wins over the count read before the pull.
    ['counted by the backend', h({ upstream: 'origin/main' }), { status: 'done', state: null, undo: null, commits: 1 }, 'Pulled 1 commit into main.', false],
    ['3 behind, 4 brought', h({ upstream: 'origin/main', behind: 3 }), { status: 'done', state: null, undo, commits: 4 }, 'Pulled 4 commits into main.', true],
    ['up to date', h({ upstream: 'origin/main' }), { status: 'upToDate', state: null, undo: null }, 'main is up to date.', false],
    [
      'stopped on conflicts',
      h({ upstream: 'origin/main', behind: 1 }),
      { status: 'stopped', state: { kind: 'merge', step: null, total: null, ours: 'main', theirs: 'origin/main', stoppedAt: null, reason: 'conflicts', conflicts: ['a'], message: 'Merge', running: false }, undo: null },
      'The merge stopped: 1 file has conflicts. Resolve them, then continue.',
      false,
    ],
  ] as [string, Head, OpOutcome, string, boolean][])('pull, %s', async (_, before, outcome, text, withUndo) => {
    head = before;
    act(() => set({ repo: { ...repoInfo('/r'), head } }));
    head = h({ upstream: 'origin/main' });
    fake.reply('pull', outcome);
    await pullBranch();
    expect(toasts()).toEqual([text]);
    expect(getState().toasts[0].undo).toEqual(withUndo ? undo : undefined);
    expect(busyFlag(getState(), 'pull')).toBe(false);
    if (outcome.status === 'stopped') expect(getState().tab).toBe('changes');
  });

  it('a failed pull is a toast and a refresh', async () => {
    fake.fail('pull', { code: 'auth', message: 'Permission denied (publickey).' });
    fake.clearCalls();
    await pullBranch();
    await settle();
    expect(toasts()).toEqual(["Couldn't pull. Permission denied (publickey)."]);
    expect(fake.commands()).toContain('status');
  });

  it.each([
    ['2 ahead', h({ upstream: 'origin/main', ahead: 2 }), h({ upstream: 'origin/main' }), 'Pushed 2 commits to origin/main.'],
    ['first push', h({ branch: 'topic', ahead: 4 }), h({ branch: 'topic', upstream: 'origin/topic' }), 'Pushed topic to origin/topic.'],
    ['nothing ahead', h({ upstream: 'origin/main' }), h({ upstream: 'origin/main' }), 'Pushed main to origin/main.'],
    ['detached', h({ branch: null }), h({ branch: null }), 'Pushed the branch.'],
  ])('push, %s', async (_, before, after, text) => {
    head = before;
    act(() => set({ repo: { ...repoInfo('/r'), head } }));
    head = after;
    await pushBranch();
    expect(toasts()).toEqual([text]);
  });

  it('a refused push is a toast', async () => {
    const user = userEvent.setup();
    render(<Toolbar />);
    fake.fail('push', { code: 'pushRejected', message: 'The remote has commits you don’t have. Pull first, then push.' });
    await user.click(screen.getByRole('button', { name: 'Push' }));
    await flush();
    expect(toasts()).toEqual(["Couldn't push. The remote has commits you don’t have. Pull first, then push."]);
    expect(screen.getByRole('button', { name: 'Push' })).toBeEnabled();
  });
});
