// Menu commands bound to one view show it before they act, from any view.
import { beforeEach, describe, expect, it } from 'vitest';
import { runMenuCommand } from './menu';
import { getState, set, type Tab } from '../store';
import { openRepository } from '../page/repository';
import { resetHistory } from '../history/cache';
import { FakeBackend, scriptRepositories, settle } from '../test/fakeBackend';
import { installRegistry } from '../registry';
import { pageRegistry } from '../wiring';
import { freshWindow } from '../windowState';

let fake: FakeBackend;
beforeEach(async () => {
  installRegistry(pageRegistry());
  freshWindow();
  resetHistory(null);
  fake = scriptRepositories(new FakeBackend().install(false));
  await openRepository('/r');
  set({ toasts: [] });
});

const views: Tab[] = ['changes', 'history', 'worktrees'];
const bound: [string, Tab][] = [
  ['commit', 'changes'],
  ['find', 'history'],
  ['show-changes', 'changes'],
  ['show-history', 'history'],
  ['show-worktrees', 'worktrees'],
];

describe('view-bound menu commands', () => {
  it.each(bound.flatMap(([id, view]) => views.map((from) => [id, view, from] as const)))(
    '%s shows %s (from %s)',
    async (id, view, from) => {
      set({ tab: from });
      runMenuCommand(id);
      await settle();
      expect(getState().tab).toBe(view);
    },
  );

  it('commit from History shows Changes with the blocker, and commits nothing', async () => {
    set({ tab: 'history', draft: '' });
    runMenuCommand('commit');
    await settle();
    expect(getState().tab).toBe('changes');
    expect(getState().toasts).toHaveLength(1);
    expect(fake.callsOf('commit')).toEqual([]);
  });
});
