import { beforeEach, describe, expect, it } from 'vitest';
import { installMenuState, menuAvailability, windowTitle, type MenuFacts } from './menuState';
import { set } from '../store';
import { FakeBackend, repoInfo, settle } from '../test/fakeBackend';
import { opState } from '../test/opState';
import type { Change, OpState } from '../types';
import { freshWindow } from '../windowState';

const change = (path: string, side: Change['side'], kind: Change['kind'] = 'modified'): Change => ({
  path,
  oldPath: null,
  kind,
  side,
  additions: 1,
  deletions: 0,
});

const facts = (patch: Partial<MenuFacts> = {}): MenuFacts => ({
  repo: repoInfo('/r/alpha'),
  status: [],
  submodules: [],
  busy: {},
  op: null,
  repoTabs: ['/r/alpha'],
  ...patch,
});

const conflicted: OpState = opState({ conflicts: ['c.txt'] });

const off = (f: MenuFacts, ids: string[]) => {
  const { disabled } = menuAvailability(f);
  return ids.filter((id) => disabled.includes(id));
};

describe('menuAvailability', () => {
  const watched = ['fetch', 'pull', 'push', 'commit', 'stash', 'show-history', 'next-tab', 'prev-tab', 'settings', 'open'];
  it.each<[string, MenuFacts, string[]]>([
    ['no repository: its commands and the tab keys can’t act', facts({ repo: null, repoTabs: [] }), ['fetch', 'pull', 'push', 'commit', 'stash', 'show-history', 'next-tab', 'prev-tab']],
    ['a clean repository with a remote', facts(), ['commit', 'stash', 'next-tab', 'prev-tab']],
    ['no remote', facts({ repo: { ...repoInfo('/r/alpha'), remotes: [] } }), ['fetch', 'pull', 'push', 'commit', 'stash', 'next-tab', 'prev-tab']],
    ['only unstaged changes: Stash acts, Commit doesn’t', facts({ status: [change('a.txt', 'unstaged')] }), ['commit', 'next-tab', 'prev-tab']],
    ['a staged change and two tabs: everything acts', facts({ status: [change('a.txt', 'staged')], repoTabs: ['/r/alpha', '/r/beta'] }), []],
    ['a conflict left: no commit', facts({ status: [change('a.txt', 'staged'), change('c.txt', 'unstaged', 'conflicted')], op: conflicted }), ['commit', 'next-tab', 'prev-tab']],
    [
      'only a changed submodule: nothing a stash takes',
      facts({ status: [change('sub', 'unstaged')], submodules: [{ path: 'sub', oid: null, state: 'modified' }] }),
      ['commit', 'stash', 'next-tab', 'prev-tab'],
    ],
    ['fetching and stashing', facts({ status: [change('a.txt', 'staged')], busy: { '/r/alpha': { fetch: true, stash: true } } }), ['fetch', 'stash', 'next-tab', 'prev-tab']],
  ])('%s', (_, f, want) => {
    expect(off(f, watched)).toEqual(want);
  });

  it('names every id once', () => {
    const { enabled, disabled } = menuAvailability(facts({ repo: null }));
    const all = [...enabled, ...disabled];
    expect(new Set(all).size).toBe(all.length);
    expect(all).toContain('check-updates');
  });
});

describe('windowTitle', () => {
  const ws = { id: 'w1', name: 'Work', accent: '#000', identityId: null, rules: [], repos: [] };
  const apps = ['/w/proj1/app', '/w/proj16/app'];
  it.each([
    [{ repo: repoInfo('/r/alpha'), workspace: null, repoTabs: ['/r/alpha'] }, 'alpha — Corvalent'],
    [{ repo: null, workspace: null, repoTabs: [] }, 'Corvalent'],
    [{ repo: repoInfo('/r/alpha'), workspace: ws, repoTabs: ['/r/alpha'] }, 'alpha — Work'],
    [{ repo: null, workspace: ws, repoTabs: [] }, 'Work'],
    [{ repo: repoInfo('/w/proj16/app'), workspace: null, repoTabs: apps }, 'proj16/app — Corvalent'],
    [{ repo: repoInfo('ssh://testbox/~/git'), workspace: null, repoTabs: ['/r/git', 'ssh://testbox/~/git'] }, 'git on testbox — Corvalent'],
  ])('%o reads %s', (s, want) => {
    expect(windowTitle(s)).toBe(want);
  });
});

describe('installMenuState', () => {
  let fake: FakeBackend;
  beforeEach(() => {
    freshWindow();
    fake = new FakeBackend().install(true);
  });

  it('keeps the title current and tells the shell only of changes', async () => {
    const remove = installMenuState();
    try {
      await settle();
      expect(document.title).toBe('Corvalent');
      const sent = () => fake.callsOf('plugin:menu|set_enabled') as { enabled: string[]; disabled: string[] }[];
      expect(sent()).toHaveLength(1);
      expect(sent()[0].disabled).toContain('fetch');

      set({ repo: repoInfo('/r/alpha'), repoTabs: ['/r/alpha'] });
      await settle();
      expect(document.title).toBe('alpha — Corvalent');
      expect(sent()).toHaveLength(2);
      expect(sent()[1].enabled).toContain('fetch');
      expect(sent()[1].disabled).toEqual(expect.arrayContaining(['commit', 'stash']));

      // Typing a message or a new status list with the same facts sends nothing.
      set({ draft: 'Fix' });
      set({ status: [] });
      await settle();
      expect(sent()).toHaveLength(2);

      set({ status: [change('a.txt', 'unstaged')] });
      await settle();
      expect(sent()).toHaveLength(3);
      expect(sent()[2].enabled).toContain('stash');
      expect(sent()[2].disabled).toContain('commit');

      set({ repo: repoInfo('/r/beta'), repoTabs: ['/r/alpha', '/r/beta'] });
      await settle();
      expect(document.title).toBe('beta — Corvalent');
      expect(sent()[3].enabled).toEqual(expect.arrayContaining(['next-tab', 'prev-tab']));
    } finally {
      remove();
    }
    // Removed, it follows no more.
    set({ repo: repoInfo('/r/gamma') });
    expect(document.title).toBe('beta — Corvalent');
  });
});
