import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Window, accentColour } from './Window';
import { PaneResizer } from './PaneResizer';
import { defaultWidths, loadLayout, setInspectorWidth, setSidebarWidth } from './layout';
import { closeTab, cycleTabs, moveTab, tabLabel, tabLabels } from './repoTabs';
import { getState, set } from '../store';
import { openRepository } from '../page/repository';
import { refresh } from '../page/refresh';
import { startPage } from '../page/boot';
import { saveTabs, setTabsLabel } from '../tabs';
import { FakeBackend, repoInfo, scriptRepositories, settle } from '../test/fakeBackend';
import { freshWindow } from '../windowState';

let fake: FakeBackend;
beforeEach(() => {
  freshWindow();
  setTabsLabel('main');
  fake = scriptRepositories(new FakeBackend().install());
});
afterEach(() => {
  window.innerWidth = 1024;
});

describe('layout', () => {
  it.each([
    [1241, 256, 420],
    [1240, 224, 340],
    [1121, 224, 340],
    [1120, 208, 300],
  ])('a window %i px wide defaults to %i and %i', (w, side, detail) => {
    expect(defaultWidths(w)).toEqual({ side, detail });
    window.innerWidth = w;
    const { container } = render(<Window />);
    const root = container.querySelector<HTMLElement>('.window')!;
    expect(root.style.getPropertyValue('--side-default')).toBe(`${side}px`);
    expect(root.style.getPropertyValue('--detail-default')).toBe(`${detail}px`);
  });

  it('clamps, rounds and stores the layout whole', () => {
    setSidebarWidth(1000);
    setInspectorWidth(100.6);
    expect(getState().layout).toEqual({ sideW: 480, detailW: 300, sideHidden: false, detailHidden: false });
    setSidebarWidth(200.4);
    expect(JSON.parse(localStorage.getItem('corvalent-layout')!)).toEqual({
      sideW: 200,
      detailW: 300,
      sideHidden: false,
      detailHidden: false,
    });
  });

  it.each([
    ['a stored layout', '{"sideW":300,"detailHidden":true}', { sideW: 300, detailW: null, sideHidden: false, detailHidden: true }],
    ['not JSON', '{oops', { sideW: null, detailW: null, sideHidden: false, detailHidden: false }],
    ['not an object', '[1,2]', { sideW: null, detailW: null, sideHidden: false, detailHidden: false }],
    ['fields of the wrong kind', '{"sideW":"wide","sideHidden":1}', { sideW: null, detailW: null, sideHidden: false, detailHidden: false }],
  ])('loading %s', (_, text, layout) => {
    localStorage.setItem('corvalent-layout', text);
    loadLayout();
    expect(getState().layout).toEqual(layout);
  });

  it('storage that fails is ignored', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(() => setSidebarWidth(300)).not.toThrow();
    expect(() => loadLayout()).not.toThrow();
    expect(getState().layout.sideW).toBe(300);
  });
});

describe('pane resizer', () => {
  function drag(to: number | null, release = true) {
    const resized: (number | null)[] = [];
    let hidden = 0;
    render(
      <PaneResizer
        edge="right"
        label="Resize the sidebar"
        min={180}
        width={() => 256}
        onResize={(px) => {
          resized.push(px);
          setSidebarWidth(px);
        }}
        onHide={() => hidden++}
      />,
    );
    const handle = screen.getByRole('separator', { name: 'Resize the sidebar' });
    fireEvent.pointerDown(handle, { button: 0, pointerId: 1, clientX: 500 });
    expect(document.body).toHaveClass('resizing');
    if (to !== null) fireEvent.pointerMove(handle, { pointerId: 1, clientX: 500 + to - 256 });
    if (release) fireEvent.pointerUp(handle, { pointerId: 1, clientX: 500 + (to ?? 256) - 256 });
    return { resized, hidden: () => hidden, handle };
  }

  it.each([
    ['dragged to 90 it shows 180 and hides on release', 90, [180], 1],
    ['released at 100 it stays at 180', 100, [180], 0],
    ['released at 99 it hides', 99, [180], 1],
    ['dragged wider it follows', 300, [300], 0],
  ])('%s', (_, to, resized, hides) => {
    const d = drag(to);
    expect(d.resized).toEqual(resized);
    expect(d.hidden()).toBe(hides);
    expect(getState().layout.sideW).toBe(resized[0]);
    expect(document.body).not.toHaveClass('resizing');
  });

  it('the inspector edge grows to the left', () => {
    const seen: (number | null)[] = [];
    render(<PaneResizer edge="left" label="Resize the inspector" min={300} width={() => 420} onResize={(px) => seen.push(px)} onHide={() => {}} />);
    const h = screen.getByRole('separator');
    fireEvent.pointerDown(h, { button: 0, pointerId: 2, clientX: 800 });
    fireEvent.pointerMove(h, { pointerId: 2, clientX: 700 });
    expect(seen).toEqual([520]);
  });

  it('a double click restores the default', async () => {
    setSidebarWidth(400);
    const d = drag(null, true);
    await userEvent.dblClick(d.handle);
    expect(d.resized).toContain(null);
    expect(getState().layout.sideW).toBeNull();
  });
});

describe('window grid', () => {
  const root = () => document.querySelector<HTMLElement>('.window')!;

  it('shows the empty screen only after start-up, without panes', async () => {
    fake.defer('recent_repos');
    render(<Window />);
    expect(root()).toHaveClass('no-repo');
    expect(screen.queryByText('Open a repository')).toBeNull();
    const boot = startPage();
    (await fake.next('recent_repos')).resolve([{ path: '/src/api', name: 'api', openedAt: Math.floor(Date.now() / 1000) - 90 }]);
    await act(() => boot);
    expect(screen.getByRole('heading', { name: 'Open a repository' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /api/ })).toHaveTextContent('1 min ago');
    expect(document.querySelector('.side-col, .detail-col')).toBeNull();
  });

  // A start repository whose open takes a while (a remote one connects
  // first): its tab shows it opening, over the stored ones, and never the
  // empty screen; a failed open says so and leaves no tab of it.
  it.each([
    { outcome: 'opens', tabs: ['/src/api', 'ssh://box/~/app'] },
    { outcome: 'fails', tabs: ['/src/api'] },
  ])('draws the start repository opening in its tab until it $outcome', async ({ outcome, tabs }) => {
    saveTabs(['/src/api']);
    window.history.replaceState(null, '', `/?repo=${encodeURIComponent('ssh://box/~/app')}`);
    try {
      fake.defer('open_repo');
      render(<Window />);
      let boot = Promise.resolve();
      act(() => {
        boot = startPage();
      });
      const open = await act(() => fake.next('open_repo'));
      expect(open.args).toEqual({ path: 'ssh://box/~/app' });
      await act(() => settle());
      const on = document.querySelector('.repo-tabs .rt.on');
      expect(on).toHaveTextContent('app on box');
      expect(on?.querySelector('.rt-busy')).not.toBeNull();
      expect([...document.querySelectorAll('.repo-tabs .rt')].map((t) => t.textContent)).toEqual(['api', 'app on box']);
      expect(screen.queryByText('Open a repository')).toBeNull();
      await act(() => {
        if (outcome === 'opens') open.resolve(repoInfo('ssh://box/~/app'));
        else open.reject({ code: 'not_found', message: 'ssh://box/~/app is not a folder.' });
        return boot;
      });
      await act(() => settle());
      expect(getState().repoTabs).toEqual(tabs);
      expect(document.querySelectorAll('.repo-tabs .rt')).toHaveLength(tabs.length);
      expect(document.querySelector('.rt-busy')).toBeNull();
      if (outcome === 'fails') {
        expect(screen.getByRole('heading', { name: 'Open a repository' })).toBeInTheDocument();
        expect(getState().toasts.map((t) => t.text)).toEqual([expect.stringContaining("Couldn't open box:~/app.")]);
      } else {
        expect(getState().repo?.path).toBe('ssh://box/~/app');
      }
    } finally {
      window.history.replaceState(null, '', '/');
    }
  });

  it('adds the tab row with the first repository; the inspector only on History', async () => {
    render(<Window />);
    expect(root()).not.toHaveClass('has-tabs');
    await act(() => openRepository('/src/api'));
    expect(root()).toHaveClass('has-tabs');
    expect(root().style.gridTemplateRows).toBe('46px 34px minmax(0, 1fr)');
    expect(document.querySelector('.detail-col')).not.toBeNull();
    await userEvent.click(screen.getByRole('tab', { name: 'Changes' }));
    expect(root()).toHaveClass('no-detail');
    expect(document.querySelector('.detail-col')).toBeNull();
    expect(getState().layout.detailHidden).toBe(false);
    await userEvent.click(screen.getByRole('button', { name: 'Hide the sidebar' }));
    expect(document.querySelector('.side-col')).toBeNull();
    expect(root().style.gridTemplateColumns).toBe('minmax(0, 1fr)');
    expect(screen.getByRole('button', { name: 'Show the sidebar' })).toHaveAttribute('aria-pressed', 'false');
  });

  it('shows a folder that is gone in place of the views, and the views once it is back', async () => {
    const gone = { code: 'folderGone', message: "The folder /src/api doesn't exist any more." };
    await openRepository('/src/api');
    render(<Window />);
    expect(screen.getByRole('tab', { name: 'Changes' })).toBeInTheDocument();
    fake.fail('status', gone);
    set({ toasts: [] });
    await act(() => refresh());
    expect(screen.getByRole('status')).toHaveTextContent('This folder is gone: /src/api.');
    expect(screen.queryByRole('tab', { name: 'Changes' })).toBeNull();
    expect(screen.queryByText('No changes. Everything is committed.')).toBeNull();
    expect(getState().toasts).toEqual([]);
    fake.reply('status', []);
    await act(() => refresh());
    expect(screen.queryByText(/This folder is gone/)).toBeNull();
    expect(screen.getByRole('tab', { name: 'Changes' })).toBeInTheDocument();
  });

  it('passes stored widths and the workspace colour as style variables', async () => {
    set({
      layout: { sideW: 300, detailW: null, sideHidden: false, detailHidden: false },
      workspace: { id: 'w', name: 'Work', accent: '--lane-3', identityId: null, rules: [], repos: [] },
    });
    render(<Window />);
    expect(root().style.getPropertyValue('--side-w')).toBe('300px');
    expect(root().style.getPropertyValue('--detail-w')).toBe('');
    expect(root().style.getPropertyValue('--ws')).toBe('var(--lane-3)');
    expect(screen.getByText('Work')).toHaveClass('ws-switch');
  });

  it.each([
    ['--lane-8', 'var(--lane-8)'],
    ['var(--lane-3)', 'var(--lane-3)'],
    ['var(--lane-3); color: red', null],
    ['#22b8a7', '#22b8a7'],
    ['red; background: url(x)', null],
    ['--lane-9', null],
    [null, null],
  ])('accent %j is used as %j', (accent, colour) => {
    expect(accentColour(accent)).toBe(colour);
  });

  it('counts changed paths and live worktrees on the view tabs', async () => {
    await openRepository('/src/api');
    const wt = { path: '/w', prunable: false } as never;
    set({
      status: [
        { path: 'a', oldPath: null, kind: 'modified', side: 'staged', additions: 1, deletions: 0 },
        { path: 'a', oldPath: null, kind: 'modified', side: 'unstaged', additions: 1, deletions: 0 },
        { path: 'b', oldPath: null, kind: 'added', side: 'staged', additions: 1, deletions: 0 },
      ],
      worktrees: [wt, { ...(wt as object), path: '/x' } as never, { path: '/y', prunable: true } as never],
    });
    render(<Window />);
    expect(screen.getByRole('tab', { name: /^Changes/ }).querySelector('.pill')).toHaveTextContent('2');
    expect(screen.getByRole('tab', { name: /^Worktrees/ }).querySelector('.n')).toHaveTextContent('2');
    const history = screen.getByRole('tab', { name: 'History' });
    history.focus();
    await userEvent.keyboard('{ArrowRight}');
    expect(getState().tab).toBe('worktrees');
    expect(screen.getByRole('tab', { name: /^Worktrees/ })).toHaveFocus();
    await userEvent.keyboard('{ArrowRight}');
    expect(getState().tab).toBe('changes');
  });

  it('a press on the empty title bar drags, a double press maximises, buttons do neither', async () => {
    render(<Window />);
    const bar = document.querySelector('.titlebar')!;
    fireEvent.mouseDown(bar, { button: 0, detail: 1 });
    fireEvent.mouseDown(bar, { button: 0, detail: 2 });
    fireEvent.mouseDown(screen.getByRole('button', { name: 'Preferences' }), { button: 0, detail: 1 });
    await settle();
    expect(fake.calls.map((c) => c.cmd).filter((c) => c.startsWith('plugin:window'))).toEqual([
      'plugin:window|start_dragging',
      'plugin:window|internal_toggle_maximize',
    ]);
  });

  it('the update pill opens Settings', async () => {
    set({ update: { version: '0.3.0', currentVersion: '0.2.0', notes: null } });
    render(<Window />);
    const pill = screen.getByRole('button', { name: 'Update' });
    expect(pill).toHaveAttribute('title', 'Corvalent 0.3.0 is available');
    await userEvent.click(pill);
    expect(getState().sheet).toBe('settings');
  });
});

describe('repository tabs', () => {
  const open = async (p: string | null) => {
    if (p) await openRepository(p);
  };
  const cases: { name: string; tabs: string[]; open: string | null; step: () => Promise<void>; want: string[]; openAfter: string | null }[] = [
    { name: 'opening C while A is open', tabs: ['/A', '/B'], open: '/A', step: () => open('/C'), want: ['/A', '/C', '/B'], openAfter: '/C' },
    { name: 'opening A again', tabs: ['/A', '/B'], open: '/B', step: () => open('/A'), want: ['/A', '/B'], openAfter: '/A' },
    { name: 'closing the open tab B opens C', tabs: ['/A', '/B', '/C'], open: '/B', step: () => closeTab('/B'), want: ['/A', '/C'], openAfter: '/C' },
    { name: 'closing the open last tab C opens B', tabs: ['/A', '/B', '/C'], open: '/C', step: () => closeTab('/C'), want: ['/A', '/B'], openAfter: '/B' },
    { name: 'closing the only tab closes the repository', tabs: ['/A'], open: '/A', step: () => closeTab('/A'), want: [], openAfter: null },
    { name: 'closing another tab only removes it', tabs: ['/A', '/B', '/C'], open: '/B', step: () => closeTab('/A'), want: ['/B', '/C'], openAfter: '/B' },
    { name: 'Next with none open opens the first', tabs: ['/A', '/B', '/C'], open: null, step: () => cycleTabs(1), want: ['/A', '/B', '/C'], openAfter: '/A' },
    { name: 'Previous with none open opens the second', tabs: ['/A', '/B', '/C'], open: null, step: () => cycleTabs(-1), want: ['/A', '/B', '/C'], openAfter: '/B' },
    { name: 'Previous from the first wraps', tabs: ['/A', '/B', '/C'], open: '/A', step: () => cycleTabs(-1), want: ['/A', '/B', '/C'], openAfter: '/C' },
    { name: 'one tab does not cycle', tabs: ['/A'], open: null, step: () => cycleTabs(1), want: ['/A'], openAfter: null },
    { name: 'dropping the first on the last', tabs: ['/A', '/B', '/C'], open: null, step: async () => moveTab('/A', 2), want: ['/B', '/C', '/A'], openAfter: null },
    { name: 'moving past the end', tabs: ['/A', '/B'], open: null, step: async () => moveTab('/A', 9), want: ['/B', '/A'], openAfter: null },
  ];

  it.each(cases)('$name', async ({ tabs, open: before, step, want, openAfter }) => {
    if (before) await openRepository(before);
    saveTabs(tabs);
    await step();
    expect(getState().repoTabs).toEqual(want);
    expect(JSON.parse(localStorage.getItem('corvalent-tabs:main')!)).toEqual(want);
    expect(getState().repo?.path ?? null).toBe(openAfter);
  });

  it('closes the repository when the tab that takes the place of the closed one does not open', async () => {
    await openRepository('/A');
    saveTabs(['/A', '/gone']);
    fake.reply('open_repo', (a) => {
      if (a.path === '/gone') throw { code: 'invalid', message: '/gone is not a folder.' };
      return repoInfo(String(a.path));
    });
    await closeTab('/A');
    expect(getState().repo).toBeNull();
    expect(getState().repoTabs).toEqual(['/gone']);
    expect(getState().toasts.map((t) => t.text)).toEqual(["Couldn't open /gone. /gone is not a folder."]);
  });

  it.each([
    // Like names on one machine: the fewest last parent folders that differ.
    [['/src/a/server', '/src/b/server', 'ssh://dev-box/~/server'], ['a/server', 'b/server', 'server on dev-box']],
    [['/w/proj1/app', '/w/proj16/app', '/w/proj6/app'], ['proj1/app', 'proj16/app', 'proj6/app']],
    [['/a/x/app', '/b/x/app', '/c/y/app'], ['a/x/app', 'b/x/app', 'y/app']],
    // A like name with fewer parents reads from the root.
    [['/x/app', '/y/x/app'], ['/x/app', 'y/x/app']],
    [['/app', '/y/app'], ['/app', 'y/app']],
    // Another machine tells like names apart by itself.
    [['/home/u/repos/git', 'ssh://testbox/tmp/git'], ['git', 'git on testbox']],
    [['ssh://testbox/~/a/git', 'ssh://testbox/~/b/git', 'ssh://other/~/a/git'], ['a/git on testbox', 'b/git on testbox', 'git on other']],
    [['ssh://dev-box/~/src/infra', '/src/api'], ['infra on dev-box', 'api']],
    [['/src/api/', '/src/web'], ['api', 'web']],
  ])('labels %j as %j', (tabs, labels) => {
    expect(tabLabels(tabs).map((l) => l.text)).toEqual(labels);
    expect(tabs.map((t) => tabLabel(t, tabs))).toEqual(labels);
  });

  it('keeps the name and host whole and cuts only the parent folders', async () => {
    render(<Window />);
    await act(async () => {
      await openRepository('/w/proj1/app');
      await openRepository('ssh://testbox/~/proj16/app');
      await openRepository('ssh://testbox/~/proj1/app');
    });
    const parts = [...document.querySelectorAll('.rt-name')].map((n) => [...n.children].map((c) => [c.className, c.textContent]));
    expect(parts).toEqual([
      [['rt-base', 'app']],
      [['rt-parent', 'proj16'], ['rt-base', '/app on testbox']],
      [['rt-parent', 'proj1'], ['rt-base', '/app on testbox']],
    ]);
    expect(screen.getByRole('tab', { name: 'proj1/app on testbox' })).toHaveAttribute('aria-selected', 'true');
  });

  it('keeps one list per window label', async () => {
    localStorage.setItem('corvalent-tabs:main', JSON.stringify(['/main-tab']));
    localStorage.setItem('corvalent-tabs:ws-1a2b', JSON.stringify(['/ws-tab']));
    fake.shell.label = 'ws-1a2b';
    await startPage();
    expect(getState().repoTabs).toEqual(['/ws-tab']);
    await openRepository('/other');
    expect(JSON.parse(localStorage.getItem('corvalent-tabs:ws-1a2b')!)).toEqual(['/ws-tab', '/other']);
    expect(JSON.parse(localStorage.getItem('corvalent-tabs:main')!)).toEqual(['/main-tab']);
  });

  it('the strip: tooltip, close buttons, middle click and drop', async () => {
    render(<Window />);
    await act(async () => {
      await openRepository('/src/a/server');
      await openRepository('/src/b/server');
    });
    expect(screen.getByRole('tab', { name: 'b/server' })).toHaveAttribute('aria-selected', 'true');
    expect(screen.getByRole('tab', { name: 'a/server' })).toHaveAttribute('title', '/src/a/server');
    expect(screen.getByRole('button', { name: 'Close a/server' })).toHaveAttribute('title', 'Close tab (Ctrl+W)');
    const tabs = () => [...document.querySelectorAll('.rt')];
    const data = { data: '', setData: (_: string, v: string) => (data.data = v), getData: () => data.data, effectAllowed: '' };
    fireEvent.dragStart(tabs()[0], { dataTransfer: data });
    fireEvent.dragOver(tabs()[1], { dataTransfer: data });
    fireEvent.drop(tabs()[1], { dataTransfer: data });
    expect(getState().repoTabs).toEqual(['/src/b/server', '/src/a/server']);
    fireEvent(tabs()[1], new MouseEvent('auxclick', { bubbles: true, button: 1 }));
    await act(() => settle());
    expect(getState().repoTabs).toEqual(['/src/b/server']);
  });
});
