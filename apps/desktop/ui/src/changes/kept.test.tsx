// The Changes and History views stay mounted while another view shows: they
// keep their place, and a hidden view does no work on a refresh.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { openRepository } from '../page/repository';
import { refresh } from '../page/refresh';
import { setTab } from '../chrome/viewTab';
import { set } from '../store';
import { resetHistory } from '../history/cache';
import { Window } from '../chrome/Window';
import { FakeBackend, scriptRepositories, settle } from '../test/fakeBackend';
import type { Change } from '../types';
import { installRegistry } from '../registry';
import { pageRegistry } from '../wiring';
import { freshWindow } from '../windowState';

let fake: FakeBackend;
let status: Change[];
const ch = (path: string): Change => ({ path, oldPath: null, kind: 'modified', side: 'unstaged', additions: 1, deletions: 0 });
const flush = () => act(() => settle(40));

beforeEach(async () => {
  installRegistry(pageRegistry());
  freshWindow();
  resetHistory(null);
  status = [ch('a.txt'), ch('b.txt'), ch('c.txt')];
  fake = scriptRepositories(new FakeBackend().install(), (p) => p, 5)
    .reply('status', () => status)
    .reply('file_diff', (a) => ({
      path: a.path,
      oldPath: null,
      kind: 'modified',
      binary: false,
      additions: 1,
      deletions: 0,
      hunks: [{ header: '@@ -1 +1 @@', oldStart: 1, oldLines: 1, newStart: 1, newLines: 1, lines: [{ kind: 'add', old: null, new: 1, text: 'x' }] }],
    }));
  await openRepository('/r');
  set({ tab: 'changes', booted: true });
});

const tab = async (t: 'changes' | 'history') => {
  act(() => setTab(t));
  await flush();
};
const selected = () => document.querySelector('#view-changes [aria-selected="true"]')?.textContent ?? '';

describe('views kept while hidden', () => {
  it('keeps the selected file and puts the diff back where it was', async () => {
    render(<Window />);
    await flush();
    fireEvent.click(screen.getByText('b.txt'));
    await flush();
    expect(selected()).toContain('b.txt');
    const body = () => document.querySelector<HTMLElement>('#view-changes .pane-body')!;
    body().scrollTop = 120;
    fireEvent.scroll(body());

    await tab('history');
    // A hidden box loses its scroll in the web view.
    body().scrollTop = 0;
    await tab('changes');
    expect(selected()).toContain('b.txt');
    expect(body().scrollTop).toBe(120);
  });

  it('puts a long file list back where it was, with the rows drawn for that place', async () => {
    status = Array.from({ length: 400 }, (_, i) => ch(`f${String(i).padStart(3, '0')}.txt`));
    await act(() => refresh());
    render(<Window />);
    await flush();
    const list = () => document.querySelector<HTMLElement>('#view-changes .cf-list')!;
    list().scrollTop = 8000;
    fireEvent.scroll(list());
    await flush();
    const drawn = () => [...document.querySelectorAll('#view-changes .cf-row')].map((r) => r.getAttribute('title'));
    const there = drawn();
    expect(there).not.toContain('f000.txt');

    await tab('history');
    list().scrollTop = 0;
    fireEvent.scroll(list());
    await tab('changes');
    expect(list().scrollTop).toBe(8000);
    expect(drawn()).toEqual(there);
  });

  it('a new repository starts Changes afresh', async () => {
    render(<Window />);
    await flush();
    fireEvent.click(screen.getByText('c.txt'));
    await flush();
    await act(() => openRepository('/other'));
    set({ tab: 'changes' });
    await flush();
    expect(selected()).toContain('a.txt');
  });

  it('a hidden Changes view reads no diff and lays nothing out on a refresh', async () => {
    render(<Window />);
    await flush();
    await tab('history');
    const view = document.getElementById('view-changes')!;
    let reads = 0;
    const rect = HTMLElement.prototype.getBoundingClientRect;
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      if (view.contains(this)) reads++;
      return rect.call(this);
    });
    const offset = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight')!;
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
      if (view.contains(this)) reads++;
      return offset.get!.call(this) as number;
    });
    fake.clearCalls();
    status = [ch('a.txt'), ch('b.txt'), ch('d.txt')];
    await act(() => refresh());
    await flush();
    expect(fake.callsOf('file_diff')).toEqual([]);
    expect(reads).toBe(0);
    // Shown again, it catches up.
    await tab('changes');
    expect(screen.getByText('d.txt')).toBeInTheDocument();
    expect(fake.callsOf('file_diff').length).toBeGreaterThan(0);
  });
});
