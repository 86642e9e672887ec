// The window's repository tabs, kept per window label in local storage.
import { getState, set } from './store';
import { readKey, writeKey } from './storage';
import { windowPart } from './windowState';

const own = windowPart(() => ({ label: 'main' }));

export function setTabsLabel(windowLabel: string): void {
  own().label = windowLabel;
}

const key = () => `corvalent-tabs:${own().label}`;

export function storedTabs(): string[] {
  const text = readKey(key());
  if (text === null) return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
  } catch {
    return [];
  }
}

export function saveTabs(tabs: string[]): void {
  set({ repoTabs: tabs });
  writeKey(key(), JSON.stringify(tabs));
}

/** Adds a tab right after the one open before it, or at the end. */
export function addTab(path: string, before: string | null): void {
  const tabs = getState().repoTabs;
  if (tabs.includes(path)) return;
  const at = before === null ? -1 : tabs.indexOf(before);
  const next = at < 0 ? [...tabs, path] : [...tabs.slice(0, at + 1), path, ...tabs.slice(at + 1)];
  saveTabs(next);
}
