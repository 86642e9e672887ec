import { beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { openRepository } from '../page/repository';
import { refresh } from '../page/refresh';
import { busyFlag, getState, set, setBusy } from '../store';
import { resetHistory } from '../history/cache';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { FakeBackend, repoInfo, scriptRepositories, settle } from '../test/fakeBackend';
import type { OpOutcome, OpState, UndoEntry, Worktree } from '../types';
import { Sidebar } from '../sidebar/Sidebar';
import { mainWt } from '../worktrees/testkit';
import { opState } from '../test/opState';
import { bannerLine, bannerTitle, outcomeNotice } from './texts';
import {
  askAbort,
  cherryPickOnto,
  continueOperation,
  mergeInto,
  revertCommit,
  rebaseCurrentOnto,
  settleOutcome,
  skipStep,
} from './operations';
import { OperationBanner } from './OperationBanner';
import { ContinueSheet } from './ContinueSheet';
import { freshWindow } from '../windowState';

let fake: FakeBackend;
const toasts = () => getState().toasts.map((t) => t.text);

const state = opState;
const undo: UndoEntry = { id: 'u1', label: 'Merge topic', time: 1 };

beforeEach(async () => {
  freshWindow();
  resetHistory(null);
  fake = scriptRepositories(new FakeBackend().install());
  await openRepository('/r');
  set({ toasts: [] });
});

describe('settling an outcome', () => {
  const cases: [string, OpOutcome, OpState | null, string | null, boolean, boolean][] = [
    // name, outcome, stored op, toast, undo offered, stops (Changes tab)
    ['done with undo', { status: 'done', state: null, undo }, null, 'Done.', true, false],
    ['done without undo', { status: 'done', state: null, undo: null }, null, 'Done.', false, false],
    ['up to date', { status: 'upToDate', state: null, undo }, null, 'Current.', false, false],
    [
      'stopped at edit',
      { status: 'stopped', state: state({ kind: 'rebase', reason: 'edit', theirs: 'abc1234 Fix' }), undo: null },
      null,
      'Stopped to edit abc1234 Fix. Change what you need, then continue.',
      false,
      true,
    ],
    [
      'stopped with 1 conflict',
      { status: 'stopped', state: state({ kind: 'cherryPick', conflicts: ['a'] }), undo: null },
      null,
      'The cherry-pick stopped: 1 file has conflicts. Resolve them, then continue.',
      false,
      true,
    ],
    [
      'stopped with 3 conflicts',
      { status: 'stopped', state: state({ conflicts: ['a', 'b', 'c'] }), undo: null },
      null,
      'The merge stopped: 3 files have conflicts. Resolve them, then continue.',
      false,
      true,
    ],
    [
      'stopped without state takes the stored one',
      { status: 'stopped', state: null, undo: null },
      state({ kind: 'revert', conflicts: ['x', 'y'] }),
      'The revert stopped: 2 files have conflicts. Resolve them, then continue.',
      false,
      true,
    ],
    ['stopped without any state', { status: 'stopped', state: null, undo: null }, null, null, false, true],
  ];

  it.each(cases)('%s', async (_, outcome, stored, text, withUndo, stops) => {
    const notice = outcomeNotice(outcome, 'Done.', 'Current.', stored);
    expect([notice.text, notice.undo !== null, notice.stop]).toEqual([text, withUndo, stops]);

    fake.reply('op_state', stored);
    set({ tab: 'history' });
    await settleOutcome(outcome, 'Done.', 'Current.');
    expect(toasts()).toEqual(text === null ? [] : [text]);
    expect(getState().toasts[0]?.undo).toEqual(withUndo ? undo : undefined);
    expect(getState().tab).toBe(stops ? 'changes' : 'history');
    if (stops) expect(getState().op).toEqual(outcome.state ?? stored);
  });

  it('refreshes before it reports', async () => {
    fake.clearCalls();
    await settleOutcome({ status: 'done', state: null, undo: null }, 'Done.', 'Current.');
    expect(fake.commands()).toContain('status');
  });
});

describe('starters', () => {
  const done: OpOutcome = { status: 'done', state: null, undo: null };
  const current: OpOutcome = { status: 'upToDate', state: null, undo: null };
  const oid = 'c0ffee1234567890c0ffee1234567890c0ffee12';
  const cases: [string, () => Promise<void>, string, Record<string, unknown>, string, string, string][] = [
    ['merge', () => mergeInto('topic'), 'merge', { repo: '/r', rev: 'topic', noFf: false }, 'Merged topic into main.', 'main already has everything in topic.', "Couldn't merge topic."],
    ['rebase', () => rebaseCurrentOnto('origin/main', 'origin/main'), 'rebase_onto', { repo: '/r', onto: 'origin/main' }, 'Rebased main onto origin/main.', 'main is already based on origin/main.', "Couldn't rebase onto origin/main."],
    ['cherry-pick', () => cherryPickOnto(oid), 'cherry_pick', { repo: '/r', oid }, 'Cherry-picked c0ffee1 onto main.', 'main already has c0ffee1.', "Couldn't cherry-pick c0ffee1."],
    ['revert', () => revertCommit(oid), 'revert', { repo: '/r', oid }, 'Reverted c0ffee1.', 'There was nothing to revert in c0ffee1.', "Couldn't revert c0ffee1."],
  ];
  it.each(cases)('%s: command, done, up to date and failure texts', async (_, start, cmd, args, doneText, upText, failText) => {
    fake.reply(cmd, done);
    await start();
    expect(fake.callsOf(cmd)).toEqual([args]);
    fake.reply(cmd, current);
    await start();
    fake.fail(cmd, { code: 'git', message: 'Finish or abort a merge first.' });
    await start();
    expect(toasts()).toEqual([doneText, upText, `${failText} Finish or abort a merge first.`]);
    expect(busyFlag(getState(), 'op')).toBe(false);
  });

  it('names the branch as it was when the action started', async () => {
    fake.reply('merge', { status: 'done', state: null, undo: null });
    fake.reply('repo_info', { ...repoInfo('/r'), head: { ...repoInfo('/r').head, branch: 'other' } });
    await mergeInto('topic');
    expect(toasts()).toEqual(['Merged topic into main.']);
  });
});

describe('continue, skip and abort', () => {
  it('continue with conflicts left sends nothing and shows the Changes tab', async () => {
    set({ op: state({ conflicts: ['a', 'b'] }), tab: 'history' });
    fake.clearCalls();
    continueOperation();
    await settle();
    expect(fake.callsOf('op_continue')).toEqual([]);
    expect(toasts()).toEqual(['Resolve 2 conflicted files first, then continue.']);
    expect(getState().tab).toBe('changes');
  });

  it('a step without a message continues at once', async () => {
    set({ op: state({ kind: 'rebase', message: null }) });
    fake.reply('op_continue', { status: 'done', state: null, undo: null });
    continueOperation();
    await settle(40);
    expect(fake.callsOf('op_continue')).toEqual([{ repo: '/r', message: null }]);
    expect(toasts()).toEqual(['Finished the rebase.']);
  });

  it('a merge with a message opens the sheet prefilled and sends the text as typed', async () => {
    const user = userEvent.setup();
    fake.reply('op_state', state({ message: 'Merge branch topic' }));
    set({ op: state({ message: 'Merge branch topic' }) });
    render(<ContinueSheet />);
    act(() => continueOperation());
    const box = await screen.findByRole('textbox', { name: 'Commit message' });
    expect(box).toHaveValue('Merge branch topic');
    expect(screen.getByText('This message goes on the merge commit.')).toBeInTheDocument();
    act(() => setBusy('op', true));
    expect(screen.getByRole('button', { name: /Continue merge/ })).toBeDisabled();
    act(() => setBusy('op', false));
    await user.clear(box);
    expect(screen.getByRole('button', { name: /Continue merge/ })).toBeDisabled();
    fake.reply('op_continue', { status: 'done', state: null, undo: null });
    await user.type(box, '  Join topic ');
    await user.keyboard('{Control>}{Enter}{/Control}');
    await act(() => settle(40));
    expect(fake.callsOf('op_continue')).toEqual([{ repo: '/r', message: '  Join topic ' }]);
    expect(getState().sheet).toBeNull();
  });

  it('skip names what it left out', async () => {
    set({ op: state({ kind: 'rebase', theirs: 'abc1234 Old' }) });
    fake.reply('op_skip', { status: 'upToDate', state: null, undo: null });
    await skipStep();
    expect(toasts()).toEqual(['Skipped abc1234 Old.']);
  });

  it('abort asks first; "Keep going" sends nothing, the other aborts', async () => {
    const user = userEvent.setup();
    set({ op: state({ kind: 'cherryPick' }) });
    render(<ConfirmDialog />);
    act(() => askAbort());
    expect(await screen.findByRole('dialog', { name: 'Abort the cherry-pick?' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Keep going' }));
    expect(fake.callsOf('op_abort')).toEqual([]);
    act(() => askAbort());
    await user.click(await screen.findByRole('button', { name: 'Abort cherry-pick' }));
    await act(() => settle(40));
    expect(fake.callsOf('op_abort')).toEqual([{ repo: '/r' }]);
    expect(toasts()).toEqual(['Aborted the cherry-pick. Everything is as it was.']);
  });
});

describe('banner', () => {
  const titles: [Partial<OpState>, string][] = [
    [{ kind: 'merge' }, 'Merging topic into main'],
    [{ kind: 'rebase', step: 2, total: 5, ours: 'origin/main', theirs: 'abc1234 Fix' }, 'Rebasing onto origin/main, step 2 of 5: abc1234 Fix'],
    [{ kind: 'rebase', step: null, total: 5, ours: 'the new base', theirs: 'x' }, 'Rebasing onto the new base: x'],
    [{ kind: 'cherryPick', theirs: 'abc1234 Fix' }, 'Cherry-picking abc1234 Fix onto main'],
    [{ kind: 'revert', theirs: 'abc1234 Fix' }, 'Reverting abc1234 Fix on main'],
  ];
  it.each(titles)('title of %j', (over, title) => expect(bannerTitle(state(over))).toBe(title));

  it.each([
    [{ reason: 'edit' as const, conflicts: ['a'] }, false, 'Stopped so you can edit this commit. Change it, then continue.'],
    [{ conflicts: ['a'] }, true, '1 file still has conflicts.'],
    [{ conflicts: ['a', 'b'] }, true, '2 files still have conflicts.'],
    [{ conflicts: [] }, true, 'Every conflict is resolved.'],
    [{ conflicts: [], reason: 'other' as const }, false, 'Ready to continue.'],
  ])('second line of %j', (over, listed, line) => expect(bannerLine(state(over), listed)).toBe(line));

  it('shows a continue under way, and the paused badge leaves with the finished rebase', async () => {
    const here = (op: Worktree['op']): Worktree => mainWt({ oid: 'a'.repeat(40), upstream: null, op });
    let finished = false;
    // The cheap listing never fills `op`; the detailed one after the rebase
    // is still running (many worktrees) when the status has come back.
    fake
      .reply('op_state', () => (finished ? null : state({ kind: 'rebase', reason: 'other' })))
      .reply('worktrees', (a) =>
        a.detail === false ? [here(null)] : finished ? new Promise(() => {}) : [here('rebase')],
      )
      .defer('op_continue');
    await act(() => refresh());
    await act(() => settle(20));
    render(
      <>
        <OperationBanner />
        <Sidebar />
      </>,
    );
    expect(screen.getByText('Rebase paused')).toBeInTheDocument();
    expect(screen.getByText('Ready to continue.')).toBeInTheDocument();

    await userEvent.click(screen.getByRole('button', { name: 'Continue rebase' }));
    expect(screen.getByText('Working on the rebase…')).toBeInTheDocument();
    expect(screen.queryByText('Ready to continue.')).toBeNull();
    for (const name of ['Abort', 'Skip', 'Working…'])
      expect(screen.getByRole('button', { name })).toBeDisabled();

    finished = true;
    const call = await fake.next('op_continue');
    await act(async () => {
      call.resolve({ status: 'done', state: null, undo: null });
      await settle(40);
    });
    expect(screen.queryByRole('region', { name: 'rebase in progress' })).toBeNull();
    expect(screen.queryByText('Rebase paused')).toBeNull();
    expect(toasts()).toEqual(['Finished the rebase.']);
  });

  it('offers nothing while git still runs a step, then shows what git left', async () => {
    let running = true;
    fake.reply('op_state', () => state({ kind: 'rebase', reason: 'other', running }));
    await act(() => refresh());
    render(<OperationBanner />);
    expect(
      screen.getByText('git is still running a step of the rebase. This updates when it ends.'),
    ).toBeInTheDocument();
    expect(screen.queryAllByRole('button')).toEqual([]);
    // The keyboard's and the palette's ways in do nothing either.
    continueOperation();
    await skipStep();
    askAbort();
    await act(() => settle(20));
    expect(fake.callsOf('op_continue')).toEqual([]);
    expect(fake.callsOf('op_skip')).toEqual([]);
    expect(getState().ask).toBeNull();

    running = false;
    await act(() => refresh());
    expect(screen.getByText('Ready to continue.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Continue rebase' })).toBeEnabled();
  });

  it.each([
    ['merge', false],
    ['rebase', true],
    ['cherryPick', true],
    ['revert', false],
  ] as const)('%s offers Skip: %s', (kind, skip) => {
    set({ op: state({ kind }) });
    render(<OperationBanner />);
    expect(screen.queryByRole('button', { name: 'Skip' }) !== null).toBe(skip);
  });

  it('disables Continue while conflicts remain and everything while busy', () => {
    set({ op: state({ kind: 'rebase', conflicts: ['a'] }) });
    const { container, rerender } = render(<OperationBanner />);
    expect(container.querySelector('.op-banner')).toHaveClass('conflict');
    const cont = screen.getByRole('button', { name: 'Continue rebase' });
    expect(cont).toBeDisabled();
    expect(cont).toHaveAttribute('title', 'Resolve every conflicted file first');
    act(() => {
      set({ op: state({ kind: 'rebase' }) });
      setBusy('op', true);
    });
    rerender(<OperationBanner />);
    expect(screen.getByRole('button', { name: 'Working…' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Abort' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Skip' })).toBeDisabled();
    expect(screen.queryByRole('button', { name: 'Show conflicts' })).toBeNull();
  });
});
