// Closing, cycling and moving the window's repository tabs, and their labels.
import { getState } from '../store';
import { saveTabs } from '../tabs';
import { closeRepository, openRepository } from '../page/repository';
import { hostOf } from '../format';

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

/**
 * A tab's label in its parts: the parent folders that tell it apart from
 * like-named tabs ("proj16", empty when none is needed), the repository's
 * name, and the host of a remote one.
 */
export interface TabLabel {
  parent: string;
  name: string;
  host: string | null;
  /** The whole label: "proj16/app", "git on testbox". */
  text: string;
}

interface Place {
  host: string | null;
  name: string;
  /** The parent folders, outermost first; "" stands for the root of an absolute path. */
  parents: string[];
}

function placeOf(path: string): Place {
  const folder = folderOf(path);
  const parts = folder.split('/').filter((p) => p !== '');
  const name = parts.pop() ?? '/';
  return { host: hostOf(path), name, parents: folder.startsWith('/') ? ['', ...parts] : parts };
}

/** The last `k` parent folders as shown ("a/b"); all of them from the root reads "/a/b". */
function lastParents(p: Place, k: number): string {
  const tail = p.parents.slice(Math.max(0, p.parents.length - k));
  return tail.length === 1 && tail[0] === '' ? '/' : tail.join('/');
}

function labelText(parent: string, name: string, host: string | null): string {
  const folder = parent === '' ? name : parent.endsWith('/') ? parent + name : `${parent}/${name}`;
  return host === null ? folder : `${folder} on ${host}`;
}

/**
 * The labels of a window's tabs. A label is the repository's name; where
 * other tabs on the same machine have the same name, the fewest last parent
 * folders that no other of them ends with go in front. A remote repository
 * names its host after ("git on testbox").
 */
export function tabLabels(paths: readonly string[]): TabLabel[] {
  const places = paths.map(placeOf);
  return places.map((p, i) => {
    const like = places.filter((q, j) => j !== i && q.name === p.name && q.host === p.host);
    let parent = '';
    if (like.length > 0) {
      let k = 1;
      while (k < p.parents.length && like.some((q) => lastParents(q, k) === lastParents(p, k))) k++;
      parent = lastParents(p, k);
    }
    return { parent, name: p.name, host: p.host, text: labelText(parent, p.name, p.host) };
  });
}

/** The label of `path` among a window's tabs (it need not be one of them). */
export function tabLabel(path: string, tabs: readonly string[]): string {
  const all = tabs.includes(path) ? tabs : [...tabs, path];
  return tabLabels(all)[all.indexOf(path)].text;
}
