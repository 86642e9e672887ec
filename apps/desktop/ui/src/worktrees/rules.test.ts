import { beforeEach, describe, expect, it } from 'vitest';
import { openRepository } from '../page/repository';
import { answerAsk } from '../ui/confirm';
import { getState, set, type MenuItem } from '../store';
import { resetHistory } from '../history/cache';
import { FakeBackend, scriptRepositories, settle } from '../test/fakeBackend';
import type { Branch, Worktree } from '../types';
import { cleanupCandidates, confirmRemoveWorktree, diskUsageCache, diskUsageOf, forgetDiskUsage, mainBranch, readDiskUsage, worktreeLabel, worktreeMenuItems, worktreeState } from './rules';
import { MAIN_TIP as TIP, branch, wt } from './testkit';
import { freshWindow } from '../windowState';

const br = (name: string, kind: Branch['kind'] = 'local', oid = TIP): Branch => ({
  ...branch(name, kind, oid),
  current: false,
});

describe('worktreeState', () => {
  it.each<[string, Partial<Worktree>, string | null, boolean, [string, string, string]]>([
    ['setting up wins over everything', { op: 'merge', prunable: true, changes: 3 }, TIP, true, ['working', 'Setting up', 'run']],
    ['a paused rebase without changes', { op: 'rebase' }, TIP, false, ['working', 'Rebase paused', 'wait']],
    ['a paused cherry-pick', { op: 'cherryPick', changes: 2 }, TIP, false, ['working', 'Cherry-pick paused', 'wait']],
    ['a missing folder', { prunable: true, changes: 4, merged: true }, TIP, false, ['done', 'Folder is missing', 'idle']],
    ['the main folder only done when missing', { isMain: true, prunable: true }, TIP, false, ['done', 'Folder is missing', 'idle']],
    ['merged and clean', { merged: true }, TIP, false, ['done', 'Merged', 'done']],
    ['merged but HEAD at the main tip', { merged: true, oid: TIP }, TIP, false, ['working', 'Up to date', 'idle']],
    ['merged at the main tip and behind', { merged: true, oid: TIP, behind: 2 }, TIP, false, ['working', '2 behind', 'idle']],
    ['merged, no main tip at all', { merged: true, oid: TIP }, null, false, ['done', 'Merged', 'done']],
    ['merged with changes', { merged: true, changes: 1 }, TIP, false, ['working', '1 changed file', 'run']],
    ['the main folder merged', { isMain: true, merged: true }, TIP, false, ['working', 'Up to date', 'idle']],
    ['gone and clean', { gone: true }, TIP, false, ['done', 'Branch gone on the remote', 'idle']],
    ['gone at the main tip is still gone', { gone: true, oid: TIP }, TIP, false, ['done', 'Branch gone on the remote', 'idle']],
    ['gone with changes stays in Working', { gone: true, changes: 3 }, TIP, false, ['working', '3 changed files', 'run']],
    ['the main folder gone', { isMain: true, gone: true }, TIP, false, ['working', 'Up to date', 'idle']],
    ['ahead with an upstream', { ahead: 2 }, TIP, false, ['review', '2 commits to push', 'wait']],
    ['ahead by one', { ahead: 1 }, TIP, false, ['review', '1 commit to push', 'wait']],
    ['ahead without an upstream', { ahead: 2, upstream: null }, TIP, false, ['review', 'Ready for review', 'wait']],
    ['changes beat ahead', { ahead: 2, changes: 1 }, TIP, false, ['working', '1 changed file', 'run']],
    ['behind', { behind: 5 }, TIP, false, ['working', '5 behind', 'idle']],
    ['nothing at all', {}, TIP, false, ['working', 'Up to date', 'idle']],
  ])('%s', (_, over, tip, settingUp, [column, label, cls]) => {
    expect(worktreeState(wt(over), tip, settingUp)).toEqual({ column, label, cls });
  });
});

describe('mainBranch', () => {
  it.each<[string, Branch[], string | null]>([
    ['main before master', [br('master'), br('main')], 'main'],
    ['master without main', [br('dev'), br('master')], 'master'],
    ['remote main does not count', [br('origin/main', 'remote'), br('dev')], null],
    ['neither', [br('dev')], null],
  ])('%s', (_, branches, name) => expect(mainBranch(branches)?.name ?? null).toBe(name));
});

describe('worktreeLabel', () => {
  it.each<[Partial<Worktree>, string]>([
    [{ branch: 'feat/x' }, 'feat/x'],
    [{ branch: null, oid: '1234567890abcdef' }, 'detached at 1234567'],
    [{ branch: null, oid: null, path: '/w/r-bare' }, 'r-bare'],
    [{ branch: null, oid: null, path: '/w/trailing/' }, '/w/trailing/'],
  ])('%j', (over, label) => expect(worktreeLabel(wt(over))).toBe(label));
});

describe('cleanupCandidates', () => {
  it('keeps only done worktrees that are neither the main folder nor the one open here', () => {
    const list = [
      wt({ path: '/main', isMain: true, prunable: true }),
      wt({ path: '/cur', current: true, merged: true }),
      wt({ path: '/merged', merged: true }),
      wt({ path: '/gone', gone: true }),
      wt({ path: '/missing', prunable: true }),
      wt({ path: '/fresh', merged: true, oid: TIP }),
      wt({ path: '/busy', merged: true, changes: 2 }),
    ];
    expect(cleanupCandidates(list, TIP).map((w) => w.path)).toEqual(['/merged', '/gone', '/missing']);
  });
});

type Action = Extract<MenuItem, { run: () => void }>;
const state = (items: MenuItem[]) =>
  items.map((i) => ('run' in i ? `${i.label}${i.disabled ? ' (off)' : ''}` : '-'));

describe('worktreeMenuItems', () => {
  it.each<[string, Partial<Worktree>, string[]]>([
    [
      'another worktree',
      {},
      ['Open in this window', 'Open in a new window', 'Open in Terminal', 'Reveal in File Manager', '-', 'Remove worktree…'],
    ],
    [
      'the one open here',
      { current: true },
      ['Open in this window (off)', 'Open in a new window', 'Open in Terminal', 'Reveal in File Manager', '-', 'Remove worktree… (off)'],
    ],
    [
      'the main folder',
      { isMain: true },
      ['Open in this window', 'Open in a new window', 'Open in Terminal', 'Reveal in File Manager', '-', 'Remove worktree… (off)'],
    ],
    [
      'a missing folder',
      { prunable: true },
      ['Open in this window (off)', 'Open in a new window (off)', 'Open in Terminal (off)', 'Reveal in File Manager (off)', '-', 'Remove worktree…'],
    ],
  ])('%s', (_, over, items) => {
    const menu = worktreeMenuItems(wt(over));
    expect(state(menu)).toEqual(items);
    const remove = menu[5] as Action;
    expect(remove.danger).toBe(true);
    expect((menu[1] as Action).hint).toBe('⌘⏎');
  });
});

describe('removing a worktree', () => {
  let fake: FakeBackend;
  beforeEach(async () => {
    freshWindow();
    resetHistory(null);
    fake = scriptRepositories(new FakeBackend().install()).reply('remove_worktree', null);
    await openRepository('/r');
    set({ toasts: [] });
  });

  const answer = async (label: string) => {
    const a = getState().ask!.answers.find((x) => x.label === label)!;
    answerAsk(a);
    await settle(40);
  };

  it.each<[number, string, string, string, boolean]>([
    [1, 'Remove feat and lose its changes?', '1 file has uncommitted changes in /r-feat. Removing the worktree deletes them. The branch stays.', 'Remove and lose changes', true],
    [2, 'Remove feat and lose its changes?', '2 files have uncommitted changes in /r-feat. Removing the worktree deletes them. The branch stays.', 'Remove and lose changes', true],
    [0, 'Remove the feat worktree?', 'Deletes the folder /r-feat. The branch and its commits stay.', 'Remove worktree', false],
  ])('%i changes', async (changes, title, body, yes, force) => {
    confirmRemoveWorktree(wt({ changes }));
    const ask = getState().ask!;
    expect([ask.title, ask.body, ask.answers.map((a) => a.label)]).toEqual([title, body, ['Cancel', yes]]);
    await answer(yes);
    expect(fake.callsOf('remove_worktree')).toEqual([{ repo: '/r', path: '/r-feat', force }]);
    expect(getState().toasts.map((t) => t.text)).toEqual(['Removed the feat worktree. The branch is still there.']);
  });

  it('Cancel removes nothing; a detached worktree is named by its folder', async () => {
    confirmRemoveWorktree(wt({ branch: null, path: '/w/scratch' }));
    expect(getState().ask!.title).toBe('Remove the scratch worktree?');
    await answer('Cancel');
    expect(fake.callsOf('remove_worktree')).toEqual([]);
  });

  it('a refusal is an error toast with the name', async () => {
    fake.fail('remove_worktree', { code: 'git', message: 'contains modified files' });
    confirmRemoveWorktree(wt());
    await answer('Remove worktree');
    expect(getState().toasts.map((t) => [t.kind, t.text])).toEqual([
      ['error', "Couldn't remove the feat worktree. contains modified files"],
    ]);
  });

  it.each([
    ['the main folder', { isMain: true }],
    ['the worktree open here', { current: true, merged: true }],
  ])('never asks to remove %s', (_, over) => {
    confirmRemoveWorktree(wt(over));
    expect(getState().ask).toBeNull();
  });
});

describe('disk usage', () => {
  let fake: FakeBackend;
  beforeEach(() => {
    freshWindow();
    fake = new FakeBackend().install();
  });

  it('measures each path once, keeps failures and forgets on request', async () => {
    fake.reply('worktree_disk_usage', (a) => {
      if (a.path === '/bad') throw { code: 'io', message: 'no' };
      return 2048;
    });
    expect(readDiskUsage('/a', false)).toBeUndefined();
    expect(diskUsageOf('/a')).toBeUndefined();
    expect(readDiskUsage('/a', true)).toBe('loading');
    readDiskUsage('/a', true);
    readDiskUsage('/bad', true);
    await settle();
    expect([diskUsageOf('/a'), diskUsageOf('/bad')]).toEqual([2048, 'error']);
    readDiskUsage('/bad', true);
    expect(fake.callsOf('worktree_disk_usage')).toEqual([{ path: '/a' }, { path: '/bad' }]);
    const before = diskUsageCache().version;
    forgetDiskUsage(['/a']);
    expect(diskUsageCache().version).toBeGreaterThan(before);
    expect(diskUsageOf('/a')).toBeUndefined();
  });
});
