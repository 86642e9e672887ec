import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { openRepository } from '../page/repository';
import { getState, set } from '../store';
import { resetHistory } from '../history/cache';
import { FakeBackend, scriptRepositories, settle } from '../test/fakeBackend';
import { Sidebar } from '../sidebar/Sidebar';
import { PathText } from '../diff/badges';
import type { Tag } from '../types';
import { ContextMenu } from './ContextMenu';
import { ToastStack } from './ToastStack';
import { MiddleText } from './MiddleText';
import { Visible } from './Visible';
import { installTooltips, TIP_DELAY_MS } from './tooltip';
import { visibleText } from './visible';
import { freshWindow } from '../windowState';

describe('escaping table', () => {
  it.each([
    ['a line separator', 'v1\u2028main', 'v1\\u2028main'],
    ['a paragraph separator', 'a\u2029b', 'a\\u2029b'],
    ['a C1 control (next line)', 'v2\u0085evil', 'v2\\u0085evil'],
    ['C0 controls, tab and newline among them', 'a\u0000b\tc\nd\u001be\u007f', 'a\\u0000b\\u0009c\\u000Ad\\u001Be\\u007F'],
    ['bidi overrides, isolates and marks', '\u202Eexe.txt\u202C\u2066x\u2069\u200E\u200F\u061C', '\\u202Eexe.txt\\u202C\\u2066x\\u2069\\u200E\\u200F\\u061C'],
    ['zero-width characters', 'ma\u200Bin\u200C\u200D\u2060\uFEFF', 'ma\\u200Bin\\u200C\\u200D\\u2060\\uFEFF'],
    ['a soft hyphen', 'fea\u00ADture', 'fea\\u00ADture'],
    ['letters of other scripts, accents, emoji and spaces stay', 'café עברית 日本 👍 a\u0301 x\u00A0y', 'café עברית 日本 👍 a\u0301 x\u00A0y'],
    ['a backslash stays as typed', 'a\\u2028b', 'a\\u2028b'],
    ['empty', '', ''],
  ])('%s', (_, name, shown) => {
    expect(visibleText(name)).toBe(shown);
  });

  it('keeps the characters asked for', () => {
    expect(visibleText('one\ntwo\u2028', '\n')).toBe('one\ntwo\\u2028');
  });

  it('marks each escape, and leaves a plain name a plain text', () => {
    const { container } = render(
      <p>
        <Visible text={'v1\u2028main\u200B'} />|<Visible text="plain" />
      </p>,
    );
    expect(container.textContent).toBe('v1\\u2028main\\u200B|plain');
    expect([...container.querySelectorAll('.esc')].map((e) => e.textContent)).toEqual(['\\u2028', '\\u200B']);
  });
});

describe('names drawn with their hidden characters', () => {
  let fake: FakeBackend;
  const OID = 'abcdef1234567890abcdef1234567890abcdef12';
  const tag = (name: string): Tag => ({ name, oid: OID, annotated: false, message: null, tagger: null, time: null });

  beforeEach(() => {
    freshWindow();
    resetHistory(null);
    fake = scriptRepositories(new FakeBackend().install());
  });

  it('sidebar rows, their menu and the call to git: shown escaped, sent as they are', async () => {
    const names = ['v1\u2028main', 'v2\u0085evil'];
    fake.reply('tags', names.map(tag)).reply('delete_tag', null);
    await openRepository('/r');
    act(() => set({ tags: names.map(tag) }));
    render(
      <>
        <Sidebar />
        <ContextMenu />
      </>,
    );
    const row = screen.getByRole('button', { name: 'v1\\u2028main' });
    expect(row.querySelector('.esc')!.textContent).toBe('\\u2028');
    expect(screen.getByRole('button', { name: 'v2\\u0085evil' })).toBeInTheDocument();
    fireEvent.contextMenu(row);
    const del = screen.getByRole('menuitem', { name: 'Delete v1\\u2028main' });
    expect(del.querySelector('.esc')!.textContent).toBe('\\u2028');
    await userEvent.click(del);
    await act(() => settle(5));
    expect(fake.callsOf('delete_tag')).toEqual([{ repo: '/r', name: 'v1\u2028main' }]);
    expect(getState().menu).toBeNull();
    // The notice names it as drawn.
    render(<ToastStack onUndo={() => {}} />);
    const notice = screen.getByText((_, el) => el?.className === 'toast-t' && el.textContent === 'Deleted tag v1\\u2028main.');
    expect(notice.querySelector('.esc')!.textContent).toBe('\\u2028');
  });

  it('paths: folder and name', () => {
    const { container } = render(<PathText path={'d\u202E/evil\u2028.txt'} />);
    expect(container.querySelector('.dir')!.textContent).toBe('d\\u202E/');
    expect(container.querySelector('.name')!.textContent).toBe('evil\\u2028.txt');
    expect(container.querySelector('.path')!.getAttribute('title')).toBe('d\u202E/evil\u2028.txt');
  });

  it('names cut in the middle keep each escape whole and sized as drawn', () => {
    const { container } = render(<MiddleText text={'feat\u2028x'} title={'feat\u2028x'} />);
    const box = container.firstElementChild!;
    expect(box.getAttribute('data-full')).toBe('feat\\u2028x');
    expect(box.querySelector('.esc')!.textContent).toBe('\\u2028');
    expect(box.getAttribute('title')).toBe('feat\u2028x');
  });

  describe('tooltips', () => {
    let stop: () => void;
    beforeEach(() => {
      vi.useFakeTimers();
      stop = installTooltips(document, TIP_DELAY_MS);
    });
    afterEach(() => {
      stop();
      vi.useRealTimers();
    });

    it('show the escapes marked, and their line breaks as lines', async () => {
      render(<span title={'v1\u2028main\nsecond line\u200B'}>x</span>);
      screen.getByText('x').dispatchEvent(new MouseEvent('mouseover', { bubbles: true, clientX: 5, clientY: 5 }));
      await vi.advanceTimersByTimeAsync(TIP_DELAY_MS);
      const tip = document.querySelector<HTMLElement>('.tooltip')!;
      expect(tip.hidden).toBe(false);
      expect(tip.textContent).toBe('v1\\u2028main\nsecond line\\u200B');
      expect([...tip.querySelectorAll('.esc')].map((e) => e.textContent)).toEqual(['\\u2028', '\\u200B']);
    });
  });
});
