import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { openRepository } from '../page/repository';
import { busyFlag, getState, set } from '../store';
import { resetHistory } from '../history/cache';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { FakeBackend, scriptRepositories, settle } from '../test/fakeBackend';
import type { Change, GitIdentity, IdentityCheck, IdentityProfile } from '../types';
import { opState } from '../test/opState';
import { CommitBox } from './CommitBox';
import { commitBlocker, commitLabel, identityText } from './model';
import { setAmend, submitCommit } from './actions';
import { pinIdentityHere } from './identity';
import { runMenuCommand } from '../commands/menu';
import { installRegistry } from '../registry';
import { pageRegistry } from '../wiring';
import { freshWindow } from '../windowState';

let fake: FakeBackend;
const toasts = () => getState().toasts.map((t) => t.text);
const flush = () => act(() => settle(40));
const staged = (path: string): Change => ({ path, oldPath: null, kind: 'modified', side: 'staged', additions: 1, deletions: 0 });
const work: IdentityProfile = { id: 'w', label: 'Work', name: 'Ada Work', email: 'ada@work.example', signingKey: null, signingFormat: null, sshKey: null };
const mine: GitIdentity = { name: 'Ada', email: 'ada@home.example', signingKey: null };
const check = (over: Partial<IdentityCheck> = {}): IdentityCheck => ({ current: mine, expected: work, source: 'repo', mismatch: true, ...over });
const oid = '1234567abcdef1234567abcdef1234567abcdef0';

beforeEach(async () => {
  freshWindow();
  resetHistory(null);
  fake = scriptRepositories(new FakeBackend().install())
    .reply('status', [staged('a.txt')])
    .reply('identity', mine)
    .reply('commit', oid)
    .reply('undo_list', () => [{ id: 'u', label: 'Commit', time: Math.floor(Date.now() / 1000) }]);
  await openRepository('/r');
  set({ toasts: [], identities: [work] });
});

describe('commit button', () => {
  const conflicted = opState({ theirs: 'x', conflicts: ['a'] });
  const base = { committing: false, amend: false, draft: 'Fix', staged: 1, op: null };
  it.each([
    ['committing', { committing: true, op: conflicted }, 'Committing…'],
    ['conflicts', { op: conflicted, staged: 0, draft: '' }, 'Resolve the conflicts first.'],
    ['nothing staged', { staged: 0, draft: '' }, 'Stage a file or a hunk first.'],
    ['nothing staged but amending, blank', { staged: 0, amend: true, draft: '  \n' }, 'Write a commit message first.'],
    ['blank draft', { draft: ' ' }, 'Write a commit message first.'],
    ['ready', {}, null],
    ['amend with nothing staged', { staged: 0, amend: true }, null],
  ])('blocker: %s', (_, over, reason) => expect(commitBlocker({ ...base, ...over })).toBe(reason));

  it.each([
    [{ committing: true, amend: true, staged: 1 }, 'Amending…'],
    [{ committing: true, amend: false, staged: 1 }, 'Committing…'],
    [{ committing: false, amend: true, staged: 2 }, 'Amend with 2 files'],
    [{ committing: false, amend: true, staged: 0 }, 'Amend last commit'],
    [{ committing: false, amend: false, staged: 1 }, 'Commit 1 file'],
    [{ committing: false, amend: false, staged: 0 }, 'Commit'],
  ])('label of %j is %s', (facts, label) => expect(commitLabel(facts)).toBe(label));

  it('counts distinct staged paths and shows the blocker as tooltip', async () => {
    render(<CommitBox />);
    const button = screen.getByRole('button', { name: 'Commit 1 file' });
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute('title', 'Write a commit message first.');
    act(() => set({ draft: 'Fix' }));
    expect(button).toBeEnabled();
  });

  it('identityText fills missing parts', () => {
    expect(identityText(work)).toBe('Work <ada@work.example>');
    expect(identityText({ name: null, email: null })).toBe('no name <no email>');
    expect(identityText({ label: '', name: 'Ada', email: null })).toBe('Ada <no email>');
  });
});

describe('identity line', () => {
  it.each([
    // Nothing until the identity is read, so a tab switch never flashes "No Git identity".
    ['not read yet', null, null, '', null],
    ['no identity', { name: null, email: null, signingKey: null }, null, 'No Git identity is set. Pick one', null],
    ['no expectation', mine, null, 'Committing as Ada <ada@home.example>', null],
    ['matching expectation', mine, check({ mismatch: false }), 'Committing as Ada <ada@home.example>, Work identity', null],
    ['mismatch in the repo', mine, check(), 'Committing as Ada <ada@home.example>', 'This repo commits as ada@work.example.'],
    ['mismatch from the workspace', mine, check({ source: 'workspace' }), 'Committing as Ada <ada@home.example>', 'This repo’s workspace commits as ada@work.example.'],
  ])('%s', (_, identity, identityCheck, line, warning) => {
    set({ identity, identityCheck });
    const { container } = render(<CommitBox />);
    if (line) expect(container.querySelector('.ident')).toHaveTextContent(line);
    else expect(container.querySelector('.ident')).toBeEmptyDOMElement();
    const warn = container.querySelector('.ident-warn');
    if (warning) {
      expect(warn).toHaveTextContent(warning);
      expect(screen.getByRole('button', { name: 'Use Work' })).toBeInTheDocument();
    } else expect(warn).toBeNull();
  });
});

describe('committing', () => {
  it('Ctrl+Enter commits the message as typed; success clears draft and amend and offers Undo', async () => {
    const user = userEvent.setup();
    render(<CommitBox />);
    await user.type(screen.getByRole('textbox', { name: 'Commit message' }), '  Fix the thing\n\nBody ');
    await user.keyboard('{Control>}{Enter}{/Control}');
    await flush();
    expect(fake.callsOf('commit')).toEqual([{ repo: '/r', message: '  Fix the thing\n\nBody ', amend: false, force: false }]);
    expect(getState().draft).toBe('');
    expect(toasts()).toEqual(['Committed 1234567: Fix the thing']);
    expect(getState().toasts[0].undo?.id).toBe('u');
    expect(getState().toasts[0].undone).toBe('Commit 1234567 “Fix the thing”');
  });

  // The web view may hand the page the commit before key presses made ahead
  // of it; each way of committing waits for them and commits the whole box.
  const ways: [string, number, (user: ReturnType<typeof userEvent.setup>) => Promise<void>][] = [
    ['the Commit button', 0, (user) => user.click(screen.getByRole('button', { name: 'Commit 1 file' }))],
    ['Ctrl+Enter', 2, (user) => user.keyboard('{Control>}{Enter}{/Control}')],
    ['the menu item', 0, async () => void runMenuCommand('commit')],
  ];
  it.each(ways)('%s before the last keys reach the box commits the whole message', async (_, presses, commit) => {
    installRegistry(pageRegistry());
    const user = userEvent.setup();
    render(<CommitBox />);
    // The shell counts the key presses it handed the page, the page those it got.
    const shell = fake.shell as typeof fake.shell & { keys: number };
    shell.keys = 0;
    const count = () => (shell.keys += 1);
    window.addEventListener('keydown', count, true);
    const message = 'Add file with latin1 name';
    fake.reply('plugin:window|keys_sent', message.length + presses);
    const box = screen.getByRole('textbox', { name: 'Commit message' });
    await user.type(box, 'Add file with latin');
    await commit(user);
    await flush();
    expect(fake.callsOf('commit')).toEqual([]);
    // The keys typed before it come after it: they still go into the box.
    expect(box).toHaveFocus();
    await user.keyboard('1 name');
    window.removeEventListener('keydown', count, true);
    await vi.waitFor(() => expect(fake.callsOf('commit')).toHaveLength(1));
    expect(fake.callsOf('commit')[0].message).toBe(message);
    await flush();
    expect(getState().draft).toBe('');
  });

  it('a blocked commit is a toast, not a call', async () => {
    void submitCommit();
    await flush();
    expect(fake.callsOf('commit')).toEqual([]);
    expect(toasts()).toEqual(['Write a commit message first.']);
  });

  it('another failure is a toast and a refresh, and keeps the draft', async () => {
    set({ draft: 'Fix' });
    fake.fail('commit', { code: 'nothingToCommit', message: 'Nothing to commit.' });
    fake.clearCalls();
    void submitCommit();
    await flush();
    expect(toasts()).toEqual(["Couldn't commit. Nothing to commit."]);
    expect(fake.commands()).toContain('status');
    expect(getState().draft).toBe('Fix');
    expect(busyFlag(getState(), 'commit')).toBe(false);
  });

  it('an identity refusal opens the dialog without the backend message; "Commit anyway" forces', async () => {
    const user = userEvent.setup();
    render(<ConfirmDialog />);
    set({ draft: 'Fix' });
    fake.reply('identity_check', check());
    let n = 0;
    fake.reply('commit', () => {
      if (n++ === 0) throw { code: 'identityMismatch', message: 'This repo expects Work (ada@work.example), but git would commit as Ada.' };
      return oid;
    });
    submitCommit();
    const dialog = await screen.findByRole('dialog', { name: 'Commit with the expected identity?' });
    expect(dialog).toHaveTextContent("This repo expects Work <ada@work.example>. You're committing as Ada <ada@home.example>.");
    expect(toasts().join(' ')).not.toContain('git would commit');
    await user.click(screen.getByRole('button', { name: 'Commit anyway' }));
    await flush();
    expect(fake.callsOf('commit').map((a) => a.force)).toEqual([false, true]);
    expect(fake.callsOf('set_repo_identity')).toEqual([]);
  });

  it('"Use Work" sets the identity quietly and commits without force only after it succeeded', async () => {
    const user = userEvent.setup();
    render(<ConfirmDialog />);
    set({ draft: 'Fix', workspace: null });
    fake.reply('identity_check', check({ source: 'workspace' }));
    fake.fail('commit', { code: 'identityMismatch', message: 'x' });
    submitCommit();
    expect(await screen.findByRole('dialog')).toHaveTextContent(
      'This repo is in the current workspace, which expects Work <ada@work.example>.',
    );
    fake.fail('set_repo_identity', { code: 'invalid', message: 'That identity no longer exists.' });
    await user.click(screen.getByRole('button', { name: 'Use Work' }));
    await flush();
    expect(fake.callsOf('commit')).toHaveLength(1);
    expect(toasts()).toEqual(["Couldn't change this repo's identity. That identity no longer exists."]);

    set({ toasts: [] });
    submitCommit();
    await screen.findByRole('dialog');
    fake.reply('set_repo_identity', null);
    fake.reply('commit', oid);
    await user.click(screen.getByRole('button', { name: 'Use Work' }));
    await flush();
    expect(fake.callsOf('set_repo_identity').at(-1)).toEqual({ repo: '/r', identityId: 'w' });
    expect(fake.callsOf('commit').map((a) => a.force)).toEqual([false, false, false]);
    expect(toasts()).toEqual(['Committed 1234567: Fix']);
  });

  it('without an expected identity the refusal is an error toast', async () => {
    set({ draft: 'Fix' });
    fake.reply('identity_check', check({ expected: null }));
    fake.fail('commit', { code: 'identityMismatch', message: 'x' });
    void submitCommit();
    await flush();
    expect(toasts()).toEqual(['This repo expects another identity. Check it in Repository settings, then commit.']);
  });
});

describe('amend', () => {
  it('preloads the last message into a blank draft', async () => {
    fake.reply('commit_detail', { message: 'Old summary\n\nOld body\n' });
    await setAmend(true);
    expect(getState().draft).toBe('Old summary\n\nOld body');
  });

  it("reads git's HEAD, not the head the last refresh read (an undo not yet refreshed)", async () => {
    const messages: Record<string, string> = { HEAD: 'What HEAD is now', [getState().repo!.head.oid!]: 'The commit undone' };
    fake.reply('commit_detail', (a) => ({ message: messages[String(a.oid)] }));
    await setAmend(true);
    expect(getState().draft).toBe('What HEAD is now');
  });

  it('does not overwrite text typed while the message was read', async () => {
    fake.defer('commit_detail');
    const pending = setAmend(true);
    const d = await fake.next('commit_detail');
    set({ draft: 'Typed meanwhile' });
    d.resolve({ message: 'Old summary' });
    await pending;
    expect(getState().draft).toBe('Typed meanwhile');
    expect(getState().amend).toBe(true);
  });

  it('a failure to read it is a toast', async () => {
    fake.fail('commit_detail', { code: 'git', message: 'bad object' });
    await setAmend(true);
    expect(toasts()).toEqual(["Couldn't read the last commit's message. bad object"]);
  });

  it('an amend commit clears amend and says Amended', async () => {
    fake.reply('undo_list', () => [{ id: 'u2', label: 'Amend commit', time: Math.floor(Date.now() / 1000) }]);
    set({ draft: 'New words', amend: true });
    void submitCommit();
    await flush();
    expect(fake.callsOf('commit')).toEqual([{ repo: '/r', message: 'New words', amend: true, force: false }]);
    expect(getState().amend).toBe(false);
    expect(toasts()).toEqual(['Amended 1234567: New words']);
    expect(getState().toasts[0].undo?.id).toBe('u2');
    expect(getState().toasts[0].undone).toBe('Amend commit 1234567 “New words”');
  });
});

describe('using an identity here', () => {
  it.each([
    ['a known identity', 'w', false, ['Commits here now use Work <ada@work.example>.']],
    ['following the workspace', null, false, ['This repo follows its workspace identity again.']],
    ['quietly', 'w', true, []],
  ] as [string, string | null, boolean, string[]][])('%s', async (_, id, quiet, shown) => {
    expect(await pinIdentityHere(id, quiet)).toBe(true);
    expect(fake.callsOf('set_repo_identity')).toEqual([{ repo: '/r', identityId: id }]);
    expect(toasts()).toEqual(shown);
  });

  it('a refusal is an error toast and false', async () => {
    fake.fail('set_repo_identity', { code: 'invalid', message: 'That identity no longer exists.' });
    expect(await pinIdentityHere('gone', true)).toBe(false);
    expect(toasts()).toEqual(["Couldn't change this repo's identity. That identity no longer exists."]);
  });
});
