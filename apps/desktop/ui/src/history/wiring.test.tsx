import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { App } from '../App';
import { busyFlag, getState } from '../store';
import { resetHistory } from './cache';
import { setTabsLabel } from '../tabs';
import { FakeBackend, scriptRepositories, settle } from '../test/fakeBackend';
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
