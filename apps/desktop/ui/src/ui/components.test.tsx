import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { ToastStack } from './ToastStack';
import { undoEntry } from '../page/undo';
import { ContextMenu, placeMenu } from './ContextMenu';
import { SheetFrame } from './SheetFrame';
import { ConfirmDialog } from './ConfirmDialog';
import { dismissToast, showError, showToast } from './toasts';
import { menuAnchor, openMenu } from './menu';
import { getState, set, type MenuItem } from '../store';
import { askConfirm } from './confirm';
import { openRepository } from '../page/repository';
import { installKeyboard } from '../commands/menu';
import { FakeBackend, scriptRepositories, settle } from '../test/fakeBackend';
import { freshWindow } from '../windowState';

let fake: FakeBackend;
beforeEach(() => {
  freshWindow();
  fake = scriptRepositories(new FakeBackend().install());
});
afterEach(() => {
  vi.useRealTimers();
});

describe('toasts', () => {
  // A failure's message is our sentence, then git's lines: they are drawn one
  // a line (indents kept) under the sentence, and the notice's text stays whole.
  it.each<[string, string, string, string[]]>([
    ['one line', 'Fetched. Nothing new.', 'Fetched. Nothing new.', []],
    [
      'a rejected push',
      "Couldn't push. The remote has commits you don't have. Pull first, or rebase onto the remote branch, then push again.\nTo ../remote.git\n ! [rejected]        main -> main (fetch first)\nerror: failed to push some refs to '../remote.git'",
      "Couldn't push. The remote has commits you don't have. Pull first, or rebase onto the remote branch, then push again.",
      ['To ../remote.git', ' ! [rejected]        main -> main (fetch first)', "error: failed to push some refs to '../remote.git'"],
    ],
  ])('draws %s', (_, text, lead, lines) => {
    const { container } = render(<ToastStack onUndo={undoEntry} />);
    act(() => void showToast('error', text));
    const t = container.querySelector('.toast-t')!;
    expect(t.firstChild?.textContent).toBe(lead);
    expect([...t.querySelectorAll('.toast-line')].map((e) => e.textContent)).toEqual(lines);
    expect(t.textContent).toBe(text);
  });
  it('keeps four, drops the oldest first, and times each by its kind from when it is drawn', () => {
    vi.useFakeTimers();
    render(<ToastStack onUndo={undoEntry} />);
    const undo = { id: 'u', label: 'Commit', time: 1 };
    act(() => {
      showToast('info', 'one');
      showToast('error', 'two');
      showToast('info', 'three', undo);
      showToast('info', 'four');
      showToast('info', 'five');
    });
    const texts = () => getState().toasts.map((t) => t.text);
    expect(texts()).toEqual(['two', 'three', 'four', 'five']);
    act(() => void vi.advanceTimersToNextFrame());
    act(() => void vi.advanceTimersByTime(4499));
    expect(texts()).toEqual(['two', 'three', 'four', 'five']);
    act(() => void vi.advanceTimersByTime(1));
    expect(texts()).toEqual(['two', 'three']);
    act(() => void vi.advanceTimersByTime(9000 - 4500));
    expect(texts()).toEqual(['two']);
    act(() => void vi.advanceTimersByTime(12000 - 9000));
    expect(texts()).toEqual([]);
  });

  it('counts a notice’s time from the frame that draws it', () => {
    vi.useFakeTimers();
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((f) => frames.push(f));
    render(<ToastStack onUndo={undoEntry} />);
    act(() => void showToast('info', 'Committed.', { id: 'u', label: 'Commit', time: 1 }));
    act(() => void vi.advanceTimersByTime(20_000));
    expect(getState().toasts).toHaveLength(1);
    act(() => frames.forEach((f) => f(0)));
    act(() => void vi.advanceTimersByTime(8999));
    expect(getState().toasts).toHaveLength(1);
    act(() => void vi.advanceTimersByTime(1));
    expect(getState().toasts).toEqual([]);
  });

  it('dismissing one early leaves the others’ timers alone', () => {
    vi.useFakeTimers();
    render(<ToastStack onUndo={undoEntry} />);
    let a = 0;
    act(() => void (a = showToast('info', 'a')));
    act(() => void vi.advanceTimersToNextFrame());
    act(() => void vi.advanceTimersByTime(2000));
    act(() => void showToast('info', 'b'));
    act(() => void vi.advanceTimersToNextFrame());
    act(() => dismissToast(a));
    act(() => void vi.advanceTimersByTime(4499));
    expect(getState().toasts.map((t) => t.text)).toEqual(['b']);
    act(() => void vi.advanceTimersByTime(1));
    expect(getState().toasts).toEqual([]);
  });

  // The pointer or the focus on a notice holds its time; leaving gives back
  // what was left (two seconds at least).
  const holds: [string, (el: HTMLElement) => void, (el: HTMLElement) => void][] = [
    ['the pointer', (el) => fireEvent.pointerEnter(el), (el) => fireEvent.pointerLeave(el)],
    ['the focus', (el) => act(() => el.querySelector('button')!.focus()), (el) => act(() => el.querySelector('button')!.blur())],
  ];
  it.each(holds)('%s on a notice holds its time until it leaves', (_, enter, leave) => {
    vi.useFakeTimers();
    render(<ToastStack onUndo={undoEntry} />);
    act(() => void showToast('info', 'Popped the stash.', { id: 'u', label: 'Pop stash', time: 1 }));
    act(() => void vi.advanceTimersToNextFrame());
    act(() => void vi.advanceTimersByTime(3000));
    const el = screen.getByRole('status');
    enter(el);
    act(() => void vi.advanceTimersByTime(60_000));
    expect(getState().toasts).toHaveLength(1);
    // More notices while it is held don't push it out.
    act(() => ['a', 'b', 'c', 'd'].forEach((t) => showToast('info', t)));
    expect(getState().toasts.map((t) => t.text)).toEqual(['Popped the stash.', 'b', 'c', 'd']);
    leave(el);
    act(() => void vi.advanceTimersByTime(5999));
    expect(getState().toasts.map((t) => t.text)).toContain('Popped the stash.');
    act(() => void vi.advanceTimersByTime(1));
    expect(getState().toasts.map((t) => t.text)).not.toContain('Popped the stash.');
  });

  it('a notice held to its last moment stays two seconds once let go', () => {
    vi.useFakeTimers();
    render(<ToastStack onUndo={undoEntry} />);
    act(() => void showToast('info', 'Fetched.'));
    act(() => void vi.advanceTimersToNextFrame());
    act(() => void vi.advanceTimersByTime(4400));
    fireEvent.pointerEnter(screen.getByRole('status'));
    fireEvent.pointerLeave(screen.getByRole('status'));
    act(() => void vi.advanceTimersByTime(1999));
    expect(getState().toasts).toHaveLength(1);
    act(() => void vi.advanceTimersByTime(1));
    expect(getState().toasts).toEqual([]);
  });

  it('shows error and info toasts as alert and status in a polite region', async () => {
    render(<ToastStack onUndo={undoEntry} />);
    act(() => {
      showError('Couldn’t push.', { code: 'pushRejected', message: 'Updates were rejected.' });
      showError('Couldn’t fetch.', { code: 'git', message: '   ' });
      showToast('info', 'Fetched.');
    });
    expect(screen.getByRole('region', { name: 'Notifications' })).toHaveAttribute('aria-live', 'polite');
    expect(screen.getAllByRole('alert').map((e) => e.textContent)).toEqual([
      'Couldn’t push. Updates were rejected.',
      'Couldn’t fetch.',
    ]);
    expect(screen.getByRole('status')).toHaveTextContent('Fetched.');
    await userEvent.click(screen.getAllByRole('button', { name: 'Dismiss' })[2]);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('Undo dismisses the toast, undoes its entry and names what it undid', async () => {
    await openRepository('/a');
    render(<ToastStack onUndo={undoEntry} />);
    act(() => {
      showToast('info', 'Committed 1a2b3c4: Add new.txt', { id: 'u7', label: 'Commit', time: 1 }, { undone: 'Commit 1a2b3c4 “Add new.txt”' });
      showToast('info', 'Popped the stash.', { id: 'u8', label: 'Pop stash', time: 1 });
    });
    const [commit, pop] = screen.getAllByRole('button', { name: 'Undo' });
    await userEvent.click(commit);
    await act(() => settle());
    await userEvent.click(pop);
    await act(() => settle());
    expect(fake.callsOf('undo')).toEqual([
      { repo: '/a', id: 'u7' },
      { repo: '/a', id: 'u8' },
    ]);
    expect(getState().toasts.map((t) => t.text)).toEqual(['Undone: Commit 1a2b3c4 “Add new.txt”.', 'Undone: Pop stash.']);
  });

  // A press just before the notice was drawn lands on what was there; let go
  // on Undo it still undoes, once. A drag from elsewhere onto it does not.
  const presses: [string, number, string[]][] = [
    ['a press where Undo is drawn', 30, ['u7']],
    ['a drag from elsewhere', 300, []],
  ];
  it.each(presses)('%s that ends on Undo', async (_, x, undone) => {
    await openRepository('/a');
    render(<ToastStack onUndo={undoEntry} />);
    act(() => void showToast('info', 'Committed.', { id: 'u7', label: 'Commit', time: 1 }));
    const undo = screen.getByRole('button', { name: 'Undo' });
    vi.spyOn(undo, 'getBoundingClientRect').mockReturnValue(DOMRect.fromRect({ x: 20, y: 500, width: 40, height: 20 }));
    fireEvent.pointerDown(document.body, { clientX: x, clientY: 510, button: 0 });
    fireEvent.pointerUp(undo, { clientX: 30, clientY: 510, button: 0 });
    fireEvent.click(document.body);
    await act(() => settle());
    expect(fake.callsOf('undo').map((c) => c.id)).toEqual(undone);
  });

  it('shows backend text as text', () => {
    render(<ToastStack onUndo={undoEntry} />);
    act(() => void showError("Couldn't open x.", { code: 'git', message: '<img src=x onerror=alert(1)>' }));
    expect(document.querySelector('.toasts img')).toBeNull();
    expect(screen.getByRole('alert')).toHaveTextContent('<img src=x onerror=alert(1)>');
  });
});

describe('context menu', () => {
  it.each([
    ['fits where asked', [100, 100], [100, 100]],
    ['moved left 6 px from the right edge', [790, 100], [800 - 220 - 6, 100]],
    ['opens upwards near the bottom', [100, 550], [100, 550 - 120]],
    ['never above the top', [100, 100, 700], [100, 6]],
    ['never left of the margin', [-40, 10], [6, 10]],
  ])('%s', (_, [x, y, h = 120], [left, top]) => {
    expect(placeMenu(x, y, 220, h, 800, 600)).toEqual({ left, top });
  });

  const ran: string[] = [];
  const items = (): MenuItem[] => [
    { kind: 'label', label: 'Branch' },
    { label: 'Check out', run: () => ran.push('checkout'), hint: 'Ctrl+O' },
    { label: 'Merge', run: () => ran.push('merge'), disabled: true },
    { kind: 'sep' },
    { label: 'Delete', run: () => ran.push('delete'), danger: true },
  ];

  function Host() {
    return (
      <>
        <button type="button" onClick={(e) => menuAnchor(e, items(), 'Branch actions')}>
          More
        </button>
        <ContextMenu />
      </>
    );
  }

  beforeEach(() => {
    ran.length = 0;
  });

  it('moves over enabled actions only, wraps, and runs with Enter after closing', async () => {
    const user = userEvent.setup();
    render(<Host />);
    act(() => openMenu(10, 10, items(), 'Branch actions'));
    const menu = screen.getByRole('menu', { name: 'Branch actions' });
    expect(menu).toHaveFocus();
    const on = () => document.querySelector('.menu-i.on')?.textContent;
    expect(on()).toContain('Check out');
    await user.keyboard('{ArrowDown}');
    expect(on()).toContain('Delete');
    await user.keyboard('{ArrowDown}');
    expect(on()).toContain('Check out');
    await user.keyboard('{ArrowUp}');
    expect(on()).toContain('Delete');
    await user.keyboard('{Enter}');
    expect(ran).toEqual(['delete']);
    expect(getState().menu).toBeNull();
  });

  it.each(['{Escape}', '{Tab}'])('%s closes it and gives focus back', async (key) => {
    const user = userEvent.setup();
    render(<Host />);
    const button = screen.getByRole('button', { name: 'More' });
    button.focus();
    await user.keyboard('{Enter}');
    expect(screen.getByRole('menu')).toHaveFocus();
    await user.keyboard(key);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(button).toHaveFocus();
  });

  it('opens under a button when the keyboard pressed it', async () => {
    const user = userEvent.setup();
    render(<Host />);
    const button = screen.getByRole('button', { name: 'More' });
    vi.spyOn(button, 'getBoundingClientRect').mockReturnValue(new DOMRect(40, 20, 60, 24));
    button.focus();
    await user.keyboard('{Enter}');
    expect(getState().menu).toMatchObject({ x: 40, y: 48 });
  });

  it('with every action disabled highlights nothing and Enter does nothing', async () => {
    const user = userEvent.setup();
    render(<ContextMenu />);
    act(() => openMenu(0, 0, [{ label: 'Merge', run: () => ran.push('m'), disabled: true }], 'm'));
    expect(document.querySelector('.menu-i.on')).toBeNull();
    await user.keyboard('{ArrowDown}{Enter}');
    expect(ran).toEqual([]);
    expect(getState().menu).not.toBeNull();
  });

  it('a press outside, blur or resize closes it; a click runs an action', async () => {
    const user = userEvent.setup();
    render(
      <>
        <p>outside</p>
        <ContextMenu />
      </>,
    );
    for (const close of [
      () => user.click(screen.getByText('outside')),
      () => act(() => void window.dispatchEvent(new Event('blur'))),
      () => act(() => void window.dispatchEvent(new Event('resize'))),
    ]) {
      act(() => openMenu(0, 0, items(), 'm'));
      await close();
      expect(getState().menu).toBeNull();
    }
    act(() => openMenu(0, 0, items(), 'm'));
    await user.click(screen.getByText('Merge'));
    expect(ran).toEqual([]);
    await user.click(screen.getByText('Check out'));
    expect(ran).toEqual(['checkout']);
  });
});

describe('sheet frame', () => {
  function Page() {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button type="button" onClick={() => setOpen(true)}>
          Open sheet
        </button>
        {open ? (
          <SheetFrame label="New branch" onClose={() => setOpen(false)}>
            <input aria-label="Name" />
            <button type="button" disabled>
              Off
            </button>
            <button type="button" data-autofocus="">
              Create
            </button>
            <button type="button" onClick={() => setOpen(false)}>
              Cancel
            </button>
          </SheetFrame>
        ) : null}
      </>
    );
  }

  it('takes focus, keeps Tab inside, and gives focus back on close', async () => {
    const user = userEvent.setup();
    render(<Page />);
    const opener = screen.getByRole('button', { name: 'Open sheet' });
    await user.click(opener);
    expect(screen.getByRole('dialog', { name: 'New branch' })).toHaveAttribute('aria-modal', 'true');
    expect(screen.getByRole('button', { name: 'Create' })).toHaveFocus();
    await user.tab();
    expect(screen.getByRole('button', { name: 'Cancel' })).toHaveFocus();
    await user.tab();
    expect(screen.getByRole('textbox', { name: 'Name' })).toHaveFocus();
    await user.tab({ shift: true });
    expect(screen.getByRole('button', { name: 'Cancel' })).toHaveFocus();
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(opener).toHaveFocus();
  });

  it('closes on a press on the scrim, not inside the box', async () => {
    const user = userEvent.setup();
    render(<Page />);
    await user.click(screen.getByRole('button', { name: 'Open sheet' }));
    await user.click(screen.getByRole('textbox', { name: 'Name' }));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    await user.click(document.querySelector('.scrim')!);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('confirmation', () => {
  it('focuses the primary answer, answers with Enter, and leaves the sheet beneath open', async () => {
    const user = userEvent.setup();
    await openRepository('/a');
    set({ sheet: 'newWorktree' });
    const ran: string[] = [];
    render(<ConfirmDialog />);
    act(() =>
      askConfirm({
        title: 'Remove worktree?',
        body: 'Its folder and changes go away.',
        answers: [
          { label: 'Cancel', run: () => {} },
          { label: 'Remove', run: () => ran.push('remove'), primary: true, danger: true },
        ],
      }),
    );
    const remove = screen.getByRole('button', { name: 'Remove' });
    expect(remove).toHaveFocus();
    expect(remove).toHaveClass('danger');
    expect(screen.getByRole('dialog', { name: 'Remove worktree?' }).parentElement).toHaveClass('scrim', 'top');
    await user.keyboard('{Enter}');
    expect(ran).toEqual(['remove']);
    expect(getState().ask).toBeNull();
    expect(getState().sheet).toBe('newWorktree');
  });

  it('Ctrl+Tab from either end of the question still switches tabs and drops the question', async () => {
    const user = userEvent.setup();
    const off = installKeyboard();
    try {
      await openRepository('/a');
      await openRepository('/b');
      render(<ConfirmDialog />);
      for (const [answer, back] of [
        ['Abort', false],
        ['Keep going', true],
      ] as const) {
        act(() =>
          askConfirm({
            title: 'Abort the merge?',
            body: '',
            answers: [
              { label: 'Keep going', run: () => {} },
              { label: 'Abort', run: () => {}, primary: true, danger: true },
            ],
          }),
        );
        const from = getState().repo?.path;
        screen.getByRole('button', { name: answer }).focus();
        await user.keyboard(back ? '{Control>}{Shift>}{Tab}{/Shift}{/Control}' : '{Control>}{Tab}{/Control}');
        await settle(30);
        expect(getState().repo?.path).not.toBe(from);
        expect(getState().ask).toBeNull();
        expect(screen.queryByRole('dialog')).toBeNull();
      }
    } finally {
      off();
    }
  });

  it('a press on its scrim only clears the question', async () => {
    const user = userEvent.setup();
    set({ sheet: 'newWorktree' });
    render(<ConfirmDialog />);
    act(() => askConfirm({ title: 'Abort?', body: '', answers: [{ label: 'Keep going', run: () => {} }] }));
    expect(getState().menu).toBeNull();
    await user.click(document.querySelector('.scrim.top')!);
    expect(getState().ask).toBeNull();
    expect(getState().sheet).toBe('newWorktree');
  });
});
