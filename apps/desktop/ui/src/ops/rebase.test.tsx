import { beforeEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { openRebaseSheet } from '../page/overlays';
import { openRepository } from '../page/repository';
import { getState, set, setBusy } from '../store';
import { resetHistory } from '../history/cache';
import { FakeBackend, scriptRepositories, settle } from '../test/fakeBackend';
import { RebaseSheet } from './RebaseSheet';
import { startRebase } from './operations';
import {
  dragTarget,
  isChanged,
  moveRow,
  payload,
  problemText,
  withAction,
  type PlanRow,
  type TodoAction,
  type TodoItem,
} from './rebase';
import { freshWindow } from '../windowState';

let fake: FakeBackend;
const flush = () => act(() => settle(40));
const toasts = () => getState().toasts.map((t) => t.text);
const item = (n: number, action: TodoAction = 'pick', message: string | null = null): PlanRow => ({
  action,
  oid: String(n).repeat(40).slice(0, 40),
  short: String(n).repeat(7),
  summary: `Commit ${n}`,
  message,
  original: null,
});
const plan = (...actions: TodoAction[]) => actions.map((a, i) => item(i + 1, a));
const base = 'b'.repeat(40);

beforeEach(async () => {
  freshWindow();
  resetHistory(null);
  fake = scriptRepositories(new FakeBackend().install()).reply('rebase_plan', () =>
    [1, 2, 3].map((n) => ({ ...item(n), original: undefined })),
  );
  await openRepository('/r');
  set({ toasts: [] });
});

describe('plan rules', () => {
  const squashed = "The first commit can't be squashed, because there's nothing before it to join. Move it down or pick it.";
  it.each([
    ['all picks', plan('pick', 'pick'), null],
    ['squash first', plan('squash', 'pick'), squashed],
    ['fixup first', plan('fixup', 'pick'), squashed.replace('squashed', 'fixed up')],
    ['dropped first, then squash', plan('drop', 'squash'), squashed],
    ['squash second', plan('pick', 'squash'), null],
    ['everything dropped', plan('drop', 'drop'), `Dropping every commit leaves main at bbbbbbb. Keep at least one, or reset the branch instead.`],
    ['empty plan', [], `Dropping every commit leaves main at bbbbbbb. Keep at least one, or reset the branch instead.`],
  ])('problem: %s', (_, items, text) => expect(problemText(items, 'main', base)).toBe(text));

  it('names a branch base whole', () => {
    expect(problemText([], 'main', 'origin/main')).toContain('leaves main at origin/main.');
  });

  it('moving down and back is unchanged; an action is a change', () => {
    const items = plan('pick', 'pick', 'pick');
    const planned = items.map((i) => i.oid);
    const down = moveRow(items, 0, 1);
    expect(isChanged(down, planned)).toBe(true);
    expect(isChanged(moveRow(down, 1, 0), planned)).toBe(false);
    expect(isChanged(withAction(items, 1, 'edit')!, planned)).toBe(true);
  });

  it('refuses a joining action on the first row only', () => {
    const items = plan('pick', 'pick');
    expect(withAction(items, 0, 'squash')).toBeNull();
    expect(withAction(items, 0, 'fixup')).toBeNull();
    expect(withAction(items, 1, 'squash')![1].action).toBe('squash');
  });

  // rows 40 px high, 4 px apart
  const rows = [0, 44, 88, 132].map((top) => ({ top, height: 40 }));
  it.each([
    [0, 0, 0],
    [0, 40, 0],
    [0, 45, 1],
    [0, 60, 1],
    [0, 90, 2],
    [0, 500, 3],
    [3, -30, 3],
    [3, -50, 2],
    [3, -100, 1],
    [3, -500, 0],
    [1, -40, 1],
    [1, -45, 0],
    [1, 0, 1],
  ])('drag from %i by %i lands at %i', (from, dy, target) => expect(dragTarget(rows, from, dy)).toBe(target));

  it('sends rewords with their text or the whole message, squashes with text or null', () => {
    const rows: PlanRow[] = [
      { ...item(1, 'reword', '  New words  '), original: 'Commit 1\n\nBody' },
      { ...item(2, 'reword', '  '), original: 'Commit 2\n\nKept body' },
      { ...item(3, 'reword', ''), original: null },
      item(4, 'squash', ' Joined '),
      item(5, 'squash', '   '),
      item(6, 'fixup', 'ignored'),
      item(7, 'drop'),
    ];
    expect(payload(rows).map((r: TodoItem) => [r.action, r.message])).toEqual([
      ['reword', 'New words'],
      ['reword', 'Commit 2\n\nKept body'],
      ['reword', null],
      ['squash', 'Joined'],
      ['squash', null],
      ['fixup', null],
      ['drop', null],
    ]);
    expect(Object.keys(payload(rows)[0]).sort()).toEqual(['action', 'message', 'oid', 'short', 'summary']);
  });
});

describe('rebase sheet', () => {
  async function openSheet() {
    render(<RebaseSheet />);
    act(() => openRebaseSheet(base));
    await flush();
  }
  const rowsShown = () => [...document.querySelectorAll('.todo-i')].map((r) => r.getAttribute('aria-label'));

  it('reads the plan and starts only when changed and not busy', async () => {
    const user = userEvent.setup();
    await openSheet();
    expect(screen.getByText(/3 commits on main after bbbbbbb, oldest first/)).toBeInTheDocument();
    const start = screen.getByRole('button', { name: 'Start rebase' });
    expect(start).toBeDisabled();
    const rows = document.querySelectorAll<HTMLElement>('.todo-i');
    rows[1].focus();
    await user.keyboard('d');
    expect(start).toBeEnabled();
    act(() => setBusy('op', true));
    expect(screen.getByRole('button', { name: 'Rebasing…' })).toBeDisabled();
    act(() => setBusy('op', false));
    fake.reply('rebase_interactive', { status: 'done', state: null, undo: null });
    await user.click(start);
    await flush();
    expect(fake.callsOf('rebase_interactive')[0].items).toEqual([
      { action: 'pick', oid: item(1).oid, short: '1111111', summary: 'Commit 1', message: null },
      { action: 'drop', oid: item(2).oid, short: '2222222', summary: 'Commit 2', message: null },
      { action: 'pick', oid: item(3).oid, short: '3333333', summary: 'Commit 3', message: null },
    ]);
    expect(getState().sheet).toBeNull();
    expect(toasts()).toEqual(['Rebased 2 commits on main.']);
  });

  // The notice counts the commits the rebase made, as the backend counted
  // them (four picked, squashed and fixed up into two), not the rows kept.
  it.each<[string, number | null | undefined, string]>([
    ['counted by the backend', 2, 'Rebased 2 commits on main.'],
    ['not counted', undefined, 'Rebased 4 commits on main.'],
  ])('the finished rebase, %s', async (_, commits, text) => {
    fake.reply('rebase_interactive', { status: 'done', state: null, undo: null, commits });
    const items = plan('pick', 'squash', 'pick', 'fixup').map(({ original: _o, ...i }) => i);
    expect(await act(() => startRebase(base, items))).toBe(true);
    expect(toasts()).toEqual([text]);
  });

  it('s on the first row does nothing; Alt+Down moves a row and keeps the focus', async () => {
    const user = userEvent.setup();
    await openSheet();
    const rows = document.querySelectorAll<HTMLElement>('.todo-i');
    rows[0].focus();
    await user.keyboard('s');
    expect(rowsShown()[0]).toBe('pick 1111111 Commit 1');
    await user.keyboard('{Alt>}{ArrowDown}{/Alt}');
    await act(() => new Promise((r) => requestAnimationFrame(() => r(null))));
    expect(rowsShown()).toEqual(['pick 2222222 Commit 2', 'pick 1111111 Commit 1', 'pick 3333333 Commit 3']);
    expect(document.activeElement).toHaveAttribute('aria-label', 'pick 1111111 Commit 1');
    await user.keyboard('s');
    expect(rowsShown()[1]).toBe('squash 1111111 Commit 1');
    await user.keyboard('{Alt>}{ArrowUp}{/Alt}');
    expect(document.querySelector('.todo-i')).toHaveClass('invalid');
    expect(screen.getByRole('alert')).toHaveTextContent("The first commit can't be squashed");
    expect(screen.getByRole('button', { name: 'Start rebase' })).toBeDisabled();
  });

  it('a reword is filled with the whole message of the commit', async () => {
    const user = userEvent.setup();
    fake.reply('commit_detail', (a) => ({ oid: a.oid, message: 'Commit 2\n\nThe body that must stay.\n' }));
    await openSheet();
    document.querySelectorAll<HTMLElement>('.todo-i')[1].focus();
    await user.keyboard('r');
    await flush();
    const text = screen.getByRole('textbox', { name: 'New message for 2222222' });
    expect(text).toHaveValue('Commit 2\n\nThe body that must stay.');
    fake.reply('rebase_interactive', { status: 'upToDate', state: null, undo: null });
    await user.click(screen.getByRole('button', { name: 'Start rebase' }));
    await flush();
    expect((fake.callsOf('rebase_interactive')[0].items as TodoItem[])[1].message).toBe('Commit 2\n\nThe body that must stay.');
    expect(toasts()).toEqual(['Nothing changed.']);
  });

  it('keeps the sheet and its edits when the start is refused; a plan failure replaces the list', async () => {
    const user = userEvent.setup();
    await openSheet();
    document.querySelectorAll<HTMLElement>('.todo-i')[2].focus();
    await user.keyboard('e');
    fake.fail('rebase_interactive', { code: 'invalid', message: 'The branch changed since the plan was made. Open the rebase again.' });
    await user.click(screen.getByRole('button', { name: 'Start rebase' }));
    await flush();
    expect(toasts()).toEqual(["Couldn't start the rebase. The branch changed since the plan was made. Open the rebase again."]);
    expect(getState().sheet).toBe('rebase');
    expect(rowsShown()[2]).toBe('edit 3333333 Commit 3');

    fake.fail('rebase_plan', { code: 'invalid', message: 'That range has merge commits, which interactive rebase would flatten. Pick a later starting point.' });
    act(() => openRebaseSheet('c'.repeat(40)));
    await flush();
    expect(screen.getByText(/That range has merge commits/)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Start rebase' })).toBeDisabled();
  });

  it('a drag captures the pointer and drops the row where its centre lands; a cancel moves nothing', async () => {
    await openSheet();
    const rows = [...document.querySelectorAll<HTMLElement>('.todo-i')];
    // jsdom has no layout: rows 40 px high, 4 px apart.
    rows.forEach((el, i) => {
      el.getBoundingClientRect = () => ({ top: i * 44, height: 40, bottom: i * 44 + 40, left: 0, right: 300, width: 300, x: 0, y: i * 44, toJSON: () => ({}) });
    });
    const captured: number[] = [];
    rows[0].setPointerCapture = (id: number) => void captured.push(id);
    fireEvent.pointerDown(rows[0], { button: 0, pointerId: 7, clientY: 20 });
    expect(captured).toEqual([7]);
    fireEvent.pointerMove(rows[0], { pointerId: 7, clientY: 110 });
    expect(rows[0]).toHaveClass('lift');
    expect(rows[1].style.transform).toBe('translateY(-44px)');
    fireEvent.pointerUp(rows[0], { pointerId: 7, clientY: 110 });
    expect(rowsShown()).toEqual(['pick 2222222 Commit 2', 'pick 3333333 Commit 3', 'pick 1111111 Commit 1']);
    expect(screen.getByRole('button', { name: 'Start rebase' })).toBeEnabled();

    const moved = [...document.querySelectorAll<HTMLElement>('.todo-i')];
    fireEvent.pointerDown(moved[2], { button: 0, pointerId: 8, clientY: 100 });
    fireEvent.pointerMove(moved[2], { pointerId: 8, clientY: 0 });
    fireEvent.pointerCancel(moved[2], { pointerId: 8 });
    expect(rowsShown()[2]).toBe('pick 1111111 Commit 1');
    // A press on the action menu is no drag.
    fireEvent.pointerDown(screen.getByRole('combobox', { name: 'Action for 2222222' }), { button: 0, pointerId: 9, clientY: 10 });
    expect(document.querySelector('.lift')).toBeNull();
  });
});
