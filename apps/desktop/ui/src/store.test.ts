// Which fields a repository switch puts back: those of the repository shown,
// never the window's or the user's choices.
import { describe, expect, it } from 'vitest';
import { REPO_FIELDS, initialState, repoReset, type PageState } from './store';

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
