// The start repository's open and its first history page, asked for when the
// page's script starts, before its first render: the backend opens the
// repository and reads its history while the page draws, instead of after.
// Only a window whose address names its repository (`?repo=`, the resolved
// path) reads ahead; its first open takes these replies once.
import { api } from '../api';
import type { LogPage, RepoInfo } from '../types';

interface StartReads {
  path: string;
  open: Promise<RepoInfo>;
  page: Promise<LogPage>;
}

let reads: StartReads | null = null;

/** Asks for the `?repo=` repository's open and its first `limit` rows. */
export function readStartAhead(limit: number, search = window.location.search): void {
  const path = new URLSearchParams(search).get('repo');
  if (!path || reads) return;
  const open = api.openRepo(path);
  const page = api.logPage(path, 0, limit);
  // Their failures are the open's to say, once it takes them.
  open.catch(() => {});
  page.catch(() => {});
  reads = { path, open, page };
}

/** What was read ahead for `path`, once; any later open asks itself. */
export function takeStartReads(path: string): { open: Promise<RepoInfo>; page: Promise<LogPage> } | null {
  const r = reads;
  reads = null;
  return r && r.path === path ? { open: r.open, page: r.page } : null;
}

/** Forgets what was read ahead (tests only). */
export function resetStartReads(): void {
  reads = null;
}
