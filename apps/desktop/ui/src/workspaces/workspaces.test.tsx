import { beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { openRepository } from '../page/repository';
import { getState, set } from '../store';
import { resetHistory } from '../history/cache';
import { FakeBackend, scriptRepositories, settle } from '../test/fakeBackend';
import type { IdentityCheck, IdentityProfile, Workspace } from '../types';
import { TitleBar } from '../chrome/TitleBar';
import {
  cleanRules,
  guessFormat,
  newWorkspace,
  storeWorkspace,
  summaryText,
  switchWorkspace,
  usageText,
} from './workspaces';
import { WorkspacesSheet } from './WorkspacesSheet';
import { RepoSettingsSheet, followLine } from './RepoSettingsSheet';
import { freshWindow } from '../windowState';

let fake: FakeBackend;
const flush = () => act(() => settle(40));
const toasts = () => getState().toasts.map((t) => [t.kind, t.text]);

const ident = (id: string, label: string, over: Partial<IdentityProfile> = {}): IdentityProfile => ({
  id,
  label,
  name: `${label} Person`,
  email: `${label.toLowerCase()}@example.com`,
  signingKey: null,
  signingFormat: null,
  sshKey: null,
  ...over,
});
const space = (id: string, name: string, over: Partial<Workspace> = {}): Workspace => ({
  id,
  name,
  accent: 'var(--lane-1)',
  identityId: null,
  rules: [],
  repos: [],
  ...over,
});

beforeEach(() => {
  freshWindow();
  resetHistory(null);
  fake = scriptRepositories(new FakeBackend().install());
});

describe('texts', () => {
  it.each<[Partial<Workspace>, string]>([
    [{ rules: [{ kind: 'folder', pattern: '~/acme/**' }] }, 'folder ~/acme/**'],
    [
      {
        rules: [
          { kind: 'remote', pattern: 'host/acme/*' },
          { kind: 'tag', pattern: 'x' },
          { kind: 'host', pattern: 'y' },
        ],
      },
      'remote url host/acme/*, and 2 more rules',
    ],
    [{ rules: [{ kind: 'tag', pattern: 'a' }, { kind: 'tag', pattern: 'b' }] }, 'repo tag a, and 1 more rule'],
    [{ rules: [{ kind: 'odd' as never, pattern: 'p' }] }, 'odd p'],
    [{ repos: ['/a', '/b'] }, '2 pinned repos, no rules'],
    [{}, 'No rules yet'],
  ])('summary %#', (over, text) => expect(summaryText(space('w', 'W', over))).toBe(text));

  it.each([
    [0, 'Not used'],
    [1, '1 workspace'],
    [2, 'Shared by 2 workspaces'],
  ])('usage %i', (n, text) => expect(usageText(n)).toBe(text));

  it.each<[string, IdentityProfile['signingFormat']]>([
    ['', null],
    ['   ', null],
    ['ssh-ed25519 AAAAC3 me', 'ssh'],
    ['~/.ssh/id_ed25519.pub', 'ssh'],
    ['3AA5C34371567BD2', 'openpgp'],
  ])('format guess for %j', (key, format) => expect(guessFormat(key)).toBe(format));

  it('trims patterns and drops empty rules', () => {
    expect(
      cleanRules([
        { kind: 'folder', pattern: ' ~/a/** ' },
        { kind: 'tag', pattern: '   ' },
        { kind: 'host', pattern: 'box' },
      ]),
    ).toEqual([
      { kind: 'folder', pattern: '~/a/**' },
      { kind: 'host', pattern: 'box' },
    ]);
  });

  it.each([
    ['no workspace', null, 'Follow the workspace'],
    ['a workspace with an identity', space('w', 'Acme', { identityId: 'i1' }), 'Follow Acme: Work <work@example.com>'],
    ['a workspace without one', space('w', 'Acme'), 'Follow Acme, which has no identity'],
    ['an unknown identity', space('w', 'Acme', { identityId: 'gone' }), 'Follow Acme, which has no identity'],
  ])('follow line with %s', (_, workspace, line) => {
    expect(followLine({ workspace, identities: [ident('i1', 'Work')] })).toBe(line);
  });
});

describe('actions', () => {
  beforeEach(() => {
    fake.reply('save_workspace', (a) => a.workspace).reply('workspaces', []).reply('identities', []).reply('current_workspace', null);
    set({ analytics: { enabled: true, available: true } });
  });

  it.each([
    ['a new workspace', '', ['workspace_added']],
    ['a saved one', 'w1', []],
  ])('%s sends workspace_added only when new', async (_, id, events) => {
    expect(await storeWorkspace(space(id, 'Acme'))).toBeNull();
    expect(fake.callsOf('track').map((a) => a.event)).toEqual(events);
    expect(fake.callsOf('workspaces')).toHaveLength(1);
  });

  it('returns the backend refusal and sends nothing', async () => {
    fake.fail('save_workspace', { code: 'invalid', message: "Couldn't save settings: disk full" });
    expect(await storeWorkspace(space('', 'Acme'))).toBe("Couldn't save settings: disk full");
    expect(fake.callsOf('track')).toEqual([]);
  });

  it('a new workspace pins the open repository, takes lane 3 and the first identity', async () => {
    await openRepository('/r');
    set({ identities: [ident('i1', 'Work'), ident('i2', 'Home')] });
    expect(newWorkspace()).toEqual({
      id: '',
      name: '',
      accent: 'var(--lane-3)',
      identityId: 'i1',
      rules: [{ kind: 'folder', pattern: '' }],
      repos: ['/r'],
    });
  });

  it('switching opens the first pinned repository when this window becomes the workspace', async () => {
    const ws = space('w1', 'Acme', { repos: ['/acme/api'] });
    let here: Workspace | null = null;
    fake
      .reply('open_workspace', () => {
        here = ws;
        return null;
      })
      .reply('current_workspace', () => here);
    await openRepository('/r');
    await switchWorkspace('w1');
    expect(fake.callsOf('open_workspace')).toEqual([{ id: 'w1' }]);
    expect(getState().repo?.path).toBe('/acme/api');
    // Already this window's workspace: only the backend focuses it.
    fake.clearCalls();
    await switchWorkspace('w1');
    expect(fake.callsOf('open_repo')).toEqual([]);
  });

  it('a failed switch is an error toast', async () => {
    fake.fail('open_workspace', { code: 'invalid', message: 'No such workspace.' });
    await switchWorkspace('w9');
    expect(toasts()).toEqual([['error', "Couldn't open that workspace. No such workspace."]]);
  });
});

describe('workspaces sheet', () => {
  const identities = [ident('i1', 'Work', { signingKey: 'k.pub', signingFormat: 'ssh' }), ident('i2', 'Home')];
  const workspaces = [
    space('w1', 'Acme', { identityId: 'i1', rules: [{ kind: 'folder', pattern: '~/acme/**' }] }),
    space('w2', 'Beta', { identityId: 'i1', repos: ['/a', '/b'] }),
    space('w3', 'Gamma'),
  ];

  beforeEach(() => {
    fake
      .reply('workspaces', () => getState().workspaces)
      .reply('identities', () => getState().identities)
      .reply('current_workspace', () => getState().workspace);
  });

  it('lists workspaces and identities with their summaries and usage', () => {
    act(() => set({ sheet: 'workspaces', workspaces, identities, workspace: workspaces[1] }));
    render(<WorkspacesSheet />);
    const row = (name: RegExp) => screen.getByRole('button', { name });
    expect(row(/^Acme/)).toHaveTextContent('Acmefolder ~/acme/**Work identity');
    expect(row(/^Beta/)).toHaveTextContent('Beta (this window)2 pinned repos, no rulesWork identity');
    expect(row(/^Beta/)).toHaveFocus();
    expect(row(/^Gamma/)).toHaveTextContent('No rules yetNo identity');
    expect(row(/^Acme/).querySelector('.pill')).toHaveClass('accent');
    expect(row(/^WP/)).toHaveTextContent('WorkWork Person <work@example.com>, SSH signing keyShared by 2 workspaces');
    expect(row(/^HP/)).toHaveTextContent('Not used');
  });

  it('adds a workspace: trimmed name, patterns trimmed, empty rules dropped', async () => {
    fake.reply('save_workspace', (a) => a.workspace);
    await openRepository('/r');
    act(() => set({ sheet: 'workspaces', identities }));
    render(<WorkspacesSheet />);
    await userEvent.click(screen.getByRole('button', { name: 'Add workspace' }));
    const editor = within(screen.getByRole('dialog', { name: 'Add workspace' }));
    expect(editor.getByRole('radio', { name: 'Lane colour 3' })).toHaveAttribute('aria-checked', 'true');
    expect(editor.getByRole('combobox', { name: 'Identity' })).toHaveValue('i1');
    await userEvent.click(editor.getByRole('button', { name: 'Add workspace' }));
    expect(editor.getByRole('alert')).toHaveTextContent('Give the workspace a name.');
    await userEvent.type(editor.getByRole('textbox', { name: 'Name' }), '  Acme ');
    expect(editor.queryByRole('alert')).toBeNull();
    await userEvent.type(editor.getByRole('textbox', { name: 'Rule 1 pattern' }), ' ~/acme/** ');
    await userEvent.click(editor.getByRole('button', { name: 'Add rule' }));
    // The new row's pattern has the focus: spaces typed go into it, not to Add.
    expect(editor.getByRole('textbox', { name: 'Rule 2 pattern' })).toHaveFocus();
    await userEvent.keyboard('   ');
    expect(editor.getByRole('textbox', { name: 'Rule 2 pattern' })).toHaveValue('   ');
    await userEvent.click(editor.getByRole('button', { name: 'Add rule' }));
    await userEvent.selectOptions(editor.getByRole('combobox', { name: 'Rule 3 kind' }), 'tag');
    await userEvent.type(editor.getByRole('textbox', { name: 'Rule 3 pattern' }), 'client');
    await userEvent.click(editor.getByRole('radio', { name: 'Lane colour 5' }));
    await userEvent.click(editor.getByRole('button', { name: 'Add workspace' }));
    await flush();
    expect(fake.callsOf('save_workspace')).toEqual([
      {
        workspace: {
          id: '',
          name: 'Acme',
          accent: 'var(--lane-5)',
          identityId: 'i1',
          rules: [
            { kind: 'folder', pattern: '~/acme/**' },
            { kind: 'tag', pattern: 'client' },
          ],
          repos: ['/r'],
        },
      },
    ]);
    expect(screen.getByRole('dialog', { name: 'Workspaces' })).toBeInTheDocument();
  });

  it('without an open repository the pinned list starts empty', async () => {
    act(() => set({ sheet: 'workspaces' }));
    render(<WorkspacesSheet />);
    await userEvent.click(screen.getByRole('button', { name: 'Add workspace' }));
    expect(screen.getByText('No pinned repos.')).toBeInTheDocument();
  });

  it('keeps a refusal in the editor with its fields', async () => {
    fake.fail('save_workspace', { code: 'invalid', message: "Couldn't save settings: read-only" });
    act(() => set({ sheet: 'workspaces', workspaces, identities }));
    render(<WorkspacesSheet />);
    await userEvent.click(screen.getByRole('button', { name: /^Acme/ }));
    const editor = within(screen.getByRole('dialog', { name: 'Edit Acme' }));
    await userEvent.click(editor.getByRole('button', { name: 'Save' }));
    await flush();
    expect(editor.getByRole('alert')).toHaveTextContent("Couldn't save settings: read-only");
    expect(editor.getByRole('textbox', { name: 'Name' })).toHaveValue('Acme');
  });

  it('guesses the signing format, and saves no format for a cleared key', async () => {
    fake.reply('save_identity', (a) => a.identity);
    act(() => set({ sheet: 'workspaces' }));
    render(<WorkspacesSheet />);
    await userEvent.click(screen.getByRole('button', { name: 'Add identity' }));
    const editor = within(screen.getByRole('dialog', { name: 'Add identity' }));
    const format = editor.getByRole('combobox', { name: 'Format' });
    expect(format).toBeDisabled();
    await userEvent.type(editor.getByRole('textbox', { name: 'Signing key' }), 'ssh-ed25519 AAAA');
    expect(format).toHaveValue('ssh');
    await userEvent.clear(editor.getByRole('textbox', { name: 'Signing key' }));
    expect(format).toBeDisabled();
    await userEvent.type(editor.getByRole('textbox', { name: 'Label' }), ' Work ');
    await userEvent.click(editor.getByRole('button', { name: 'Add identity' }));
    expect(editor.getByRole('alert')).toHaveTextContent('Fill in the name and email Git should commit with.');
    await userEvent.type(editor.getByRole('textbox', { name: 'Name' }), 'Ada');
    await userEvent.type(editor.getByRole('textbox', { name: 'Email' }), ' ada@example.com ');
    await userEvent.click(editor.getByRole('button', { name: 'Add identity' }));
    await flush();
    expect(fake.callsOf('save_identity')).toEqual([
      {
        identity: {
          id: '',
          label: 'Work',
          name: 'Ada',
          email: 'ada@example.com',
          signingKey: null,
          signingFormat: null,
          sshKey: null,
        },
      },
    ]);
  });

  it('a key id makes GPG; a format picked by hand stays while typing', async () => {
    act(() => set({ sheet: 'workspaces' }));
    render(<WorkspacesSheet />);
    await userEvent.click(screen.getByRole('button', { name: 'Add identity' }));
    const key = screen.getByRole('textbox', { name: 'Signing key' });
    const format = screen.getByRole('combobox', { name: 'Format' });
    await userEvent.type(key, '3AA5C34371567BD2');
    expect(format).toHaveValue('openpgp');
    await userEvent.selectOptions(format, 'ssh');
    await userEvent.type(key, '99');
    expect(format).toHaveValue('ssh');
  });

  it('deleting an identity leaves its workspaces with No identity', async () => {
    fake.reply('delete_identity', () => {
      set({
        identities: getState().identities.filter((i) => i.id !== 'i1'),
        workspaces: getState().workspaces.map((w) => (w.identityId === 'i1' ? { ...w, identityId: null } : w)),
      });
      return null;
    });
    act(() => set({ sheet: 'workspaces', workspaces, identities }));
    render(<WorkspacesSheet />);
    await userEvent.click(screen.getByRole('button', { name: /^WP/ }));
    expect(screen.getByRole('dialog', { name: 'Edit Work' })).toHaveTextContent(
      'Used by Acme and Beta. Changes apply to every repo there.',
    );
    await userEvent.click(screen.getByRole('button', { name: 'Delete identity' }));
    await flush();
    expect(fake.callsOf('delete_identity')).toEqual([{ id: 'i1' }]);
    expect(screen.getByRole('button', { name: /^Acme/ })).toHaveTextContent('No identity');
  });
});

describe('title bar switcher', () => {
  it('lists the workspaces with this window checked, then the sheet', async () => {
    const ws = [space('w1', 'Acme', { accent: 'var(--lane-2)' }), space('w2', 'Beta')];
    act(() => set({ workspaces: ws, workspace: ws[0] }));
    render(<TitleBar />);
    await userEvent.click(screen.getByRole('button', { name: 'Workspace: Acme. Switch workspace' }));
    const menu = getState().menu!;
    expect(menu.label).toBe('Workspaces');
    expect(menu.items.map((i) => ('label' in i ? `${i.label}${'checked' in i && i.checked ? ' ✓' : ''}` : '-'))).toEqual([
      'Workspaces',
      'Acme ✓',
      'Beta',
      '-',
      'Manage workspaces…',
    ]);
    const manage = menu.items[4] as { run: () => void };
    manage.run();
    expect(getState().sheet).toBe('workspaces');
  });

  it('reads none without a workspace', () => {
    render(<TitleBar />);
    expect(screen.getByRole('button', { name: 'Workspace: none. Switch workspace' })).toHaveTextContent('Corvalent');
  });
});

describe('repository settings sheet', () => {
  const identities = [ident('i1', 'Work'), ident('i2', 'Home')];
  const check = (over: Partial<IdentityCheck> = {}): IdentityCheck => ({
    current: { name: 'Ada', email: 'ada@home.example', signingKey: null },
    expected: null,
    source: null,
    mismatch: false,
    ...over,
  });
  let stored: string[];

  beforeEach(async () => {
    stored = [];
    fake
      .reply('repo_tags', () => stored)
      .reply('set_repo_tags', (a) => {
        stored = [...new Set((a.tags as string[]).map((t) => t.trim()).filter(Boolean))].sort();
        return null;
      })
      .reply('identities', identities)
      .reply('set_repo_identity', null);
    await openRepository('/r');
    act(() => set({ identities, sheet: 'repoSettings', toasts: [] }));
  });

  const input = () => screen.getByRole('combobox', { name: 'Add a repo tag' });
  const chips = () => [...document.querySelectorAll('.chip')].map((c) => c.textContent);

  it('adds tags by Return, "," and blur; a repeated tag only clears the input', async () => {
    render(<RepoSettingsSheet />);
    await userEvent.type(input(), 'b{Enter}');
    await flush();
    await userEvent.type(input(), ' a ,');
    await flush();
    expect(chips()).toEqual(['a', 'b']);
    expect(input()).toHaveValue('');
    await userEvent.type(input(), 'c');
    act(() => input().blur());
    await flush();
    expect(chips()).toEqual(['a', 'b', 'c']);
    const sent = fake.callsOf('set_repo_tags').length;
    await userEvent.type(input(), 'a{Enter}');
    await userEvent.type(input(), '   {Enter}');
    await flush();
    expect(fake.callsOf('set_repo_tags')).toHaveLength(sent);
    expect(input()).toHaveValue('');
  });

  it('Backspace in an empty input drops the last chip; with text it only edits', async () => {
    stored = ['a', 'b'];
    await act(async () => set({ repoTags: stored }));
    render(<RepoSettingsSheet />);
    await userEvent.type(input(), 'x{Backspace}');
    await flush();
    expect(fake.callsOf('set_repo_tags')).toEqual([]);
    await userEvent.type(input(), '{Backspace}');
    await flush();
    expect(fake.callsOf('set_repo_tags')).toEqual([{ repo: '/r', tags: ['a'] }]);
    expect(chips()).toEqual(['a']);
    await userEvent.click(screen.getByRole('button', { name: 'Remove tag a' }));
    await flush();
    expect(chips()).toEqual([]);
  });

  it('shows the page state only: the radio follows the refreshed check', async () => {
    fake.reply('identity_check', check());
    act(() => set({ identityCheck: check() }));
    render(<RepoSettingsSheet />);
    const follow = screen.getByRole('radio', { name: 'Follow the workspace' });
    expect(follow).toBeChecked();
    await userEvent.click(screen.getByRole('radio', { name: /Always Work/ }));
    await flush();
    expect(fake.callsOf('set_repo_identity')).toEqual([{ repo: '/r', identityId: 'i1' }]);
    // The backend still reports no pinned identity, so the follow option stays chosen.
    expect(follow).toBeChecked();
    expect(toasts()).toEqual([['info', 'Commits here now use Work <work@example.com>.']]);
    fake.reply('identity_check', check({ source: 'repo', expected: identities[0], mismatch: true }));
    await act(async () => {
      await openRepository('/r');
      set({ sheet: 'repoSettings' });
    });
    expect(screen.getByRole('radio', { name: /Always Work/ })).toBeChecked();
    expect(screen.getByRole('note')).toHaveTextContent(
      "Git is set to commit as ada@home.example, but this repo expects Work <work@example.com>. Pick it above to write it into the repo's Git config.",
    );
    await userEvent.click(screen.getByRole('radio', { name: 'Follow the workspace' }));
    await flush();
    expect(toasts().pop()).toEqual(['info', 'This repo follows its workspace identity again.']);
  });

  it('choosing the selected option writes it when git commits as another identity, and only then', async () => {
    const corp = space('w', 'Corp', { identityId: 'i1' });
    let config = { name: 'Ada', email: 'ada@home.example', signingKey: null };
    const reported = () =>
      config.email === 'work@example.com'
        ? check({ current: config, expected: identities[0], source: 'workspace' })
        : check({ current: config, expected: identities[0], source: 'workspace', mismatch: true });
    fake.reply('identity_check', reported).reply('set_repo_identity', () => {
      config = { name: 'Work Person', email: 'work@example.com', signingKey: null };
      return null;
    });
    await act(async () => {
      set({ workspace: corp, workspaces: [corp] });
      await openRepository('/r');
      set({ sheet: 'repoSettings' });
    });
    render(<RepoSettingsSheet />);
    const follow = screen.getByRole('radio', { name: 'Follow Corp: Work <work@example.com>' });
    expect(follow).toBeChecked();
    expect(screen.getByRole('note')).toHaveTextContent('Pick it above');
    expect(screen.getByRole('dialog')).toHaveTextContent('Commits as Ada <ada@home.example>.');
    await userEvent.click(follow);
    await flush();
    expect(fake.callsOf('set_repo_identity')).toEqual([{ repo: '/r', identityId: null }]);
    expect(follow).toBeChecked();
    expect(screen.queryByRole('note')).toBeNull();
    expect(screen.getByRole('dialog')).toHaveTextContent('Commits as Work Person <work@example.com>.');
    // Matching now: choosing it again changes nothing.
    await userEvent.click(follow);
    await flush();
    expect(fake.callsOf('set_repo_identity')).toHaveLength(1);
    // Another option is one choice, one call.
    await userEvent.click(screen.getByRole('radio', { name: /Always Home/ }));
    await flush();
    expect(fake.callsOf('set_repo_identity')).toEqual([
      { repo: '/r', identityId: null },
      { repo: '/r', identityId: 'i2' },
    ]);
  });

  it('a refused change is an error toast', async () => {
    fake.fail('set_repo_identity', { code: 'invalid', message: 'That identity no longer exists.' });
    render(<RepoSettingsSheet />);
    await userEvent.click(screen.getByRole('radio', { name: /Always Home/ }));
    await flush();
    expect(toasts()).toEqual([['error', "Couldn't change this repo's identity. That identity no longer exists."]]);
  });
});
