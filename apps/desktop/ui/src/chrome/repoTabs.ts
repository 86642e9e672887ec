// Closing, cycling and moving the window's repository tabs, and their labels.
import { getState } from '../store';
import { saveTabs } from '../tabs';
import { closeRepository, openRepository } from '../page/repository';
import { baseName, hostOf } from '../format';

export async function closeTab(path: string): Promise<void> {
  const tabs = getState().repoTabs;
  const at = tabs.indexOf(path);
  if (at < 0) return;
  const rest = tabs.filter((t) => t !== path);
  saveTabs(rest);
  if (getState().repo?.path !== path) return;
  if (rest.length === 0) {
    await closeRepository();
    return;
  }
  // When the neighbour does not open, the closed repository must not stay on show without a tab.
  const opened = await openRepository(rest[Math.min(at, rest.length - 1)]);
  if (!opened && getState().repo?.path === path) await closeRepository();
}

export async function cycleTabs(step: 1 | -1): Promise<void> {
  const tabs = getState().repoTabs;
  const n = tabs.length;
  if (n < 2) return;
  const open = getState().repo?.path;
  const p = open === undefined ? -1 : tabs.indexOf(open);
  await openRepository(tabs[(p + step + n) % n]);
}

export function moveTab(path: string, index: number): void {
  const rest = getState().repoTabs.filter((t) => t !== path);
  const at = Math.max(0, Math.min(index, rest.length));
  saveTabs([...rest.slice(0, at), path, ...rest.slice(at)]);
}

/** The folder part of a location: the path after the host for an ssh:// one. */
function folderOf(path: string): string {
  const host = hostOf(path);
  return host === null ? path : path.slice('ssh://'.length + host.length) || '/';
}

export function tabLabel(path: string, tabs: string[]): string {
  const name = baseName(folderOf(path));
  const clash = tabs.some((t) => t !== path && baseName(folderOf(t)) === name);
  let label = name;
  if (clash) {
    const folder = folderOf(path).replace(/\/+$/, '');
    const parent = baseName(folder.slice(0, folder.lastIndexOf('/')));
    if (parent) label = `${parent}/${name}`;
  }
  const host = hostOf(path);
  return host === null ? label : `${host}: ${label}`;
}
