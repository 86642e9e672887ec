import { beforeEach, describe, expect, it } from 'vitest';
import { act } from '@testing-library/react';
import { openRepository, resetFrame } from '../frame';
import { getState, resetState, set } from '../store';
import { resetHistory } from '../history/cache';
import { onKeyDown, runMenuCommand } from '../commands/menu';
import { FakeBackend, scriptRepositories, settle } from '../test/fakeBackend';
import type { Change } from '../types';
import './register';

let fake: FakeBackend;
const staged: Change = { path: 'a.txt', oldPath: null, kind: 'modified', side: 'staged', additions: 1, deletions: 0 };

beforeEach(async () => {
  resetFrame();
  resetState();
  resetHistory(null);
  fake = scriptRepositories(new FakeBackend().install()).reply('status', [staged]).reply('commit', 'f'.repeat(40));
  await openRepository('/r');
  set({ toasts: [], draft: 'Fix' });
});

describe('menu commands and keys', () => {
  it.each([
    ['commit', 'commit'],
    ['fetch', 'fetch'],
    ['pull', 'pull'],
    ['push', 'push'],
  ])('menu id %s runs %s', async (id, cmd) => {
    fake.reply('pull', { status: 'upToDate', state: null, undo: null });
    runMenuCommand(id);
    await act(() => settle(40));
    expect(fake.callsOf(cmd)).toHaveLength(1);
  });

  it.each([
    ['changes', 1],
    ['history', 0],
  ] as const)('Ctrl+Enter on the %s tab commits %i time(s)', async (tab, times) => {
    set({ tab });
    onKeyDown(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, cancelable: true }));
    await act(() => settle(40));
    expect(fake.callsOf('commit')).toHaveLength(times);
    if (times) expect(getState().draft).toBe('');
  });
});
