import { beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { openRepository } from '../page/repository';
import { openTagSheet } from '../page/overlays';
import { busyFlag, getState, set, type MenuItem } from '../store';
import { resetHistory } from '../history/cache';
import { FakeBackend, repoInfo, scriptRepositories, settle } from '../test/fakeBackend';
import type { Branch, Change, Head, UndoEntry } from '../types';
import {
  addBranch,
  addTag,
  applyStashAt,
  branchMenuItems,
  checkOutRemoteBranch,
  dropStashAt,
  localNameOf,
  publishTag,
  pullLfsFiles,
  removeBranch,
  removeTag,
  stashAllChanges,
  switchToBranch,
  tagMenuItems,
  updateSubmodulePaths,
} from './actions';
import { BranchSheet } from './BranchSheet';
import { TagSheet } from './TagSheet';
import { freshWindow } from '../windowState';

let fake: FakeBackend;
let head: Head;
const toasts = () => getState().toasts.map((t) => [t.kind, t.text]);
const flush = () => act(() => settle(40));
const OID = '1234567890abcdef1234567890abcdef12345678';

const br = (name: string, over: Partial<Branch> = {}): Branch => ({
  name,
  kind: 'local',
  oid: OID,
  upstream: null,
  ahead: 0,
  behind: 0,
  current: false,
  ...over,
});

beforeEach(async () => {
  freshWindow();
  resetHistory(null);
  head = repoInfo('/r').head;
  fake = scriptRepositories(new FakeBackend().install())
    .reply('open_repo', () => ({ ...repoInfo('/r'), head }))
    .reply('repo_info', () => ({ ...repoInfo('/r'), head }));
  await openRepository('/r');
  set({ toasts: [] });
});

describe('actions', () => {
  // name, run, command, arguments, failure text, success text
  const rows: [string, () => Promise<unknown>, string, Record<string, unknown>, string, string][] = [
    ['switch', () => switchToBranch('dev'), 'switch_branch', { repo: '/r', name: 'dev' }, "Couldn't switch to dev.", 'Switched to dev.'],
    [
      'check out a remote branch',
      () => checkOutRemoteBranch('origin/feat/x'),
      'checkout_remote',
      { repo: '/r', remoteBranch: 'origin/feat/x', localName: null },
      "Couldn't check out origin/feat/x.",
      'Created feat/x tracking origin/feat/x and switched to it.',
    ],
    ['delete a branch', () => removeBranch('dev'), 'delete_branch', { repo: '/r', name: 'dev', force: null }, "Couldn't delete dev.", 'Deleted branch dev.'],
    ['push a tag', () => publishTag('v1'), 'push_tag', { repo: '/r', name: 'v1' }, "Couldn't push tag v1.", 'Pushed tag v1.'],
    [
      'stash',
      () => {
        set({ status: [{ path: 'a.txt', oldPath: null, kind: 'modified', side: 'unstaged', additions: null, deletions: null }] });
        return stashAllChanges();
      },
      'stash_push',
      { repo: '/r', message: null },
      "Couldn't stash.",
      'Stashed 1 changed file. The working tree is clean.',
    ],
    [
      'apply a stash',
      () => applyStashAt({ index: 2, oid: OID }, false),
      'stash_apply',
      { repo: '/r', index: 2, oid: OID, pop: false },
      "Couldn't apply the stash.",
      'Applied the stash. It is still saved.',
    ],
    [
      'pop a stash',
      () => applyStashAt({ index: 0, oid: OID }, true),
      'stash_apply',
      { repo: '/r', index: 0, oid: OID, pop: true },
      "Couldn't pop the stash.",
      'Popped the stash into your working tree.',
    ],
    [
      'drop a stash',
      () => dropStashAt({ index: 1, oid: OID }, 'say "hi"'),
      'stash_drop',
      { repo: '/r', index: 1, oid: OID },
      "Couldn't drop the stash.",
      'Dropped stash “say "hi"”.',
    ],
    [
      'update one submodule',
      () => updateSubmodulePaths(['lib/a']),
      'submodule_update',
      { repo: '/r', paths: ['lib/a'] },
      "Couldn't update the submodules.",
      'Updated lib/a.',
    ],
    [
      'update all submodules',
      () => updateSubmodulePaths(null),
      'submodule_update',
      { repo: '/r', paths: null },
      "Couldn't update the submodules.",
      'Updated the submodules.',
    ],
    ['pull LFS files', () => pullLfsFiles(), 'lfs_pull', { repo: '/r' }, "Couldn't pull the LFS files.", 'Pulled the LFS files.'],
  ];

  it.each(rows)('%s succeeds', async (_, run, cmd, args, _fail, ok) => {
    fake.reply(cmd, null);
    await run();
    expect(fake.callsOf(cmd)).toEqual([args]);
    expect(toasts()).toEqual([['info', ok]]);
  });

  it.each(rows)('%s fails and still refreshes', async (_, run, cmd, _args, fail) => {
    fake.fail(cmd, { code: 'git', message: 'It went wrong.' });
    fake.clearCalls();
    await run();
    await settle(20);
    expect(toasts()).toEqual([['error', `${fail} It went wrong.`]]);
    expect(fake.callsOf('status').length).toBeGreaterThan(0);
  });

  it('sets the busy flag while its command runs, so the controls disable', async () => {
    fake.defer('push_tag');
    const running = publishTag('v1');
    await settle();
    expect(busyFlag(getState(), 'push')).toBe(true);
    (await fake.next('push_tag')).resolve(null);
    await running;
    expect(busyFlag(getState(), 'push')).toBe(false);
  });

  it('checking out a remote branch only switches when the local branch exists', async () => {
    fake.reply('branches', [br('main', { current: true }), br('origin/main', { kind: 'remote' })]).reply('switch_branch', null);
    await openRepository('/r');
    set({ toasts: [] });
    await checkOutRemoteBranch('origin/main');
    expect(fake.callsOf('checkout_remote')).toEqual([]);
    expect(fake.callsOf('switch_branch')).toEqual([{ repo: '/r', name: 'main' }]);
    expect(toasts()).toEqual([['info', 'Switched to main.']]);
  });

  it.each([
    ['origin/main', 'main'],
    ['origin/feat/x', 'feat/x'],
    ['up/a/b/c', 'a/b/c'],
  ])('local name of %s is %s', (remote, local) => expect(localNameOf(remote)).toBe(local));

  it('counts distinct changed paths before stashing', async () => {
    const ch = (path: string, side: Change['side']): Change => ({
      path,
      oldPath: null,
      kind: 'modified',
      side,
      additions: null,
      deletions: null,
    });
    set({ status: [ch('a', 'staged'), ch('a', 'unstaged'), ch('b', 'unstaged')] });
    // The refresh after the stash reports a clean tree; the toast keeps the count from before.
    fake.reply('stash_push', null);
    await stashAllChanges();
    expect(toasts()).toEqual([['info', 'Stashed 2 changed files. The working tree is clean.']]);
  });

  it('deleting a branch carries the entry of its reply, whatever the journal lists first', async () => {
    // The reply as the backend sends it: the entry it recorded, its time in seconds.
    const entry: UndoEntry = { id: '18a1b2c3d4e5f607', label: 'Delete branch dev', time: 1_700_000_000 };
    const newer: UndoEntry = { id: '18a1b2c3d4e5f6ff', label: 'Commit', time: 1_700_000_001 };
    fake.reply('delete_branch', entry).reply('undo_list', [newer, entry]);
    await removeBranch('dev');
    expect(getState().toasts.map((t) => [t.text, t.undo])).toEqual([['Deleted branch dev.', entry]]);
    // A journal that couldn't record it: the notice without Undo.
    set({ toasts: [] });
    fake.reply('delete_branch', null);
    await removeBranch('dev');
    expect(getState().toasts.map((t) => [t.text, t.undo])).toEqual([['Deleted branch dev.', undefined]]);
  });

  it('an unmerged branch is deleted anyway only after the confirmation', async () => {
    const entry: UndoEntry = { id: 'u9', label: 'Delete branch loose', time: 1 };
    fake.reply('delete_branch', (a) => {
      if (a.force === true) return entry;
      throw { code: 'notMerged', message: "The branch 'loose' is not fully merged." };
    });
    await removeBranch('loose');
    const ask = getState().ask!;
    expect(ask.title).toBe('Delete loose anyway?');
    expect(ask.answers.map((a) => a.label)).toEqual(['Keep it', 'Delete anyway']);
    expect(toasts()).toEqual([]);
    ask.answers[1].run();
    await settle(40);
    expect(fake.callsOf('delete_branch')).toEqual([
      { repo: '/r', name: 'loose', force: null },
      { repo: '/r', name: 'loose', force: true },
    ]);
    expect(getState().toasts.map((t) => [t.text, t.undo])).toEqual([['Deleted branch loose.', entry]]);
  });

  it.each([
    ['dropping', 'Drop stash', 'stash_drop', () => dropStashAt({ index: 0, oid: OID }, 'wip')],
    ['popping', 'Pop stash', 'stash_apply', () => applyStashAt({ index: 0, oid: OID }, true)],
  ] as const)('%s a stash offers the Undo of its entry', async (_, label, cmd, run) => {
    const entry: UndoEntry = { id: 'u2', label, time: Math.floor(Date.now() / 1000) + 5 };
    fake.reply(cmd, null).reply('undo_list', [entry]);
    await run();
    expect(getState().toasts.map((t) => t.undo)).toEqual([entry]);
  });

  it('applying a stash keeps it, so its notice offers no Undo even when the journal has a pop', async () => {
    const pop: UndoEntry = { id: 'u4', label: 'Pop stash', time: Math.floor(Date.now() / 1000) + 5 };
    fake.reply('stash_apply', null).reply('undo_list', [pop]);
    await applyStashAt({ index: 0, oid: OID }, false);
    expect(getState().toasts.map((t) => [t.text, t.undo])).toEqual([['Applied the stash. It is still saved.', undefined]]);
  });

  it('deleting a tag carries the reply entry; a failure does not refresh', async () => {
    const entry: UndoEntry = { id: 'u3', label: 'Delete tag v1', time: 1 };
    fake.reply('delete_tag', entry);
    await removeTag('v1');
    expect(getState().toasts.map((t) => [t.text, t.undo])).toEqual([['Deleted tag v1.', entry]]);
    set({ toasts: [] });
    fake.fail('delete_tag', { code: 'git', message: 'no such tag' });
    fake.clearCalls();
    await removeTag('v2');
    await settle(20);
    expect(toasts()).toEqual([['error', "Couldn't delete tag v2. no such tag"]]);
    expect(fake.callsOf('status')).toEqual([]);
  });

  it('creating a branch or tag returns the failure instead of a toast', async () => {
    fake.fail('create_branch', { code: 'invalid', message: '“a b” isn’t a valid branch name.' });
    expect(await addBranch('a b', true)).toBe('“a b” isn’t a valid branch name.');
    fake.reply('create_branch', null).reply('create_tag', null);
    expect(await addBranch('dev', false)).toBeNull();
    expect(await addBranch('dev2', true)).toBeNull();
    expect(await addTag('v1', OID, null)).toBeNull();
    expect(toasts()).toEqual([
      ['info', 'Created dev.'],
      ['info', 'Created dev2 and switched to it.'],
      ['info', 'Tagged 1234567 as v1.'],
    ]);
    expect(fake.callsOf('create_branch').slice(1)).toEqual([
      { repo: '/r', name: 'dev', start: null, checkout: false },
      { repo: '/r', name: 'dev2', start: null, checkout: true },
    ]);
  });
});

const shape = (items: MenuItem[]) =>
  items.map((i) => ('run' in i ? `${i.label}${i.disabled ? ' (off)' : ''}${i.danger ? ' !' : ''}` : '-'));

describe('menus', () => {
  it.each<[string, Branch, string[]]>([
    [
      'the current branch',
      br('main', { current: true }),
      ['-', 'New worktree for this branch… (off)', 'Show in History', '-', 'Delete main (off) !'],
    ],
    [
      'another local branch',
      br('dev'),
      [
        'Switch to dev',
        'Merge dev into main',
        'Rebase main onto dev',
        'Interactive rebase onto dev…',
        '-',
        'New worktree for this branch…',
        'Show in History',
        '-',
        'Delete dev !',
      ],
    ],
    [
      'a remote branch',
      br('origin/dev', { kind: 'remote' }),
      [
        'Check out origin/dev',
        'Merge origin/dev into main',
        'Rebase main onto origin/dev',
        'Interactive rebase onto origin/dev…',
        '-',
        'New worktree for this branch…',
        'Show in History',
      ],
    ],
  ])('%s', (_, branch, items) => expect(shape(branchMenuItems(branch))).toEqual(items));

  it('names a detached HEAD by its short oid', () => {
    set({ repo: { ...repoInfo('/r'), head: { ...head, branch: null, oid: OID } } });
    expect(shape(tagMenuItems({ name: 'v1' }))).toEqual([
      'Show in History',
      'Merge v1 into 1234567',
      'Push v1',
      '-',
      'Delete v1 !',
    ]);
  });

  it('opens the new-worktree and rebase sheets from a branch menu', () => {
    const items = branchMenuItems(br('dev')) as Extract<MenuItem, { run: () => void }>[];
    items.find((i) => i.label === 'New worktree for this branch…')!.run();
    expect([getState().sheet, getState().newWorktree]).toEqual(['newWorktree', { source: 'branch', branch: 'dev' }]);
    items.find((i) => i.label === 'Interactive rebase onto dev…')!.run();
    expect([getState().sheet, getState().rebaseBase]).toEqual(['rebase', 'dev']);
  });
});

describe('branch sheet', () => {
  it('explains an unborn repository and keeps Create disabled for a name of spaces', async () => {
    head = { ...head, branch: null, oid: null };
    set({ repo: { ...repoInfo('/r'), head }, sheet: 'branch' });
    render(<BranchSheet />);
    expect(screen.getByText('There are no commits yet, so the branch starts empty.')).toBeInTheDocument();
    await userEvent.type(screen.getByRole('textbox', { name: 'Name' }), '   ');
    expect(screen.getByRole('button', { name: 'Create branch' })).toBeDisabled();
  });

  it('shows where the branch starts', () => {
    set({ repo: { ...repoInfo('/r'), head: { ...head, oid: OID } }, sheet: 'branch' });
    render(<BranchSheet />);
    expect(screen.getByRole('dialog', { name: 'New branch' })).toHaveTextContent('Starts from main (1234567).');
  });

  it('keeps a refusal in its error line with the name, then closes on success', async () => {
    fake.fail('create_branch', { code: 'invalid', message: '“x..y” isn’t a valid branch name.' });
    set({ sheet: 'branch' });
    render(<BranchSheet />);
    const input = screen.getByRole('textbox', { name: 'Name' });
    await userEvent.type(input, ' x..y {Enter}');
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('“x..y” isn’t a valid branch name.');
    expect(input).toHaveAttribute('aria-invalid', 'true');
    expect(input).toHaveAttribute('aria-describedby', 'branch-error');
    expect(fake.callsOf('create_branch')).toEqual([{ repo: '/r', name: 'x..y', start: null, checkout: true }]);
    await userEvent.type(input, 'z');
    expect(screen.queryByRole('alert')).toBeNull();
    fake.reply('create_branch', null);
    await userEvent.click(screen.getByRole('checkbox', { name: 'Switch to the new branch' }));
    await userEvent.click(screen.getByRole('button', { name: 'Create branch' }));
    await flush();
    expect(getState().sheet).toBeNull();
    expect(fake.callsOf('create_branch')[1]).toEqual({ repo: '/r', name: 'x..y z', start: null, checkout: false });
  });

  it('disables Create while the command runs', async () => {
    fake.defer('create_branch');
    set({ sheet: 'branch' });
    render(<BranchSheet />);
    await userEvent.type(screen.getByRole('textbox', { name: 'Name' }), 'dev{Enter}');
    expect(screen.getByRole('button', { name: 'Create branch' })).toBeDisabled();
    await userEvent.type(screen.getByRole('textbox', { name: 'Name' }), '{Enter}');
    expect(fake.pendingCount('create_branch')).toBe(1);
    await act(async () => (await fake.next('create_branch')).resolve(null));
    await flush();
  });
});

describe('tag sheet', () => {
  it.each([
    ['no message', '', null],
    ['a message of spaces', '   ', null],
    ['a message', ' Release one ', 'Release one'],
  ])('%s', async (_, message, sent) => {
    fake.reply('create_tag', null);
    openTagSheet(OID);
    render(<TagSheet />);
    expect(screen.getByRole('dialog', { name: 'Create tag' })).toHaveTextContent('On 1234567. Add a message');
    await userEvent.type(screen.getByRole('textbox', { name: 'Name' }), ' v1.0 ');
    if (message) await userEvent.type(screen.getByRole('textbox', { name: 'Message (optional)' }), message);
    await userEvent.click(screen.getByRole('button', { name: 'Create tag' }));
    await flush();
    expect(fake.callsOf('create_tag')).toEqual([{ repo: '/r', name: 'v1.0', target: OID, message: sent }]);
    expect(getState().sheet).toBeNull();
  });

  it('keeps the refusal and the fields', async () => {
    fake.fail('create_tag', { code: 'invalid', message: '“v 1” isn’t a valid tag name.' });
    openTagSheet(OID);
    render(<TagSheet />);
    await userEvent.type(screen.getByRole('textbox', { name: 'Name' }), 'v 1{Enter}');
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('“v 1” isn’t a valid tag name.');
    expect(screen.getByRole('textbox', { name: 'Name' })).toHaveValue('v 1');
    expect(getState().sheet).toBe('tag');
  });
});
