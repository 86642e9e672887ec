// Which fields a repository switch puts back: those of the repository shown,
// never the window's or the user's choices.
import { beforeEach, describe, expect, it } from 'vitest';
import { REPO_FIELDS, busyFlag, getState, initialState, repoReset, set, setBusy, type BusyKey, type PageState } from './store';
import { repoInfo } from './test/fakeBackend';
import { freshWindow } from './windowState';

describe('the repository reset', () => {
  it('puts back exactly the per-repository fields, at their start values', () => {
    const start = initialState();
    const reset = repoReset();
    expect(Object.keys(reset).sort()).toEqual([...REPO_FIELDS].sort());
    for (const k of REPO_FIELDS) expect([k, reset[k]]).toEqual([k, start[k]]);
  });

  it('gives fresh values, so a reset state shares nothing with another', () => {
    const a = repoReset();
    const b = repoReset();
    expect(a.search).not.toBe(b.search);
    expect(a.status).not.toBe(b.status);
  });

  const reset: (keyof PageState)[] = [
    'status', 'branches', 'stashes', 'tags', 'worktrees', 'submodules', 'lfs', 'op', 'gone', 'identity',
    'identityCheck', 'repoTags', 'detailPaths', 'selIndex', 'selOid', 'sheet', 'menu', 'ask', 'draft', 'amend',
    'tab', 'palette', 'search',
  ];
  const kept: (keyof PageState)[] = [
    'repo', 'statusVersion', 'recent', 'repoTabs', 'workspaces', 'identities', 'setup', 'toasts', 'busy',
    'layout', 'scheme', 'followOS', 'analytics', 'paletteMode', 'fileSheet', 'newWorktree', 'update',
  ];
  it.each([
    ...reset.map((k) => [k, true] as const),
    ...kept.map((k) => [k, false] as const),
  ])('%s is reset: %s', (field, wanted) => {
    expect(REPO_FIELDS.includes(field)).toBe(wanted);
  });
});

describe('busy flags', () => {
  beforeEach(freshWindow);

  // Flags set while one repository is shown, read as each of the others is shown.
  it.each<[string, (a: string) => void, string | null, BusyKey, boolean | undefined]>([
    ['a repository’s flag shows with it', (a) => setBusy('fetch', true, a), '/r/a', 'fetch', true],
    ['and not with another', (a) => setBusy('fetch', true, a), '/r/b', 'fetch', undefined],
    ['nor with none', (a) => setBusy('fetch', true, a), null, 'fetch', undefined],
    ['the window’s opening shows with any repository', () => setBusy('open', true), '/r/b', 'open', true],
    ['and with none', () => setBusy('open', true), null, 'open', true],
    ['a flag cleared reads false, not unset', (a) => (setBusy('push', true, a), setBusy('push', false, a)), '/r/a', 'push', false],
  ])('%s', (_, run, shown, key, want) => {
    set({ repo: repoInfo('/r/a') });
    run('/r/a');
    set({ repo: shown === null ? null : repoInfo(shown) });
    expect(busyFlag(getState(), key)).toBe(want);
  });
});
