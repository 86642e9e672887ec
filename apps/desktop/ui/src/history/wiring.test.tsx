import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { App } from '../App';
import { busyFlag, getState } from '../store';
import { PAGE, resetHistory } from './cache';
import { setTabsLabel } from '../tabs';
import { FakeBackend, repoInfo, scriptRepositories, settle, type Deferred } from '../test/fakeBackend';
import { readStartAhead } from '../page/startReads';
import { setFrameWait } from '../page/frame';
import { WAIT_MS } from '../test/limits';

// @ts-expect-error: the page has no Node types; the test runner runs on Node.
import { readFileSync } from 'node:fs';
import { freshWindow } from '../windowState';

/** Every style sheet of the page, as text (the test runner loads style imports empty). */
const sheets = Object.keys(import.meta.glob('../**/*.css')).map((name) =>
  readFileSync(new URL(name, import.meta.url).pathname, 'utf8') as string,
);

/** The selectors of the page's rules that run an animation without end. */
function endlessAnimations(): string[] {
  const out: string[] = [];
  for (const css of sheets) {
    const text = css.replace(/\/\*[\s\S]*?\*\//g, '');
    // Innermost rules only: those inside an at-rule match too.
    for (const [, selectors, body] of text.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
      if (/animation[^;]*\binfinite\b/.test(body)) out.push(...selectors.split(',').map((x) => x.trim()));
    }
  }
  return out;
}


/** Waits for a check, with room for a machine busy with other builds. */
const waitLong = <T,>(check: () => T) => vi.waitFor(check, { timeout: WAIT_MS });
let fake: FakeBackend;

beforeEach(() => {
  freshWindow();
  resetHistory(null);
  setTabsLabel('main');
  window.history.replaceState(null, '', '/?repo=/r');
  fake = scriptRepositories(new FakeBackend().install(), (p) => p, 40).reply('commit_detail', (a) => ({
    oid: a.oid,
    parents: [],
    authorName: 'Ada',
    authorEmail: 'ada@example.com',
    authorTime: 0,
    committerName: 'Ada',
    committerTime: 0,
    message: `Message of ${String(a.oid).slice(-2)}`,
    refs: [],
    files: [],
    signature: null,
  }));
});

async function boot() {
  render(<App />);
  await act(() => settle(40));
  await waitLong(() => expect(getState().booted).toBe(true));
  await act(() => settle(40));
}

describe('History in the window', () => {
  it('shows the list in the History tab and the selected commit in the inspector', async () => {
    await boot();
    expect(screen.getByRole('listbox', { name: 'Commits' })).toBeInTheDocument();
    await waitLong(() => expect(screen.getByRole('heading', { name: /^Message of/ })).toBeInTheDocument());
    expect(getState().selOid).toBe('0'.repeat(40));
  });

  it('the find menu event opens the bar and focuses its field', async () => {
    await boot();
    act(() => fake.emit('menu', 'find', 'main'));
    await waitLong(() => expect(document.activeElement?.id).toBe('find-text'));
    expect(getState().search.open).toBe(true);
  });

  it('arrow keys on the page body move the selection and give the list the focus', async () => {
    await boot();
    (document.activeElement as HTMLElement | null)?.blur();
    act(() => {
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'j', bubbles: true, cancelable: true }));
    });
    expect(getState().selIndex).toBe(1);
    expect(document.activeElement).toBe(screen.getByRole('listbox', { name: 'Commits' }));
  });

  it('Escape in the find bar closes it and goes no further', async () => {
    await boot();
    act(() => fake.emit('menu', 'find', 'main'));
    await waitLong(() => expect(document.activeElement?.id).toBe('find-text'));
    act(() => {
      document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    });
    expect(getState().search.open).toBe(false);
  });
});

describe('while the history loads', () => {
  it('shows placeholders under the header and a still busy mark, and nothing shown animates without end', async () => {
    fake.defer('log_page');
    render(<App />);
    await act(() => settle(40));
    await waitLong(() => expect(document.querySelector('.rt-busy')).not.toBeNull());
    const list = screen.getByRole('listbox', { name: 'Commits' });
    expect(list.getAttribute('aria-busy')).toBe('true');
    expect(list.querySelectorAll('.row.ph[aria-busy="true"]').length).toBeGreaterThan(0);
    expect(screen.getByText('Description')).toBeInTheDocument();
    const endless = endlessAnimations();
    // The check reads the sheets: some rule animates without end (the set-up progress marks).
    expect(endless.length).toBeGreaterThan(0);
    const shown = endless.filter((sel) => document.querySelector(sel.replace(/::?(before|after)$/, '')) !== null);
    expect(shown).toEqual([]);
    const page = await fake.next('log_page');
    await act(async () => {
      page.resolve({ total: 1, offset: 0, maxLanes: 1, rows: [] });
      await settle(40);
    });
    await waitLong(() => expect(busyFlag(getState(), 'open')).toBe(false));
    expect(document.querySelector('.rt-busy')).toBeNull();
  });
});

describe('the start window', () => {
  /** Frames drawn only when the test says so. */
  function heldFrames(): () => void {
    const waiting: (() => void)[] = [];
    setFrameWait(() => new Promise<void>((resolve) => waiting.push(resolve)));
    return () => waiting.splice(0).forEach((draw) => draw());
  }
  afterEach(() => setFrameWait(() => Promise.resolve()));

  it('draws nothing until its open answers, then its history rows ahead of the sidebar and the inspector', async () => {
    fake.defer('open_repo');
    const drawFrame = heldFrames();
    readStartAhead(PAGE);
    const { container } = render(<App />);
    await act(() => settle(40));
    // Not the empty window the repository would replace at once.
    expect(container.querySelector('.window')?.childElementCount).toBe(0);
    const open = await fake.next('open_repo');
    await act(async () => {
      open.resolve(repoInfo('/r'));
      await settle(40);
    });
    const list = screen.getByRole('listbox', { name: 'Commits' });
    await waitLong(() => expect(list.querySelector('#commit-0:not(.ph)')).not.toBeNull());
    // Their columns are there, still empty, and nothing else has been read yet.
    expect(screen.getByRole('complementary', { name: 'Repository' }).querySelector('.sidebar')).toBeNull();
    expect(screen.getByRole('complementary', { name: 'Inspector' }).childElementCount).toBe(1);
    const reads = fake.commands().filter((c) => !c.startsWith('plugin:'));
    expect(reads.filter((c) => !['log_page', 'open_repo', 'resolve_location'].includes(c))).toEqual([]);
    await act(async () => {
      drawFrame();
      await settle(40);
    });
    await waitLong(() => expect(document.querySelector('.sidebar')).not.toBeNull());
    expect(screen.getByRole('region', { name: 'Commit details' })).toBeInTheDocument();
    expect(getState().drawn).toBe('all');
  });

  it.each([
    { when: 'fails', settleOpen: (open: Deferred) => open.reject({ code: 'not_found', message: 'No repository at /r.' }) },
    // Longer than the window waits for it: the open is still under way.
    { when: 'takes long', settleOpen: null },
  ])('draws the window without the repository when its open $when', async ({ settleOpen }) => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    fake.defer('open_repo');
    readStartAhead(PAGE);
    const { container } = render(<App />);
    await act(() => settle(40));
    const open = await fake.next('open_repo');
    await act(async () => {
      if (settleOpen) settleOpen(open);
      else vi.advanceTimersByTime(1000);
      await settle(40);
    });
    expect(getState().drawn).toBe('all');
    expect(getState().repo).toBeNull();
    expect(container.querySelector('.window')?.childElementCount).toBeGreaterThan(0);
  });
});
