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

const isDigit = (c: number) => c >= 48 && c <= 57;

/**
 * Natural comparison: digit runs compare as numbers (leading zeros aside),
 * everything else by code unit. Walks both names without allocating, since
 * it runs some 130,000 times for 10,000 tags.
 */
export function naturalCompare(a: string, b: string): number {
  let i = 0;
  let j = 0;
  const la = a.length;
  const lb = b.length;
  while (i < la && j < lb) {
    const ca = a.charCodeAt(i);
    const cb = b.charCodeAt(j);
    if (isDigit(ca) && isDigit(cb)) {
      let si = i;
      while (si < la && a.charCodeAt(si) === 48) si++;
      let sj = j;
      while (sj < lb && b.charCodeAt(sj) === 48) sj++;
      let ei = si;
      while (ei < la && isDigit(a.charCodeAt(ei))) ei++;
      let ej = sj;
      while (ej < lb && isDigit(b.charCodeAt(ej))) ej++;
      // A longer run without leading zeros is the larger number.
      if (ei - si !== ej - sj) return ei - si - (ej - sj);
      for (let k = 0; k < ei - si; k++) {
        const d = a.charCodeAt(si + k) - b.charCodeAt(sj + k);
        if (d) return d;
      }
      i = ei;
      j = ej;
    } else {
      if (ca !== cb) return ca - cb;
      i++;
      j++;
    }
  }
  return la - i - (lb - j);
}

/** Names in descending natural order (1.10 before 1.9); names equal as numbers (1.01, 1.1) by code unit. */
export function naturalDescending<T extends { name: string }>(items: readonly T[]): T[] {
  return items.slice().sort((x, y) => {
    const n = naturalCompare(y.name, x.name);
    return n !== 0 ? n : x.name < y.name ? 1 : x.name > y.name ? -1 : 0;
  });
}

export function tagsInOrder(tags: readonly Tag[]): Tag[] {
  return naturalDescending(tags);
}

/** A stash message without git's "WIP on branch: " or "On branch: " prefix. */
export function stashText(message: string): string {
  return message.replace(/^(?:WIP on |On )[^:]*: /, '');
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

/** True when two lists hold equal records in the same order. */
export function sameList<T>(a: readonly T[], b: readonly T[], same: (x: T, y: T) => boolean): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i] && !same(a[i], b[i])) return false;
  return true;
}

// Field by field, written out: a loop over field names is some twenty times
// slower in the web view, and these run over thousands of records a refresh.
export const sameTag = (x: Tag, y: Tag): boolean =>
  x.name === y.name &&
  x.oid === y.oid &&
  x.annotated === y.annotated &&
  x.message === y.message &&
  x.tagger === y.tagger &&
  x.time === y.time;

export const sameBranch = (x: Branch, y: Branch): boolean =>
  x.name === y.name &&
  x.kind === y.kind &&
  x.oid === y.oid &&
  x.upstream === y.upstream &&
  x.ahead === y.ahead &&
  x.behind === y.behind &&
  x.current === y.current;
