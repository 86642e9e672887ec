// A status of 100,000 entries through the refresh, the store and the Changes
// view: every entry is read a bounded number of times per reply, the store
// changes that follow (typing, moving the selection, scrolling, the line
// counts coming in) read none of them again, and the rows drawn stay those
// of the window.
import { beforeEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { openRepository } from '../page/repository';
import { lineCounts, refresh } from '../page/refresh';
import { getState, set } from '../store';
import { resetHistory } from '../history/cache';
import { FakeBackend, scriptRepositories, settle } from '../test/fakeBackend';
import { ViewTabs } from '../chrome/ViewTabs';
import { statusList, type Change } from '../types';
import { ChangesView } from './ChangesView';
import { ROW_H } from './listLayout';
import { freshWindow } from '../windowState';

const N = 100_000;
let reads = 0;
let status: Change[] = [];

/** An entry whose path, kind and side count their reads. */
function counted(path: string, kind: Change['kind'], side: Change['side']): Change {
  const c = { oldPath: null, additions: 1, deletions: 0 } as unknown as Change;
  for (const [k, v] of [
    ['path', path],
    ['kind', kind],
    ['side', side],
  ] as const) {
    Object.defineProperty(c, k, {
      enumerable: true,
      get() {
        reads++;
        return v;
      },
    });
  }
  return c;
}

/** Modified, untracked and staged files; the first thousand staged ones are changed again after staging. */
function bigStatus(): Change[] {
  const out: Change[] = [];
  for (let i = 0; i < N / 2; i++) out.push(counted(`src/${i % 100}/m${i}.txt`, 'modified', 'unstaged'));
  for (let i = 0; i < 2000; i++) out.push(counted(`lib/s${i}.txt`, 'modified', 'staged'));
  for (let i = 0; i < 1000; i++) out.push(counted(`lib/s${i}.txt`, 'modified', 'unstaged'));
  while (out.length < N) out.push(counted(`new/u${out.length}.txt`, 'untracked', 'unstaged'));
  return out;
}

const rowsDrawn = () => document.querySelectorAll('.cf-row').length;

beforeEach(async () => {
  freshWindow();
  resetHistory(null);
  status = [];
  scriptRepositories(new FakeBackend().install())
    .reply('status', () => status)
    .reply('file_diff', (a) => ({ path: a.path, oldPath: null, kind: 'modified', binary: false, additions: 0, deletions: 0, hunks: [] }));
  await openRepository('/r');
  set({ tab: 'changes', toasts: [] });
});

describe('a status of 100,000 entries', () => {
  it('is read a bounded number of times per reply and not again by the store changes after it', async () => {
    const user = userEvent.setup();
    render(
      <>
        <ViewTabs />
        <ChangesView active />
      </>,
    );
    // Through the refresh: the backend's list read into one record a row.
    status = bigStatus();
    await act(async () => {
      await refresh();
      await settle(40);
    });
    expect(getState().status).toHaveLength(N);
    expect(getState().status[N / 2]).toEqual({
      path: 'lib/s0.txt',
      oldPath: null,
      kind: 'modified',
      side: 'staged',
      additions: null,
      deletions: null,
    });

    // The rows a reply stores, counting their reads.
    const rows = bigStatus();
    reads = 0;
    await act(async () => {
      set((s) => ({ status: rows, statusVersion: s.statusVersion + 1, statusCounts: null }));
      await settle(40);
    });
    const perReply = reads;
    // Every derivation together reads each entry's fields a few times: never in proportion to the list.
    expect(perReply).toBeGreaterThan(N);
    expect(perReply).toBeLessThan(N * 30);
    // Partly staged paths count once in the tab strip.
    expect(screen.getByRole('tab', { name: /Changes/ }).textContent).toMatch(/99[,.\u202f]?000/);
    expect(rowsDrawn()).toBeGreaterThan(0);
    expect(rowsDrawn()).toBeLessThan(100);

    reads = 0;
    const list = screen.getByRole('listbox', { name: 'Changed files' });
    list.focus();
    await user.keyboard('{ArrowDown}{ArrowDown}{ArrowDown}');
    expect(list).toHaveAttribute('aria-activedescendant', 'cf-3');
    await act(async () => {
      for (const d of ['F', 'Fi', 'Fix']) set({ draft: d });
    });
    list.scrollTop = 60_000 * ROW_H;
    fireEvent.scroll(list);
    expect(document.getElementById('cf-60000')).not.toBeNull();
    expect(rowsDrawn()).toBeLessThan(100);
    // Moving, typing and scrolling look at the entries near the selection and the window only.
    expect(reads).toBeLessThan(1000);

    // The line counts, read after the rows, go beside them: nothing is derived again.
    const counted = rows.map((c, i) => ({ ...c, additions: i % 7, deletions: 1 }));
    const counts = lineCounts(rows, statusList(counted, true));
    expect(counts.size).toBe(N);
    reads = 0;
    await act(async () => {
      set({ statusCounts: counts });
      await settle(40);
    });
    expect(reads).toBeLessThan(1000);
    expect(document.getElementById('cf-60000')?.textContent).toMatch(/\+\d/);

    // The same list read again is derived once more, as for the first reply.
    const again = [...rows];
    reads = 0;
    await act(async () => {
      set((s) => ({ status: again, statusVersion: s.statusVersion + 1, statusCounts: null }));
      await settle(40);
    });
    expect(reads).toBeLessThanOrEqual(perReply * 1.2);
    expect(rowsDrawn()).toBeLessThan(100);
  });
});
