import { beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { SettingsSheet } from './SettingsSheet';
import { checkUpdatesFromMenu, setAnalytics } from './updates';
import { getState, set, subscribe } from '../store';
import { startPage } from '../page/boot';
import { FakeBackend, scriptRepositories, settle } from '../test/fakeBackend';
import { TitleBar } from '../chrome/TitleBar';
import { installRegistry } from '../registry';
import { pageRegistry } from '../wiring';
import { freshWindow } from '../windowState';

let fake: FakeBackend;
const available = { version: '0.3.0', currentVersion: '0.2.0', notes: 'Faster history.' };
const texts = () => getState().toasts.map((t) => [t.kind, t.text]);

beforeEach(() => {
  installRegistry(pageRegistry());
  freshWindow();
  fake = scriptRepositories(new FakeBackend().install()).reply('plugin:app|version', '0.2.0');
});

describe('update checks', () => {
  it('start-up tells of an update once and shows the pill; Check now shows no toast', async () => {
    const user = userEvent.setup();
    fake.reply('check_for_update', available);
    // Every toast ever shown (a slow machine may see the notice time out before the end).
    const shown = new Map<number, string>();
    const stop = subscribe((st) => st.toasts.forEach((t) => shown.set(t.id, t.text)));
    render(<TitleBar />);
    await act(() => startPage());
    await user.click(await screen.findByRole('button', { name: 'Update' }));
    expect([...shown.values()]).toEqual(['Corvalent 0.3.0 is available. Install it from Preferences.']);
    render(<SettingsSheet />);
    expect(await screen.findByText('Corvalent 0.3.0 is available')).toBeInTheDocument();
    expect(screen.getByText('You have 0.2.0.')).toBeInTheDocument();
    expect(screen.getByText('Faster history.')).toBeInTheDocument();
    set({ update: null });
    await user.click(await screen.findByRole('button', { name: 'Check now' }));
    expect(await screen.findByRole('button', { name: 'Install and relaunch' })).toBeInTheDocument();
    expect(shown.size).toBe(1);
    stop();
  });

  it('a failed check at start-up is silent', async () => {
    fake.fail('check_for_update', { code: 'notConfigured', message: "This build of Corvalent doesn't check for updates." });
    await startPage();
    await settle();
    expect(texts()).toEqual([]);
    expect(getState().update).toBeNull();
  });

  it.each([
    ['an update opens Settings', () => fake.reply('check_for_update', available), 'settings', []],
    ['none says so', () => fake.reply('check_for_update', null), null, [['info', 'You have the latest version of Corvalent.']]],
    [
      'a failure is its message alone',
      () => fake.fail('check_for_update', { code: 'notConfigured', message: "This build of Corvalent doesn't check for updates." }),
      null,
      [['error', "This build of Corvalent doesn't check for updates."]],
    ],
  ])('from the menu: %s', async (_, script, sheet, toasts) => {
    script();
    await checkUpdatesFromMenu();
    expect(getState().sheet).toBe(sheet);
    expect(texts()).toEqual(toasts);
  });

  it('the sheet shows the shell’s version, or "preview" outside it, and check results', async () => {
    const user = userEvent.setup();
    fake.fail('check_for_update', { code: 'update', message: "Couldn't check for updates: timed out" });
    render(<SettingsSheet />);
    expect(await screen.findByText('Corvalent 0.2.0')).toBeInTheDocument();
    expect(screen.getByText('Corvalent checks for updates when it opens.')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Check now' }));
    expect(await screen.findByRole('alert')).toHaveTextContent("Couldn't check for updates: timed out");
    fake.reply('check_for_update', null);
    await user.click(screen.getByRole('button', { name: 'Check now' }));
    expect(await screen.findByText('You have the latest version.')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a build that does not check says so once, in place of the usual line, and offers no Check now', async () => {
    const user = userEvent.setup();
    const notConfigured = { code: 'notConfigured', message: "This build of Corvalent doesn't check for updates." };
    fake.fail('check_for_update', notConfigured);
    render(<SettingsSheet />);
    expect(await screen.findByText('Corvalent checks for updates when it opens.')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Check now' }));
    expect(await screen.findByText("This build of Corvalent doesn't check for updates.")).toBeInTheDocument();
    expect(screen.queryByText('Corvalent checks for updates when it opens.')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getAllByText(/check for updates/)).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Check now' })).toBeDisabled();
  });

  it('a build that does not check, learnt at start-up, says so when Settings opens', async () => {
    fake.fail('check_for_update', { code: 'notConfigured', message: "This build of Corvalent doesn't check for updates." });
    await startPage();
    await settle();
    render(<SettingsSheet />);
    expect(screen.getByText("This build of Corvalent doesn't check for updates.")).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Check now' })).toBeDisabled();
  });

  it('outside the shell the version reads "preview"', () => {
    fake.install(false);
    render(<SettingsSheet />);
    expect(screen.getByText('Corvalent preview')).toBeInTheDocument();
  });

  it('an install failure shows under the row and can be tried again; the event goes first', async () => {
    const user = userEvent.setup();
    set({ update: available, analytics: { enabled: true, available: true } });
    fake.fail('install_update', { code: 'update', message: "Couldn't install the update: bad signature" });
    render(<SettingsSheet />);
    await user.click(screen.getByRole('button', { name: 'Install and relaunch' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('bad signature');
    expect(screen.getByRole('button', { name: 'Install and relaunch' })).toBeEnabled();
    expect(fake.commands().filter((c) => c === 'track' || c === 'install_update')).toEqual(['track', 'install_update']);
    expect(fake.callsOf('track')).toEqual([{ event: 'update_installed', properties: {} }]);
  });
});

describe('analytics', () => {
  it('the box is disabled until the setting is read', () => {
    render(<SettingsSheet />);
    const box = screen.getByRole('checkbox', { name: 'Share anonymous usage analytics' });
    expect(box).toBeDisabled();
    expect(box).not.toBeChecked();
  });

  it('the paragraph names the service the backend reports', () => {
    set({ analytics: { enabled: false, available: true, service: 'events.example.com' } });
    const { unmount } = render(<SettingsSheet />);
    expect(screen.getByText(/through events\.example\.com\./)).toBeInTheDocument();
    unmount();
    set({ analytics: { enabled: false, available: false, service: null } });
    render(<SettingsSheet />);
    expect(screen.getByText(/through the analytics service this build is set up for\./)).toBeInTheDocument();
  });

  it('switching on sends one analytics_enabled after the store answered; off sends none', async () => {
    const user = userEvent.setup();
    set({ analytics: { enabled: false, available: true } });
    fake.reply('set_analytics_enabled', (a) => ({ enabled: a.enabled, available: true }));
    render(<SettingsSheet />);
    const box = screen.getByRole('checkbox');
    await user.click(box);
    await act(() => settle());
    expect(box).toBeChecked();
    expect(fake.commands().filter((c) => c !== 'plugin:app|version')).toEqual(['set_analytics_enabled', 'track']);
    expect(fake.callsOf('track')).toEqual([{ event: 'analytics_enabled', properties: {} }]);
    await user.click(box);
    await act(() => settle());
    expect(box).not.toBeChecked();
    expect(fake.callsOf('track')).toHaveLength(1);
  });

  it('a failed change keeps the box as it was', async () => {
    const user = userEvent.setup();
    set({ analytics: { enabled: false, available: false } });
    fake.fail('set_analytics_enabled', { code: 'invalid', message: "Couldn't save settings: disk full" });
    render(<SettingsSheet />);
    expect(screen.getByText(/This build has no analytics key, so it sends nothing\./)).toBeInTheDocument();
    await user.click(screen.getByRole('checkbox'));
    await act(() => settle());
    expect(screen.getByRole('checkbox')).not.toBeChecked();
    expect(texts()).toEqual([['error', "Couldn't change the analytics setting. Couldn't save settings: disk full"]]);
    expect(fake.callsOf('track')).toEqual([]);
  });

  it('setAnalytics stores the reply', async () => {
    fake.reply('set_analytics_enabled', { enabled: true, available: true });
    await setAnalytics(true);
    expect(getState().analytics).toEqual({ enabled: true, available: true });
  });
});
