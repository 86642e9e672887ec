import { beforeEach, describe, expect, it, vi } from 'vitest';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { initTheme, setFollowOS, setScheme } from './theme';
import { getState, set } from './store';
import { AppearanceSheet } from './AppearanceSheet';
import { freshWindow } from './windowState';

/** A system appearance the test can switch. */
function fakeSystem(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: dark,
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  };
  vi.spyOn(window, 'matchMedia').mockImplementation(() => query as unknown as MediaQueryList);
  return (next: boolean) => {
    query.matches = next;
    listeners.forEach((fn) => fn());
  };
}

const theme = () => document.documentElement.dataset.theme;
const stored = () => [localStorage.getItem('corvalent-scheme'), localStorage.getItem('corvalent-follow-os')];

beforeEach(() => {
  freshWindow();
  if (!window.matchMedia) window.matchMedia = (() => ({})) as unknown as typeof window.matchMedia;
  document.documentElement.dataset.theme = 'light';
});

describe('initTheme', () => {
  it.each([
    ['nothing stored, dark system', {}, true, 'dark', true],
    ['nothing stored, light system', {}, false, 'light', true],
    ['a stored scheme, not following', { 'corvalent-scheme': 'vand', 'corvalent-follow-os': 'false' }, true, 'vand', false],
    ['a stored scheme while following', { 'corvalent-scheme': 'vand', 'corvalent-follow-os': 'true' }, false, 'light', true],
    ['an unknown scheme, not following', { 'corvalent-scheme': 'pink', 'corvalent-follow-os': 'false' }, true, 'dark', false],
    ['follow is on unless exactly "false"', { 'corvalent-scheme': 'vand', 'corvalent-follow-os': 'no' }, true, 'dark', true],
  ])('%s', (_, keys, dark, scheme, follow) => {
    for (const [k, v] of Object.entries(keys)) localStorage.setItem(k, v);
    fakeSystem(dark);
    initTheme();
    expect(theme()).toBe(scheme);
    expect(getState()).toMatchObject({ scheme, followOS: follow });
  });

  it('follows system changes only while following', () => {
    const system = fakeSystem(true);
    initTheme();
    system(false);
    expect(theme()).toBe('light');
    setScheme('vand');
    expect(stored()).toEqual(['vand', 'false']);
    system(true);
    expect(theme()).toBe('vand');
  });

  it('turning following on switches to the system appearance at once', () => {
    fakeSystem(true);
    initTheme();
    setScheme('greyscale');
    setFollowOS(true);
    expect(theme()).toBe('dark');
    expect(stored()).toEqual(['dark', 'true']);
    setFollowOS(false);
    expect(theme()).toBe('dark');
    expect(getState().followOS).toBe(false);
  });
});

describe('Appearance sheet', () => {
  it('steps through the schemes with arrow keys, wrapping', async () => {
    const user = userEvent.setup();
    fakeSystem(false);
    setScheme('vand');
    set({ sheet: 'appearance' });
    render(<AppearanceSheet />);
    const vand = screen.getByRole('radio', { name: /Vand/ });
    expect(vand).toHaveFocus();
    expect(vand).toHaveAttribute('aria-checked', 'true');
    await user.keyboard('{ArrowLeft}');
    expect(theme()).toBe('greyscale');
    expect(screen.getByRole('radio', { name: /Greyscale/ })).toHaveFocus();
    await user.keyboard('{ArrowDown}');
    expect(theme()).toBe('vand');
    await user.click(screen.getByRole('checkbox'));
    expect(getState()).toMatchObject({ followOS: true, scheme: 'light' });
    await user.click(screen.getByRole('button', { name: 'Done' }));
    expect(getState().sheet).toBeNull();
  });
});
