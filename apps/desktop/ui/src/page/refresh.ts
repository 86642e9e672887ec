// The refresh cycle: reading the open repository again in two waves, and
// keeping only the replies of the newest refresh of the repository shown.
import { api, errorCode } from '../api';
import { getState, repoSlice, set, type PageState } from '../store';
import { historyReads } from './features';
import { showError } from '../ui/toasts';
import type { Change, Head, LineCount, OpState, RepoInfo, StatusList, Worktree } from '../types';
import { repoScope } from '../scope';
import { latest, type Latest, type Ticket } from '../latest';
import { windowPart } from '../windowState';
import { registry } from '../registry';
import { refreshConnectedHosts } from './connectedHosts';
import { hostAnswered, hostUnreachable, setOnHostAnswer, unreachable } from './reach';
import { hostOf } from '../format';

// A host that answers again: the repository shown on it is read afresh.
setOnHostAnswer((path) => {
  const shown = getState().repo?.path ?? null;
  if (shown !== null && hostOf(shown) === hostOf(path)) void refresh();
});

interface Cycle {
  /** Only the newest refresh stores what it read. */
  refreshes: Latest;
  latest: Promise<RepoInfo | null>;
  followUp: Promise<RepoInfo | null> | null;
  /** The open's refresh while it waits for its first rows before reading anything else (null: none). */
  waitingToRead: Ticket | null;
  /**
   * Whether every change noted since the last refresh for one came while the
   * open's refresh waited to read (null: none noted).
   */
  changesBeforeReads: boolean | null;
  historyFollowUp: Promise<void> | null;
  /** The widest reach of the changes noted since the last refresh for one. */
  pendingReach: Reach | null;
  /** When the detailed worktree list of `repo` was last read, and how long that took. */
  detail: { repo: string | null; at: number; took: number; running: boolean };
}

const cycle = windowPart<Cycle>(
  () => ({
    refreshes: latest(),
    latest: Promise.resolve(null),
    followUp: null,
    waitingToRead: null,
    changesBeforeReads: null,
    historyFollowUp: null,
    pendingReach: null,
    detail: { repo: null, at: 0, took: 0, running: false },
  }),
  (c) => c.refreshes.drop(),
);

/**
 * Reads the open repository again. Resolves with the repository record this
 * refresh read (null: none, or the read failed), also when a later refresh
 * overtook it and its replies were dropped: an action that waits for its own
 * refresh names the branch from that record, not from whichever came last.
 */
export function refresh(): Promise<RepoInfo | null> {
  const run = refreshOnce(() => historyReads().reload());
  cycle().latest = run;
  return run;
}

/** The longest a change's refresh waits for one still reading (ms). */
export const CHANGE_WAIT_MAX_MS = 5000;

/**
 * What a change made outside can have changed, narrowest first: the work
 * tree's files (the status), the index (the status and a paused operation's
 * conflicts), the refs (anything but what only the configuration holds: the
 * identity and the remotes), or anything of the repository.
 */
export type Reach = 'workTree' | 'index' | 'refs' | 'repository';
const REACHES: readonly Reach[] = ['workTree', 'index', 'refs', 'repository'];
const wider = (a: Reach | null, b: Reach): Reach => (a !== null && REACHES.indexOf(a) > REACHES.indexOf(b) ? a : b);

/** Notes a change made outside as it is reported, before `refreshForChange`. */
export function noteChange(reach: Reach = 'repository'): void {
  const c = cycle();
  const waiting = c.waitingToRead?.current() ?? false;
  c.changesBeforeReads = (c.changesBeforeReads ?? true) && waiting;
  c.pendingReach = wider(c.pendingReach, reach);
}

/**
 * The refresh for a change made outside. A refresh still reading is let
 * finish and show what it read, and one more follows it; every change
 * reported meanwhile joins that one, which reads what the changes can have
 * changed: the status alone after changes of the work tree or the index,
 * everything but the identity and the remotes after changes of the refs
 * (unless it overtakes a refresh still reading, whose reads it then makes),
 * everything otherwise. Overtaking a refresh would throw away a whole-tree
 * read half done, and two at once on a big tree each take twice as long.
 * Changes noted while the open's refresh had not sent its reads come before
 * those reads, so then only the history it read before them is read again
 * after it (nothing, when they were the work tree's).
 */
export function refreshForChange(): Promise<RepoInfo | null> {
  const c = cycle();
  const beforeReads = c.changesBeforeReads === true;
  c.changesBeforeReads = null;
  if (c.followUp) return c.followUp;
  if (beforeReads) {
    const reach = c.pendingReach;
    c.pendingReach = null;
    if (reach === 'refs' || reach === 'repository') {
      c.historyFollowUp ??= c.latest
        .catch(() => null)
        .then(() => {
          c.historyFollowUp = null;
          return historyReads().reload();
        });
    }
    return c.latest;
  }
  let timer: ReturnType<typeof setTimeout> | undefined;
  const bound = new Promise<void>((r) => (timer = setTimeout(r, CHANGE_WAIT_MAX_MS)));
  let overtakes = true;
  const finished = c.latest.catch(() => null).then(() => {
    overtakes = false;
  });
  c.followUp = Promise.race([finished, bound]).then(() => {
    clearTimeout(timer);
    c.followUp = null;
    let reach = c.pendingReach ?? 'repository';
    c.pendingReach = null;
    // A refresh still reading is overtaken and its replies dropped: the
    // identity and the remotes it was reading are read by this one.
    if (overtakes && reach === 'refs') reach = 'repository';
    if (reach === 'repository') return refresh();
    const run =
      reach === 'refs'
        ? refreshOnce(() => historyReads().reload(), undefined, undefined, false)
        : refreshStatus(reach === 'index');
    c.latest = run;
    return run;
  });
  return c.followUp;
}

/**
 * Reads the status again (and the paused operation when `withOp`: the index
 * holds its conflicts), for a change of the work tree or the index: nothing
 * else can have changed. A refresh taken meanwhile reads the status itself,
 * so then this one's replies are dropped; it drops none of a refresh's.
 */
async function refreshStatus(withOp: boolean): Promise<RepoInfo | null> {
  const scope = repoScope();
  const path = scope.path;
  if (path === null) return null;
  const mine = cycle().refreshes.join();
  const current = () => mine.current() && scope.current();
  try {
    const [status, op] = await Promise.all([api.status(path), withOp ? api.opState(path) : null]);
    if (!current()) return getState().repo;
    set((s) => {
      const ops = withOp ? { op } : {};
      const lists = withOp ? withOwnOp(s.worktrees, op) : s.worktrees;
      return {
        ...ops,
        status,
        worktrees: s.repo ? withOwnStatus(lists, status, s.repo.head) : lists,
        statusVersion: s.statusVersion + 1,
        statusCounts: null,
      };
    });
    void countStatus(path, current, status);
  } catch (e) {
    if (!current()) return null;
    if (errorCode(e) === 'folderGone') {
      set({ ...repoSlice.reset(), gone: path });
      return null;
    }
    showError("Couldn't refresh the repository.", e, { read: true });
  }
  return getState().repo;
}

/**
 * The refresh of a repository just opened: its first history page is already
 * being read, and the other reads are asked for once `shown` resolves (its
 * rows drawn). `opened` is what the open answered: its head and remotes are
 * not read a second time.
 */
export function refreshAfterOpen(shown?: Promise<void>, opened?: RepoInfo): Promise<RepoInfo | null> {
  const run = refreshOnce(() => historyReads().loads(), shown, opened);
  cycle().latest = run;
  return run;
}

/**
 * Refreshes, then waits for every refresh started meanwhile: one that
 * overtakes this one drops its replies, so only the newest has written the
 * state an action reports from.
 */
export async function refreshSettled(): Promise<void> {
  const c = cycle();
  let run = refresh();
  await run;
  while (c.latest !== run) {
    run = c.latest;
    await run;
  }
}

/**
 * One refresh. The history read goes first (it is the slowest and what the
 * window shows), then every other read at once; the second wave's replies are
 * stored only after the first wave's merge, and dropped when that failed.
 * Without `config` the identity and the remotes are not read again (the
 * shown record's remotes are kept), unless HEAD is on another branch than
 * the one shown: configuration can be included for a branch alone.
 */
async function refreshOnce(
  history: () => Promise<void>,
  before?: Promise<void>,
  known?: RepoInfo,
  config = true,
): Promise<RepoInfo | null> {
  const scope = repoScope();
  const path = scope.path;
  if (path === null) return null;
  const c = cycle();
  const mine = c.refreshes.take();
  const current = () => mine.current() && scope.current();

  const historyRead = history();
  if (before) {
    c.waitingToRead = mine;
    try {
      await before;
    } finally {
      if (c.waitingToRead === mine) c.waitingToRead = null;
    }
    // Overtaken meanwhile: the newer refresh reads for itself.
    if (!current()) {
      await historyRead;
      return null;
    }
  }
  const shown = getState().repo;
  // The identity and the remotes are read again unless told not to, for the
  // repository shown, and HEAD is still on the branch shown.
  const whole = config || shown?.path !== path;
  let record: Promise<RepoInfo>;
  let configToo = Promise.resolve(whole);
  if (known?.path === path) {
    record = Promise.resolve(known);
  } else if (whole || !shown) {
    record = api.repoInfo(path);
  } else {
    const head = api.repoHead(path).then((h) => ({ h, moved: h.branch !== shown.head.branch }));
    configToo = head.then(
      ({ moved }) => moved,
      () => false,
    );
    record = head.then(({ h, moved }) => (moved ? api.repoInfo(path) : { ...shown, head: h }));
  }
  const first = Promise.all([
    record,
    api.status(path),
    api.branches(path),
    api.stashes(path),
    api.opState(path),
  ]);
  let merged: (ok: boolean) => void = () => {};
  // A refresh that reads the worktrees with their details doesn't also read the plain list.
  const detailed = claimDetail(path);
  const second = secondWave(path, current, new Promise<boolean>((r) => (merged = r)), !detailed, configToo);
  let read: RepoInfo | null = null;
  try {
    const [repo, status, branches, stashes, op] = await first;
    read = repo;
    if (!current()) {
      merged(false);
      if (detailed) releaseDetail(path);
      return read;
    }
    set((s) => ({
      repo,
      status,
      branches,
      stashes,
      op,
      worktrees: withOwnStatus(withOwnOp(s.worktrees, op), status, repo.head),
      statusVersion: s.statusVersion + 1,
      statusCounts: null,
      gone: null,
    }));
    merged(true);
    hostAnswered(path);
    void countStatus(path, current, status);
    // Runs git in every worktree: started once the first wave is in, not beside the history read.
    if (detailed) void detailedWorktrees(path);
  } catch (e) {
    merged(false);
    if (detailed) releaseDetail(path);
    // A folder that is gone is shown in place of the views, not as a failure.
    if (errorCode(e) === 'folderGone') {
      // The sidebar's lists go with the views: nothing of the folder is shown as if still there.
      if (current()) set({ ...repoSlice.reset(), gone: path });
      return null;
    }
    // A host that does not answer is one standing notice, not one per refresh.
    if (current()) {
      if (unreachable(path, e)) hostUnreachable(path);
      else showError("Couldn't refresh the repository.", e, { read: true });
    }
    if (!current()) return null;
  }
  if (path.startsWith('ssh://')) void refreshConnectedHosts();
  await Promise.all([historyRead, second]);
  const { search } = getState();
  const rerun = registry().page.rerunSearch;
  if (current() && search.matches !== null && rerun) await rerun();
  return read;
}

/**
 * The second wave, asked for at once; `merged` tells whether its replies may
 * be stored. The identity comes with its check, when `identity` tells it is
 * to be read; the plain worktree list only when `plainWorktrees`.
 */
function secondWave(
  path: string,
  current: () => boolean,
  merged: Promise<boolean>,
  plainWorktrees: boolean,
  identity: Promise<boolean>,
): Promise<unknown> {
  const after = <T>(p: Promise<T>, store: (value: T) => void) =>
    Promise.all([p, merged]).then(
      ([value, ok]) => {
        if (ok && current()) store(value);
      },
      () => {},
    );
  const store = <K extends keyof PageState>(key: K, p: Promise<PageState[K]>) =>
    after(p, (value) => set({ [key]: value } as Partial<PageState>));
  return Promise.all([
    identity.then((read) =>
      read
        ? after(api.identityCheck(path), (check) => set({ identityCheck: check, identity: check?.current ?? null }))
        : null,
    ),
    store('tags', api.tags(path)),
    store('submodules', api.submodules(path)),
    store('lfs', api.lfsInfo(path)),
    store('repoTags', api.repoTags(path)),
    plainWorktrees
      ? after(api.worktrees(path, false), (list) =>
          set((s) => ({ worktrees: withOwnOp(keepDetail(list, s.worktrees), s.op) })),
        )
      : null,
  ]);
}

/**
 * The line counts of the status rows just stored, read after them (with many
 * changed files they take several times as long as the list, and a click on
 * a file does not wait for them). They go beside the rows while those are
 * still the ones shown (the rows themselves stay, so nothing derived from
 * them is made again); a newer refresh reads its own.
 */
async function countStatus(path: string, current: () => boolean, rows: Change[]): Promise<void> {
  let counted: StatusList;
  try {
    counted = await api.statusCounts(path);
  } catch {
    return; // the rows stay without counts
  }
  if (!current() || !Array.isArray(counted?.paths)) return;
  set((s) => (s.status === rows ? { statusCounts: lineCounts(rows, counted) } : {}));
}

const sideLetter = (c: Change) => (c.side === 'staged' ? 's' : 'u');

/**
 * The counts of `list` for each of `rows` with the same path and side. The
 * list is usually the rows' own, read again in the same order: then row
 * goes with row, with no table of names.
 */
export function lineCounts(rows: readonly Change[], list: StatusList): Map<Change, LineCount> {
  const out = new Map<Change, LineCount>();
  const { paths, sides, pathRaws } = list;
  const count = (i: number): LineCount => ({ additions: list.additions?.[i] ?? null, deletions: list.deletions?.[i] ?? null });
  const same = (c: Change, i: number) => c.path === paths[i] && sideLetter(c) === sides[i] && c.pathRaw === pathRaws[i];
  if (paths.length === rows.length && rows.every(same)) {
    rows.forEach((c, i) => out.set(c, count(i)));
    return out;
  }
  const key = (side: string, path: string, raw: string | undefined) => `${side}\n${raw ?? path}`;
  const at = new Map<string, number>();
  paths.forEach((p, i) => at.set(key(sides[i], p, pathRaws[i]), i));
  for (const c of rows) {
    const i = at.get(key(sideLetter(c), c.path, c.pathRaw));
    if (i !== undefined) out.set(c, count(i));
  }
  return out;
}

/** The cheap listing keeps the detail fields of rows it shares with the old list. */
function keepDetail(fresh: Worktree[], old: Worktree[]): Worktree[] {
  const byPath = new Map(old.map((w) => [w.path, w]));
  return fresh.map((w) => {
    const o = byPath.get(w.path);
    return o
      ? { ...w, changes: o.changes, ahead: o.ahead, behind: o.behind, upstream: o.upstream, op: o.op }
      : w;
  });
}

/**
 * The open worktree's changes and its distance from its upstream, from the
 * page's own status and head: the detailed list doesn't read that status again.
 */
function withOwnStatus(list: Worktree[], status: readonly Change[], head: Head): Worktree[] {
  const changes = new Set(status.map((c) => c.path)).size;
  const { ahead, behind, upstream } = head;
  return list.map((w) =>
    w.current && (w.changes !== changes || w.ahead !== ahead || w.behind !== behind || w.upstream !== upstream)
      ? { ...w, changes, ahead, behind, upstream }
      : w,
  );
}

/** The open worktree's paused operation is the one the last status read, not an older listing's. */
function withOwnOp(list: Worktree[], op: OpState | null): Worktree[] {
  const kind = op?.kind ?? null;
  return list.map((w) => (w.current && w.op !== kind ? { ...w, op: kind } : w));
}

/**
 * Whether the detailed worktree list of `path` is due (not read within ten
 * times its last read's length, none reading); when due it is claimed for
 * the caller, who reads it (`detailedWorktrees`) or lets it go (`releaseDetail`).
 */
function claimDetail(path: string): boolean {
  const detail = cycle().detail;
  if (detail.repo !== path) Object.assign(detail, { repo: path, at: 0, took: 0, running: false });
  if (detail.running || Date.now() - detail.at < 10 * detail.took) return false;
  detail.running = true;
  return true;
}

function releaseDetail(path: string): void {
  const detail = cycle().detail;
  if (detail.repo === path) detail.running = false;
}

/** Reads the detailed worktree list claimed by `claimDetail`. */
async function detailedWorktrees(path: string): Promise<void> {
  const scope = repoScope();
  const detail = cycle().detail;
  const began = Date.now();
  try {
    // The open worktree's own row is filled from the status the page has read.
    const list = await api.worktrees(path, true, false);
    const { status, repo } = getState();
    scope.set({ worktrees: repo ? withOwnStatus(list, status, repo.head) : list });
  } catch {
    // Decoration only.
  } finally {
    if (detail.repo === path) {
      detail.at = Date.now();
      detail.took = detail.at - began;
      detail.running = false;
    }
  }
}
