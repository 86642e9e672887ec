import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { WorktreeSheets } from './WorktreeSheets';
import { applySetupProgress } from '../page/setupProgress';
import { openNewWorktreeSheet } from '../page/overlays';
import { openRepository } from '../page/repository';
import { getState, set, type PageState } from '../store';
import { resetHistory } from '../history/cache';
import { FakeBackend, scriptRepositories, settle } from '../test/fakeBackend';
import type { SetupEvent } from '../types';
import { createWorktree, recipeSummary, type Recipe } from './create';
import { PREVIEW_DELAY_MS } from './NewWorktreeSheet';
import { branch, mainWt, wt } from './testkit';
import { fakeClock } from '../test/clock';
import { installRegistry } from '../registry';
import { pageRegistry } from '../wiring';
import { freshWindow } from '../windowState';

let fake: FakeBackend;
const RECIPE: Recipe = { copy: ['.env'], symlink: [], run: ['npm ci'] };

beforeEach(async () => {
  installRegistry(pageRegistry());
  freshWindow();
  resetHistory(null);
  fake = scriptRepositories(new FakeBackend().install())
    .reply('branches', [branch('main'), branch('feat/x', 'remote'), branch('origin/feat/x', 'remote'), branch('topic')])
    .reply('worktrees', [mainWt()])
    .reply('worktree_settings', { pathPattern: '../<repo>.worktrees/<branch>', recipe: RECIPE })
    .reply('worktree_path_for', (a) => `/wt/${String(a.branch).replace(/\//g, '-')}`)
    .reply('add_worktree', (a) => {
      const src = (a.opts as { source: Record<string, unknown> }).source;
      const name = String(src.name ?? src.branch ?? `pr-${src.number}`);
      return wt({ path: `/wt/${name}`, branch: name });
    });
  await openRepository('/r');
  set({ toasts: [] });
});

afterEach(() => {
  vi.useRealTimers();
});

async function show(choices: PageState['newWorktree'] = { source: 'newBranch' }) {
  openNewWorktreeSheet(choices);
  render(<WorktreeSheets />);
  await act(() => settle());
}

const folder = () => screen.getByRole('textbox', { name: 'Folder' });
const create = () => screen.getByRole('button', { name: /Create worktree|Creating…/ });
const event = (over: Partial<SetupEvent>): SetupEvent => ({
  worktree: '/wt/feat',
  step: 'Copy .env',
  status: 'running',
  output: null,
  done: false,
  ...over,
});

/** Runs the folder preview's pause out on the fake clock, and lets its reply land. */
const afterPreview = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(PREVIEW_DELAY_MS);
    await settle();
  });

describe('new worktree form', () => {
  it('a pull request number keeps its digits; 0 is refused before anything is sent', async () => {
    const user = fakeClock();
    await show({ source: 'pr' });
    const number = screen.getByRole('textbox', { name: 'Pull request number' });
    expect(number).toHaveFocus();
    await user.type(number, '4a1');
    expect(number).toHaveValue('41');
    expect(screen.getByText(/into the branch/)).toHaveTextContent('Fetched from origin into the branch pr-41.');
    await afterPreview();
    expect(fake.callsOf('worktree_path_for').pop()).toEqual({ repo: '/r', branch: 'pr-41' });
    expect(folder()).toHaveValue('/wt/pr-41');
    await user.clear(number);
    await user.type(number, '0');
    await user.click(create());
    expect(screen.getByRole('alert')).toHaveTextContent('Type the pull request number, like 412.');
    expect(fake.callsOf('add_worktree')).toEqual([]);
  });

  it('previews 120 ms after the last change and ignores an overtaken reply', async () => {
    vi.useFakeTimers();
    fake.defer('worktree_path_for');
    await show();
    const name = screen.getByRole('textbox', { name: 'Name' });
    fireEvent.change(name, { target: { value: 'a' } });
    act(() => vi.advanceTimersByTime(PREVIEW_DELAY_MS - 20));
    fireEvent.change(name, { target: { value: 'ab' } });
    act(() => vi.advanceTimersByTime(PREVIEW_DELAY_MS - 1));
    expect(fake.pendingCount('worktree_path_for')).toBe(0);
    act(() => vi.advanceTimersByTime(1));
    const first = await fake.next<string>('worktree_path_for');
    expect(first.args.branch).toBe('ab');
    fireEvent.change(name, { target: { value: 'abc' } });
    act(() => vi.advanceTimersByTime(PREVIEW_DELAY_MS));
    const second = await fake.next<string>('worktree_path_for');
    await act(async () => {
      second.resolve('/wt/abc');
      await settle();
      first.resolve('/wt/ab');
      await settle();
    });
    expect(folder()).toHaveValue('/wt/abc');
    // Emptying the name empties the folder at once.
    fireEvent.change(name, { target: { value: ' ' } });
    expect(folder()).toHaveValue('');
    expect(create()).toBeDisabled();
  });

  it('a remote branch previews without its remote and is sent as typed', async () => {
    const user = fakeClock();
    await show();
    expect(screen.getByRole('textbox', { name: 'Name' })).toHaveFocus();
    await user.click(screen.getByRole('radio', { name: 'Existing branch' }));
    const field = screen.getByRole('combobox', { name: 'Branch' });
    expect(field).toHaveFocus();
    await user.type(field, 'origin/feat/x');
    await afterPreview();
    expect(fake.callsOf('worktree_path_for').pop()?.branch).toBe('feat/x');
    await user.click(create());
    await act(() => settle());
    expect(fake.callsOf('add_worktree')).toEqual([
      { repo: '/r', opts: { source: { kind: 'branch', branch: 'origin/feat/x' }, path: null, runRecipe: true } },
    ]);
  });

  it('offers branches not checked out anywhere and no remote HEADs', async () => {
    fake.reply('branches', [branch('main'), branch('topic'), branch('origin/HEAD', 'remote'), branch('origin/main', 'remote')]);
    await act(() => openRepository('/r'));
    await show({ source: 'branch' });
    const options = [...document.querySelectorAll('#wt-branches option')].map((o) => o.getAttribute('value'));
    expect(options).toEqual(['topic', 'origin/main']);
  });

  it('a folder typed by hand wins until "Use the pattern", and is sent', async () => {
    const user = fakeClock();
    await show();
    await user.type(screen.getByRole('textbox', { name: 'Name' }), 'feat');
    await afterPreview();
    await user.clear(folder());
    await user.type(folder(), ' /elsewhere ');
    await user.type(screen.getByRole('textbox', { name: 'Name' }), '2');
    await afterPreview();
    expect(folder()).toHaveValue(' /elsewhere ');
    await user.click(create());
    await act(() => settle());
    expect(fake.callsOf('add_worktree').pop()?.opts).toMatchObject({ path: '/elsewhere' });
  });

  it('"Use the pattern" gives the preview back', async () => {
    const user = fakeClock();
    await show();
    await user.type(screen.getByRole('textbox', { name: 'Name' }), 'feat');
    await user.type(folder(), 'x');
    await user.click(screen.getByRole('button', { name: 'Use the pattern' }));
    await afterPreview();
    expect(folder()).toHaveValue('/wt/feat');
    expect(screen.queryByRole('button', { name: 'Use the pattern' })).toBeNull();
  });

  it.each<[string, unknown]>([
    ['There\'s no branch called feat.', { code: 'invalid', message: "There's no branch called feat." }],
    ['“a b” isn\'t a valid branch name.', { code: 'invalid', message: '“a b” isn\'t a valid branch name.' }],
    ['/wt/feat already exists. Pick another folder.', { code: 'invalid', message: '/wt/feat already exists. Pick another folder.' }],
    ['Command add_worktree failed', 'Command add_worktree failed'],
  ])('a refusal stays in the error line: %s', async (text, failure) => {
    fake.fail('add_worktree', failure);
    await show();
    await userEvent.type(screen.getByRole('textbox', { name: 'Name' }), 'feat');
    await userEvent.click(create());
    await act(() => settle());
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(getState().sheet).toBe('newWorktree');
    expect(create()).toBeEnabled();
  });

  it('sends the start of a new branch, or null for HEAD', async () => {
    await show();
    await userEvent.type(screen.getByRole('textbox', { name: 'Name' }), ' feat ');
    const start = screen.getByRole('combobox', { name: 'Starts from' });
    expect(start).toHaveValue('main');
    await userEvent.clear(start);
    await userEvent.click(create());
    await act(() => settle());
    expect(fake.callsOf('add_worktree').pop()?.opts).toMatchObject({ source: { kind: 'newBranch', name: 'feat', start: null } });
  });

  it('without the recipe: closes, shows the Worktrees tab and names the worktree and its folder', async () => {
    await show();
    await userEvent.type(screen.getByRole('textbox', { name: 'Name' }), 'feat');
    await userEvent.click(screen.getByRole('checkbox', { name: 'Run the setup recipe' }));
    await userEvent.click(create());
    await act(() => settle());
    expect(getState()).toMatchObject({ sheet: null, tab: 'worktrees' });
    expect(getState().toasts.map((t) => t.text)).toEqual(['Created the feat worktree in /wt/feat.']);
    expect(getState().setup).toEqual({});
  });

  it('shows the recipe, and "Edit recipe" remembers the source and branch', async () => {
    await show({ source: 'branch', branch: 'topic' });
    expect(screen.getByText(/^Copies \.env, runs npm ci\./)).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Edit recipe' }));
    expect(getState()).toMatchObject({ sheet: 'worktreeSettings', newWorktree: { source: 'branch', branch: 'topic', back: true } });
  });
});

describe('set-up progress', () => {
  async function createWithRecipe() {
    await show();
    await userEvent.type(screen.getByRole('textbox', { name: 'Name' }), 'feat');
    await userEvent.click(create());
    await act(() => settle());
  }
  const heading = () => screen.getByRole('heading', { level: 2 });

  it('runs from "Setting up" to "Worktree ready"; two equal commands share a row', async () => {
    await createWithRecipe();
    expect(screen.getByRole('dialog', { name: 'Setting up the worktree' })).toBeInTheDocument();
    expect(heading()).toHaveTextContent('Setting up feat');
    expect(screen.getByRole('listitem')).toHaveTextContent('Starting the setup recipe…, running');
    expect(screen.getByRole('button', { name: 'Open in a new window' })).toHaveFocus();
    act(() => {
      applySetupProgress(event({}));
      applySetupProgress(event({ status: 'ok' }));
      applySetupProgress(event({ step: 'npm ci' }));
      applySetupProgress(event({ step: 'npm ci', status: 'ok', output: 'a\nb\nc\nd\ne' }));
      applySetupProgress(event({ step: 'npm ci' }));
    });
    const rows = () => screen.getAllByRole('listitem').map((li) => li.textContent);
    expect(rows()).toEqual(['Copy .env, done', 'npm ci, running']);
    expect(screen.getByText('You can close this. Setup carries on, and the board shows its progress.')).toBeInTheDocument();
    act(() => {
      applySetupProgress(event({ step: 'npm ci', status: 'ok', output: '1\n2\n3\n4\n5\n6' }));
      applySetupProgress(event({ step: 'Done', status: 'ok', done: true }));
    });
    expect(heading()).toHaveTextContent('Worktree ready');
    expect(rows()).toEqual(['Copy .env, done', 'npm ci, done', 'Done, done']);
    expect(document.querySelector('pre')?.textContent).toBe('3\n4\n5\n6');
    await userEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(getState()).toMatchObject({ sheet: null, tab: 'worktrees' });
  });

  it('a failed step stops the run', async () => {
    await createWithRecipe();
    act(() => {
      applySetupProgress(event({ step: 'npm ci', status: 'failed', output: 'npm: not found' }));
      applySetupProgress(event({ step: 'Done', status: 'ok', done: true }));
    });
    expect(heading()).toHaveTextContent('Setup stopped');
    expect(screen.getByRole('alert')).toHaveTextContent('A step failed. Open the worktree in Terminal');
    expect(screen.getAllByRole('listitem')[0]).toHaveClass('failed');
    expect(screen.getByRole('button', { name: 'Done' })).toBeInTheDocument();
  });

  it('"Open in a new window" closes the sheets and opens the worktree', async () => {
    await createWithRecipe();
    await userEvent.click(screen.getByRole('button', { name: 'Open in a new window' }));
    await act(() => settle());
    expect(getState().sheet).toBeNull();
    expect(fake.callsOf('open_window')).toEqual([{ repo: '/wt/feat' }]);
  });
});

describe('createWorktree', () => {
  it('keeps events that came before the reply, a "Done" among them', async () => {
    fake.defer('add_worktree');
    const result = createWorktree({ source: { kind: 'newBranch', name: 'feat', start: null }, path: null, runRecipe: true });
    const call = await fake.next('add_worktree');
    applySetupProgress(event({ step: 'Done', status: 'ok', done: true }));
    call.resolve(wt({ path: '/wt/feat' }));
    expect(await result).toMatchObject({ path: '/wt/feat' });
    expect(getState().setup['/wt/feat']).toMatchObject({ done: true, steps: [{ step: 'Done' }] });
  });

  it('starts an empty run so the board shows "Setting up" at once', async () => {
    await createWorktree({ source: { kind: 'pr', number: 7, remote: null }, path: null, runRecipe: true });
    expect(getState().setup['/wt/pr-7']).toEqual({ worktree: '/wt/pr-7', steps: [], done: false });
  });

  it('needs an open repository', async () => {
    set({ repo: null });
    expect(await createWorktree({ source: { kind: 'branch', branch: 'x' }, path: null, runRecipe: false })).toBe(
      'No repository is open.',
    );
  });
});

describe('recipeSummary', () => {
  it.each<[Recipe, string]>([
    [{ copy: [], symlink: [], run: [] }, 'The recipe is empty.'],
    [{ copy: ['.env', '.env.local'], symlink: [], run: [] }, 'Copies .env, .env.local.'],
    [{ copy: [], symlink: ['node_modules'], run: ['pnpm i', 'make'] }, 'Links node_modules, runs pnpm i, then make.'],
    [{ copy: ['a'], symlink: ['b'], run: ['c'] }, 'Copies a, links b, runs c.'],
  ])('%j → %s', (recipe, text) => {
    expect(recipeSummary(recipe)).toBe(text);
  });
});
