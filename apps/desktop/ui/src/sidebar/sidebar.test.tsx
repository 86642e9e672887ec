import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { openRepository } from '../page/repository';
import { getState, set, setBusy } from '../store';
import { initials } from '../format';
import { resetHistory } from '../history/cache';
import { FakeBackend, scriptRepositories, settle } from '../test/fakeBackend';
import type { Branch, RecentRepo, Tag, Worktree } from '../types';
import { wt as worktreeRecord } from '../worktrees/testkit';
import { Sidebar } from './Sidebar';
import { ROW_H, WINDOW_FROM } from './rows';
import {
  naturalDescending,
  pinnedShown,
  recentShown,
  remoteGroups,
  remoteHostGroups,
  signingSuffix,
  stashText,
} from './derive';
import { freshWindow } from '../windowState';

const OID = 'abcdef1234567890abcdef1234567890abcdef12';
const br = (name: string, over: Partial<Branch> = {}): Branch => ({
  name,
  kind: 'local',
  oid: OID,
  upstream: null,
  ahead: 0,
  behind: 0,
  current: false,
  ...over,
});
const remote = (name: string) => br(name, { kind: 'remote' });
// A linked worktree at `path`, on the branch named as its folder.
const wt = (path: string, over: Partial<Worktree> = {}): Worktree =>
  worktreeRecord({ path, branch: path.split('/').pop()!, oid: OID, upstream: null, ...over });
const recent = (path: string): RecentRepo => ({ path, name: path.split('/').pop()!, openedAt: 0 });
const tag = (name: string, over: Partial<Tag> = {}): Tag => ({
  name,
  oid: OID,
  annotated: false,
  message: null,
  tagger: null,
  time: null,
  ...over,
});

describe('derivations', () => {
  it('groups remote branches by remote, leaving out HEAD', () => {
    const groups = remoteGroups([
      br('main'),
      remote('origin/HEAD'),
      remote('origin/main'),
      remote('up/x'),
      remote('origin/feat/a'),
      remote('origin/b'),
    ]);
    expect(groups.map((g) => [g.remote, g.branches.map((b) => b.name)])).toEqual([
      ['origin', ['origin/main', 'origin/feat/a', 'origin/b']],
      ['up', ['up/x']],
    ]);
  });

  it.each<[string[], string[]]>([
    [['v1.9', 'v1.10', 'v1.2'], ['v1.10', 'v1.9', 'v1.2']],
    [['1.0', '10.0', '9.1'], ['10.0', '9.1', '1.0']],
    [['alpha', 'beta', 'v2'], ['v2', 'beta', 'alpha']],
    [['v1.0-rc2', 'v1.0-rc10', 'v1.0'], ['v1.0-rc10', 'v1.0-rc2', 'v1.0']],
    [['v1.1', 'v1.01', 'v1.001', 'v1.2'], ['v1.2', 'v1.1', 'v1.01', 'v1.001']],
    [['r99999999999999999999', 'r100000000000000000000'], ['r100000000000000000000', 'r99999999999999999999']],
  ])('tags %j in order %j', (names, order) => {
    expect(naturalDescending(names.map((n) => tag(n))).map((t) => t.name)).toEqual(order);
  });

  it.each([
    ['WIP on main: 1a2b3c4 Fix it', '1a2b3c4 Fix it'],
    ['On feat/x: keep this', 'keep this'],
    ['On: odd', 'On: odd'],
    ['Saved: with colon: inside', 'Saved: with colon: inside'],
    ['plain message', 'plain message'],
  ])('stash %j shows %j', (message, shown) => expect(stashText(message)).toBe(shown));

  it.each([
    [null, '?'],
    ['', '?'],
    ['  ', '?'],
    ['ada', 'A'],
    ['Ada Lovelace', 'AL'],
    ['ada king  lovelace ', 'AL'],
    ['émile zola', 'ÉZ'],
  ])('initials of %j', (name, out) => expect(initials(name)).toBe(out));

  it.each([
    [null, ''],
    ['~/.ssh/id_ed25519.pub', ', signed with SSH key'],
    ['SSH-ED25519 AAAA', ', signed with SSH key'],
    ['3AA5C34371567BD2', ', signed with GPG key'],
  ])('signing suffix of %j', (signingKey, out) => expect(signingSuffix({ signingKey })).toBe(out));

  it('pinned repositories leave out the open repository and the main folder', () => {
    expect(pinnedShown(['/r', '/main', '/other'], '/r', '/main')).toEqual(['/other']);
  });

  it('recent leaves out the open repository, remote ones, pinned ones and worktrees of this repository', () => {
    const list = ['/r', 'ssh://box/~/x', '/pinned', '/r-feat', '/elsewhere'].map(recent);
    expect(recentShown(list, '/r', ['/pinned'], [wt('/r', { current: true }), wt('/r-feat')]).map((r) => r.path)).toEqual([
      '/elsewhere',
    ]);
  });

  it('remote hosts list the open location first and skip other worktrees of this repository', () => {
    const open = 'ssh://box/~/src/api';
    const groups = remoteHostGroups(
      open,
      ['ssh://box/~/src/api', 'ssh://box/~/src/api-feat', 'ssh://dev/srv/x', '/local', 'ssh://box/~/web'].map(recent),
      [wt(open, { isMain: true, current: true }), wt('ssh://box/~/src/api-feat')],
    );
    expect(groups).toEqual([
      { host: 'box', locations: ['ssh://box/~/src/api', 'ssh://box/~/web'] },
      { host: 'dev', locations: ['ssh://dev/srv/x'] },
    ]);
  });
});

let fake: FakeBackend;
const flush = () => act(() => settle(40));

async function openWith(state: Parameters<typeof set>[0], path = '/r') {
  await openRepository(path);
  act(() => set(state));
}

beforeEach(() => {
  freshWindow();
  resetHistory(null);
  fake = scriptRepositories(new FakeBackend().install());
});

describe('sidebar', () => {
  it('shows one selected row with the head before the worktree listing, then one row per worktree, main first', async () => {
    await openWith({ status: [] });
    render(<Sidebar />);
    const repos = screen.getByRole('region', { name: 'Repositories' });
    const rows = () => within(repos).getAllByRole('button').filter((b) => b.className === 'sb-row');
    expect(rows().map((b) => b.textContent)).toEqual(['r', 'main']);
    expect(rows()[1]).toHaveAttribute('aria-current', 'true');
    act(() =>
      set({
        worktrees: [wt('/r-feat', { changes: 2 }), wt('/r', { isMain: true, current: true, branch: 'main' })],
      }),
    );
    expect(rows().map((b) => b.textContent)).toEqual(['r', 'main', 'r-feat']);
    expect(within(repos).getByTitle('2 changed files')).toBeInTheDocument();
  });

  it('lists a remote repository under its host, selected, even when it is not in Recent', async () => {
    const path = 'ssh://box/~/src/api';
    await openWith({ connectedHosts: ['box'] }, path);
    render(<Sidebar />);
    const hosts = screen.getByRole('region', { name: 'Remote hosts' });
    const group = within(hosts).getByRole('group', { name: 'box' });
    expect(within(group).getByRole('button', { name: /^box/ })).toHaveTextContent('Connected');
    expect(within(group).getByRole('button', { name: '~/src/api' })).toHaveAttribute('aria-current', 'true');
  });

  it('does not list a worktree of this repository under Recent', async () => {
    fake.reply('recent_repos', [recent('/r-feat'), recent('/other')]);
    await openWith({ worktrees: [wt('/r', { isMain: true, current: true }), wt('/r-feat')] });
    render(<Sidebar />);
    const rec = screen.getByRole('region', { name: 'Recent' });
    expect(within(rec).getAllByRole('button').map((b) => b.title)).toEqual(['/other']);
  });

  it('counts remote branches without origin/HEAD and orders tags naturally', async () => {
    await openWith({
      branches: [br('main', { current: true }), remote('origin/HEAD'), remote('origin/main'), remote('origin/a'), remote('origin/b')],
      tags: [tag('v1.9'), tag('v1.10', { message: 'Ten' })],
    });
    render(<Sidebar />);
    const group = screen.getByRole('group', { name: 'origin' });
    expect(within(group).getAllByRole('button', { name: /^(main|a|b)$/ })).toHaveLength(3);
    expect(group.querySelector('.sb-badge')).toHaveTextContent('3');
    const tags = within(screen.getByRole('region', { name: 'Tags' }));
    expect(tags.getAllByRole('button').filter((b) => b.className === 'sb-row').map((b) => b.textContent)).toEqual([
      'v1.10',
      'v1.9',
    ]);
    expect(tags.getByTitle('v1.10: Ten')).toBeInTheDocument();
  });

  it('gives the current branch no Switch or delete, and a double click does nothing', async () => {
    fake.reply('switch_branch', null).reply('branches', [br('main', { current: true }), br('dev', { ahead: 2 })]);
    await openWith({});
    render(<Sidebar />);
    const section = within(screen.getByRole('region', { name: 'Branches' }));
    const main = section.getByRole('button', { name: 'main' });
    expect(main).toHaveAttribute('title', 'main is checked out');
    expect(section.queryByRole('button', { name: 'Switch to main' })).toBeNull();
    expect(section.queryByRole('button', { name: 'Delete branch main' })).toBeNull();
    expect(section.getByRole('button', { name: 'More for main' })).toBeInTheDocument();
    await userEvent.dblClick(main);
    fireEvent.keyDown(main, { key: 'Enter', ctrlKey: true });
    await flush();
    expect(fake.callsOf('switch_branch')).toEqual([]);

    const dev = section.getByRole('button', { name: /^dev/ });
    expect(section.getByRole('button', { name: 'Delete branch dev' })).toBeInTheDocument();
    fireEvent.keyDown(dev, { key: 'Enter', ctrlKey: true });
    await flush();
    expect(fake.callsOf('switch_branch')).toEqual([{ repo: '/r', name: 'dev' }]);
    await userEvent.dblClick(dev);
    await flush();
    expect(fake.callsOf('switch_branch')).toHaveLength(2);
  });

  it('opens the same menu, labelled with the name, by right-click and by the more button', async () => {
    await openWith({ branches: [br('main', { current: true }), br('dev')], tags: [tag('v1')] });
    render(<Sidebar />);
    fireEvent.contextMenu(screen.getByRole('button', { name: 'dev' }), { clientX: 40, clientY: 50 });
    const byClick = getState().menu!;
    expect([byClick.label, byClick.x, byClick.y]).toEqual(['dev', 40, 50]);
    await userEvent.click(screen.getByRole('button', { name: 'More for dev' }));
    const byButton = getState().menu!;
    expect(byButton.label).toBe('dev');
    expect(byButton.items.map((i) => ('label' in i ? i.label : '-'))).toEqual(
      byClick.items.map((i) => ('label' in i ? i.label : '-')),
    );
    fireEvent.contextMenu(screen.getByRole('button', { name: 'v1' }));
    expect(getState().menu!.label).toBe('v1');
  });

  it('deletes a branch and drops a stash without asking', async () => {
    fake
      .reply('delete_branch', null)
      .reply('stash_drop', null)
      .reply('branches', [br('main', { current: true }), br('dev')])
      .reply('stashes', [{ index: 0, oid: OID, message: 'WIP on main: 1a2b3c4 Fix', time: 0 }]);
    await openWith({});
    render(<Sidebar />);
    await userEvent.click(screen.getByRole('button', { name: 'Delete branch dev' }));
    await userEvent.click(screen.getByRole('button', { name: 'Drop stash 1a2b3c4 Fix' }));
    await flush();
    expect(getState().ask).toBeNull();
    expect(fake.callsOf('delete_branch')).toEqual([{ repo: '/r', name: 'dev', force: null }]);
    expect(fake.callsOf('stash_drop')).toEqual([{ repo: '/r', index: 0, oid: OID }]);
    expect(getState().toasts.map((t) => t.text)).toContain('Dropped stash “1a2b3c4 Fix”.');
  });

  it.each([
    ['Drop stash', 'stash_drop', {}, "Couldn't drop the stash."],
    ['Apply stash', 'stash_apply', { pop: false }, "Couldn't apply the stash."],
    ['Pop stash', 'stash_apply', { pop: true }, "Couldn't pop the stash."],
  ] as const)('%s sends the stash’s commit and refreshes the list when the backend says it moved', async (button, cmd, extra, prefix) => {
    const mine = { index: 0, oid: OID, message: 'On main: mine', time: 0 };
    const outside = { index: 0, oid: '1111111111111111111111111111111111111111', message: 'On main: outside', time: 0 };
    let stashes = [mine];
    fake.reply('stashes', () => stashes).fail(cmd, { code: 'invalid', message: 'That stash has moved. Refresh and try again.' });
    await openWith({});
    render(<Sidebar />);
    // A push from outside after the listing: the stash clicked is now stash@{1}.
    stashes = [outside, { ...mine, index: 1 }];
    await userEvent.click(screen.getByRole('button', { name: `${button} mine` }));
    await flush();
    expect(fake.callsOf(cmd)).toEqual([{ repo: '/r', index: 0, oid: OID, ...extra }]);
    expect(getState().toasts.map((t) => t.text)).toEqual([`${prefix} That stash has moved. Refresh and try again.`]);
    expect(getState().stashes.map((st) => [st.index, st.oid])).toEqual([
      [0, outside.oid],
      [1, OID],
    ]);
    expect(screen.getByRole('button', { name: `${button} outside` })).toBeTruthy();
  });

  it('offers Update all only for submodules not ok, and shows the busy label', async () => {
    await openWith({
      submodules: [
        { path: 'lib/a', oid: OID, state: 'ok' },
        { path: 'lib/b', oid: null, state: 'uninitialized' },
      ],
      lfs: { installed: true, used: true, files: 3 },
    });
    render(<Sidebar />);
    const sec = within(screen.getByRole('region', { name: 'Submodules' }));
    expect(sec.getByText('Not set up')).toBeInTheDocument();
    expect(sec.queryByRole('button', { name: 'Update lib/a' })).toBeNull();
    expect(sec.getByRole('button', { name: 'Update lib/b' })).toBeInTheDocument();
    act(() => setBusy('submodules', true));
    expect(sec.getByRole('button', { name: 'Updating…' })).toBeDisabled();
    expect(screen.getByText('Git LFS, 3 files')).toBeInTheDocument();
    // Without git-lfs the files can't be counted: the line says it isn't installed, no count.
    act(() => set({ lfs: { installed: false, used: true, files: 0 } }));
    const line = screen.getByText("Git LFS isn't installed");
    expect(line.closest('.sb-lfs')?.textContent).toBe("Git LFS isn't installed");
    expect(line.closest('[title]')?.getAttribute('title')).toMatch(/^Install it with .*git-lfs.*, then reopen the repo$/);
    expect(screen.queryByText(/files?$/)).toBeNull();
    act(() => set({ submodules: [{ path: 'lib/a', oid: OID, state: 'ok' }], lfs: { installed: false, used: false, files: 0 } }));
    expect(sec.queryByRole('button', { name: /Update/ })).toBeNull();
    expect(screen.queryByText(/Git LFS/)).toBeNull();
  });

  it.each([
    [{ name: 'Ada Lovelace', email: 'ada@example.com', signingKey: 'k.pub' }, null, 'AL', 'Ada Lovelace', 'ada@example.com, signed with SSH key'],
    [{ name: null, email: null, signingKey: null }, null, '?', 'No identity', 'Pick one to commit.'],
    [
      { name: 'Ada', email: 'ada@home.example', signingKey: null },
      { label: 'Work', email: 'ada@work.example' },
      'A',
      'Ada',
      'Expected ada@work.example',
    ],
  ])('identity card %#', async (identity, expected, avatar, name, line) => {
    await openWith({
      identity,
      identityCheck: expected
        ? {
            current: identity,
            expected: { id: 'w', name: 'Ada', signingKey: null, signingFormat: null, sshKey: null, ...expected },
            source: 'workspace',
            mismatch: true,
          }
        : null,
    });
    render(<Sidebar />);
    const card = document.querySelector('.sb-id') as HTMLElement;
    expect(card.querySelector('.avatar')).toHaveTextContent(avatar);
    expect(card).toHaveTextContent(name);
    expect(card).toHaveTextContent(line);
    if (expected) expect(card).toHaveAttribute('title', 'This repo expects Work <ada@work.example>. Click to change.');
    await userEvent.click(card);
    expect(getState().sheet).toBe('repoSettings');
  });

  it('shows the footer: clean-up candidates, else Show all', async () => {
    await openWith({
      worktrees: [wt('/r', { isMain: true, current: true }), wt('/r-feat', { merged: true, oid: '1'.repeat(40) })],
    });
    render(<Sidebar />);
    expect(screen.getByText('2 worktrees')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Clean up' }));
    expect(getState().sheet).toBe('cleanup');
    act(() => set({ worktrees: [wt('/r', { isMain: true, current: true }), wt('/r-feat')] }));
    await userEvent.click(screen.getByRole('button', { name: 'Show all' }));
    expect(getState().tab).toBe('worktrees');
  });

  const longSections = [
    {
      title: 'Tags',
      state: () => ({ tags: Array.from({ length: 10_000 }, (_, i) => tag(`v${i}`)) }),
      first: 'v9999',
    },
    {
      title: 'Stashes',
      state: () => ({
        stashes: Array.from({ length: 10_000 }, (_, i) => ({
          index: i,
          oid: i.toString(16).padStart(40, '0'),
          message: `On main: stash ${i}`,
          time: 1_700_000_000 - i,
        })),
      }),
      first: 'stash 0',
    },
  ];
  it.each(longSections)('draws only the rows in view of long $title, and a refresh keeps it that way', async (c) => {
    await openWith(c.state());
    render(<Sidebar />);
    const section = screen.getByRole('region', { name: c.title });
    const drawn = () => section.querySelectorAll('.sb-row').length;
    expect(drawn()).toBeGreaterThan(0);
    expect(drawn()).toBeLessThan(WINDOW_FROM);
    expect(within(section).getAllByText(c.first).length).toBeGreaterThan(0);
    act(() => set(c.state()));
    expect(drawn()).toBeLessThan(WINDOW_FROM);
  });

  it('draws the rows scrolled into view', async () => {
    const many = Array.from({ length: 10_000 }, (_, i) => tag(`t${String(i).padStart(5, '0')}`));
    await openWith({ tags: many });
    let scrolled = 0;
    const rect = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const top = this.classList.contains('sb-win') ? 200 - scrolled : 0;
      return { top, bottom: top, left: 0, right: 0, width: 0, height: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
    });
    const height = vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(520);
    try {
      render(<Sidebar />);
      const tags = screen.getByRole('region', { name: 'Tags' });
      const names = () => [...tags.querySelectorAll('.sb-row')].map((r) => r.textContent);
      expect(names()[0]).toBe('t09999');
      scrolled = 200 + ROW_H * 5000;
      fireEvent.scroll(document.querySelector('.sb-scroll')!);
      const shown = names();
      expect(shown).toContain('t04999');
      expect(shown).toContain('t04980');
      expect(shown.length).toBeLessThan(60);
    } finally {
      rect.mockRestore();
      height.mockRestore();
    }
  });

  it('redraws relative times from the minute clock, names and messages as text', async () => {
    await openWith({
      stashes: [{ index: 0, oid: OID, message: 'On main: <b>bold</b>', time: Math.floor(Date.now() / 1000) - 120 }],
    });
    render(<Sidebar />);
    const sec = screen.getByRole('region', { name: 'Stashes' });
    expect(sec).toHaveTextContent('<b>bold</b>');
    expect(sec.querySelector('b')).toBeNull();
    expect(sec).toHaveTextContent('2 min ago');
  });

  it('opens worktrees here, in a new window with Ctrl, and shows Changes for the one open here', async () => {
    fake.reply('open_window', null);
    await openWith({
      worktrees: [
        wt('/r', { isMain: true, current: true, branch: 'main' }),
        wt('/r-feat'),
        wt('/r-gone', { prunable: true }),
      ],
    });
    render(<Sidebar />);
    const repos = within(screen.getByRole('region', { name: 'Repositories' }));
    await userEvent.click(repos.getByRole('button', { name: 'main' }));
    expect(getState().tab).toBe('changes');
    fireEvent.click(repos.getByRole('button', { name: 'r-feat' }), { ctrlKey: true });
    fireEvent.keyDown(repos.getByRole('button', { name: 'r-feat' }), { key: 'Enter', ctrlKey: true });
    fireEvent.keyDown(repos.getByRole('button', { name: /^r-gone/ }), { key: 'Enter', ctrlKey: true });
    await flush();
    expect(fake.callsOf('open_window')).toEqual([{ repo: '/r-feat' }, { repo: '/r-feat' }]);
    expect(repos.getByRole('button', { name: /^r-gone/ })).toHaveTextContent('Missing');
    fake.clearCalls();
    await userEvent.click(repos.getByRole('button', { name: /^r-gone/ }));
    await userEvent.click(repos.getByRole('button', { name: 'r-feat' }));
    await flush();
    expect(fake.callsOf('open_repo')).toEqual([{ path: '/r-feat' }]);
  });

  it('lists pinned repositories of the workspace once', async () => {
    await openWith({
      workspace: { id: 'w', name: 'Work', accent: 'var(--lane-1)', identityId: null, rules: [], repos: ['/r', '/w/other'] },
    });
    render(<Sidebar />);
    const repos = within(screen.getByRole('region', { name: 'Repositories' }));
    expect(repos.getByRole('button', { name: 'other' })).toHaveAttribute('title', '/w/other');
    expect(repos.getAllByRole('button', { name: 'r' })).toHaveLength(1);
  });
});

