import { beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { OpenLocationSheet } from './OpenLocationSheet';
import { openFromFolderDialog, openLocationSheet, remoteTarget } from './open';
import { getState } from '../store';
import { openRepository } from '../page/repository';
import { startRepository } from '../page/boot';
import { FakeBackend, repoInfo, scriptRepositories, settle } from '../test/fakeBackend';
import { freshWindow } from '../windowState';

let fake: FakeBackend;
beforeEach(() => {
  freshWindow();
  fake = scriptRepositories(new FakeBackend().install())
    .reply('ssh_hosts', [
      { alias: 'dev-box', hostname: 'dev.example.com', user: 'ada', port: null },
      { alias: 'build', hostname: null, user: null, port: 2222 },
    ])
    .reply('remote_hosts', [{ host: 'build', os: 'linux', arch: 'x86_64', agentVersion: '1.0.1', git: null }])
    .reply('resolve_location', (a) => String(a.input).trim().replace(/^~/, '/home/ada'));
});

describe('remote targets', () => {
  it.each([
    ['dev-box:', { host: 'dev-box', path: '~' }],
    ['  dev-box:~/src/infra ', { host: 'dev-box', path: '~/src/infra' }],
    ['ada@dev-box:/srv/git', { host: 'ada@dev-box', path: '/srv/git' }],
    ['ssh://dev-box', { host: 'dev-box', path: '/' }],
    ['ssh://dev-box/~/x', { host: 'dev-box', path: '/~/x' }],
    ['ssh:///x', null],
    ['https://x.y/z', null],
    ['a:b', null],
    ['~/src/api', null],
    ['/tmp/a:b', null],
    ['   ', null],
  ])('%j → %j', (draft, target) => {
    expect(remoteTarget(draft)).toEqual(target);
  });
});

describe('location sheet', () => {
  const input = () => screen.getByRole('textbox', { name: 'Repository location' });
  const submit = () => screen.getByRole('button', { name: /Open repository|Opening…|Connecting…/ });

  async function show(draft = '') {
    openLocationSheet(draft);
    render(<OpenLocationSheet />);
    await act(() => settle());
  }

  it('lists the hosts, marks the connected one, and a host fills the draft', async () => {
    const user = userEvent.setup();
    await show();
    expect(input()).toHaveFocus();
    expect(screen.getByRole('button', { name: /build.*Connected/ })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: /dev-box/ }));
    expect(input()).toHaveValue('dev-box:');
    expect(input()).toHaveFocus();
    expect(screen.getByText('Opens ~ on dev-box, connecting over SSH as you.')).toBeInTheDocument();
    await user.clear(input());
    await user.type(input(), 'build:/srv');
    expect(screen.getByText('Opens /srv on build, already connected.')).toBeInTheDocument();
  });

  it('with no hosts says how to reach any machine', async () => {
    fake.fail('ssh_hosts', 'no HOME').fail('remote_hosts', 'x');
    await show();
    expect(screen.getByText(/There are no hosts in ~\/.ssh\/config/)).toBeInTheDocument();
  });

  it('keeps the button disabled for a blank draft; Enter does nothing', async () => {
    const user = userEvent.setup();
    await show('   ');
    expect(submit()).toBeDisabled();
    await user.type(input(), '{Enter}');
    expect(fake.callsOf('resolve_location')).toEqual([]);
  });

  it('resolves the draft as typed, then opens the result and closes', async () => {
    const user = userEvent.setup();
    await show();
    await user.type(input(), '~/src/api{Enter}');
    await act(() => settle(30));
    expect(fake.commands().slice(0, 4)).toEqual(['ssh_hosts', 'remote_hosts', 'resolve_location', 'open_repo']);
    expect(fake.callsOf('resolve_location')).toEqual([{ input: '~/src/api' }]);
    expect(fake.callsOf('open_repo')).toEqual([{ path: '/home/ada/src/api' }]);
    expect(getState().sheet).toBeNull();
  });

  it('a failure stays in the sheet with the draft; typing clears it', async () => {
    const user = userEvent.setup();
    fake.fail('open_repo', { code: 'notARepo', message: '/tmp is not inside a Git repository. Open the folder that contains .git.' });
    await show('/tmp');
    await user.click(submit());
    await act(() => settle(30));
    expect(screen.getByRole('alert')).toHaveTextContent('/tmp is not inside a Git repository.');
    expect(input()).toHaveAttribute('aria-invalid', 'true');
    expect(input()).toHaveValue('/tmp');
    expect(getState().sheet).toBe('open');
    expect(getState().toasts).toEqual([]);
    await user.type(input(), '/x');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('reads "Connecting…" for a remote draft while opening', async () => {
    const user = userEvent.setup();
    fake.defer('open_repo');
    await show('dev-box:');
    await user.click(submit());
    await act(() => settle(30));
    expect(submit()).toHaveTextContent('Connecting…');
    expect(submit()).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Choose folder…' })).toBeDisabled();
    await act(async () => {
      (await fake.next('open_repo')).resolve(repoInfo('ssh://dev-box/~'));
      await settle(30);
    });
  });
});

describe('folder dialog', () => {
  it.each([
    ['a chosen folder opens', '/src/api', [{ path: '/src/api' }], []],
    ['a cancelled dialog does nothing', null, [], []],
    ['several folders are not one', ['/a', '/b'], [], []],
  ])('%s', async (_, picked, opens, toasts) => {
    fake.reply('plugin:dialog|open', picked);
    await openFromFolderDialog();
    expect(fake.callsOf('plugin:dialog|open')).toEqual([
      { options: { directory: true, multiple: false, title: 'Open a repository' } },
    ]);
    expect(fake.callsOf('open_repo')).toEqual(opens);
    expect(getState().toasts).toEqual(toasts);
  });

  it('a dialog that fails is a toast', async () => {
    fake.fail('plugin:dialog|open', 'no portal');
    await openFromFolderDialog();
    expect(getState().toasts.map((t) => t.text)).toEqual(["Couldn't show the folder picker. no portal"]);
  });
});

describe('the page address', () => {
  it.each(['/tmp/a+b & c #%d', '/home/ada/src/naïve 日本', '/x/100%/y?z=1'])('%j arrives whole through ?repo=', async (path) => {
    const search = '?repo=' + encodeURIComponent(path);
    expect(startRepository(search)).toBe(path);
    await openRepository(startRepository(search)!);
    expect(fake.callsOf('open_repo')).toEqual([{ path }]);
  });
});
