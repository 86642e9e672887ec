// What the sidebar derives from the page state on each draw.
import { hostOf } from '../format';
import type { Branch, GitIdentity, RecentRepo, Tag, Worktree } from '../types';

export interface RemoteGroup {
  remote: string;
  branches: Branch[];
}

/** Remote branches by remote, in order of first appearance; "…/HEAD" is left out. */
export function remoteGroups(branches: readonly Branch[]): RemoteGroup[] {
  const groups = new Map<string, Branch[]>();
  for (const b of branches) {
    if (b.kind !== 'remote' || b.name.endsWith('/HEAD')) continue;
    const slash = b.name.indexOf('/');
    const remote = slash < 0 ? b.name : b.name.slice(0, slash);
    const list = groups.get(remote);
    if (list) list.push(b);
    else groups.set(remote, [b]);
  }
  return [...groups].map(([remote, list]) => ({ remote, branches: list }));
}

type Chunk = string | number;

function chunks(name: string): Chunk[] {
  const out: Chunk[] = [];
  for (const m of name.matchAll(/\d+|\D+/g)) {
    const t = m[0];
    out.push(/^\d/.test(t) ? Number(t) : t);
  }
  return out;
}

function compareChunks(a: Chunk[], b: Chunk[]): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const x = a[i];
    const y = b[i];
    if (x === y) continue;
    if (typeof x === 'number' && typeof y === 'number') return x - y;
    // A digit run sorts before text at the same place.
    if (typeof x === 'number') return -1;
    if (typeof y === 'number') return 1;
    return x < y ? -1 : 1;
  }
  return a.length - b.length;
}

/** Names in descending natural order: digit runs compare as numbers (1.10 before 1.9). */
export function naturalDescending<T extends { name: string }>(items: readonly T[]): T[] {
  const keyed = items.map((item) => ({ item, key: chunks(item.name) }));
  keyed.sort((a, b) => compareChunks(b.key, a.key) || (a.item.name < b.item.name ? 1 : a.item.name > b.item.name ? -1 : 0));
  return keyed.map((k) => k.item);
}

export function tagsInOrder(tags: readonly Tag[]): Tag[] {
  return naturalDescending(tags);
}

/** A stash message without git's "WIP on branch: " or "On branch: " prefix. */
export function stashText(message: string): string {
  return message.replace(/^(?:WIP on |On )[^:]*: /, '');
}

/** "?" without a name, else the first letters of the first and last words. */
export function initials(name: string | null | undefined): string {
  const words = (name ?? '').trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return '?';
  const first = [...words[0]][0] ?? '';
  const last = words.length >= 2 ? ([...words[words.length - 1]][0] ?? '') : '';
  return (first + last).toUpperCase();
}

export function signingSuffix(identity: Pick<GitIdentity, 'signingKey'> | null): string {
  const key = identity?.signingKey;
  if (!key) return '';
  const ssh = key.toLowerCase().includes('ssh') || key.endsWith('.pub');
  return `, signed with ${ssh ? 'SSH' : 'GPG'} key`;
}

/** The main worktree first, the rest in list order. */
export function worktreesInOrder(worktrees: readonly Worktree[]): Worktree[] {
  const main = worktrees.filter((w) => w.isMain);
  return [...main, ...worktrees.filter((w) => !w.isMain)];
}

/** The workspace's pinned repositories without the open one and the main folder. */
export function pinnedShown(pinned: readonly string[], open: string, mainPath: string | null): string[] {
  return pinned.filter((p) => p !== open && p !== mainPath);
}

/** Recent repositories that no other section lists already. */
export function recentShown(
  recent: readonly RecentRepo[],
  open: string,
  pinned: readonly string[],
  worktrees: readonly Worktree[],
): RecentRepo[] {
  const skip = new Set<string>([open, ...pinned, ...worktrees.map((w) => w.path)]);
  return recent.filter((r) => !r.path.startsWith('ssh://') && !skip.has(r.path));
}

export interface HostGroup {
  host: string;
  locations: string[];
}

/** `ssh://` locations (the open one first, then recent ones) by host; other worktrees left out. */
export function remoteHostGroups(
  open: string,
  recent: readonly RecentRepo[],
  worktrees: readonly Worktree[],
): HostGroup[] {
  const others = new Set(worktrees.map((w) => w.path).filter((p) => p !== open));
  const groups = new Map<string, string[]>();
  for (const loc of [open, ...recent.map((r) => r.path)]) {
    if (!loc.startsWith('ssh://') || others.has(loc)) continue;
    const host = hostOf(loc) ?? '';
    const list = groups.get(host) ?? [];
    if (!list.includes(loc)) list.push(loc);
    groups.set(host, list);
  }
  return [...groups].map(([host, locations]) => ({ host, locations }));
}

/** A folder path without its last component. */
export function parentOf(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  const i = trimmed.lastIndexOf('/');
  return i <= 0 ? (i === 0 ? '/' : '') : trimmed.slice(0, i);
}
