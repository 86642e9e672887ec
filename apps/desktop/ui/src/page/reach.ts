// Hosts that stopped answering, and changes a lost connection left unsettled.
// While a host is unreachable one notice stands for it and its reads are tried
// again until it answers; a change whose reply the connection cut off is
// settled then, by comparing the repository with what it was before.
import { api, errorCode, errorMessage } from '../api';
import { unsettled as unsettledOutcomes } from '../contract/backend.json';
import { hostOf } from '../format';
import { getState } from '../store';
import { dismissToast, showError, showToast } from '../ui/toasts';
import type { Branch, RepoInfo, StashEntry } from '../types';
import { windowPart } from '../windowState';

export const NOT_CONNECTED = 'Not connected, retrying…';
/** How long a host that refused is left before it is tried again. */
export const RETRY_MS = 2_000;

interface Down {
  /** A repository on the host, read to learn whether it answers again. */
  path: string;
  toast: number;
  timer: ReturnType<typeof setTimeout> | null;
  waiters: (() => void)[];
}

/** The hosts that stopped answering, by host. */
const down = windowPart(
  () => new Map<string, Down>(),
  (hosts) => {
    for (const entry of hosts.values()) if (entry.timer !== null) clearTimeout(entry.timer);
  },
);
let onAnswer: (path: string) => void = () => {};

/** What runs once a host answers again (the frame refreshes the repository shown). */
export function setOnHostAnswer(run: (path: string) => void): void {
  onAnswer = run;
}

/** Whether a failure of a call on `path` is its host not answering (the connection, not git). */
export function unreachable(path: string, failure: unknown): boolean {
  return hostOf(path) !== null && errorCode(failure) === 'remote';
}

/**
 * Tells that a read of `path` found its host unreachable: the first time the
 * host's notice shows and its reads are tried again; later ones add nothing.
 */
export function hostUnreachable(path: string): void {
  const host = hostOf(path);
  if (host === null || down().has(host)) return;
  const entry: Down = { path, toast: showToast('error', NOT_CONNECTED, undefined, { sticky: true }), timer: null, waiters: [] };
  down().set(host, entry);
  retryLater(entry);
}

function retryLater(entry: Down): void {
  entry.timer = setTimeout(() => {
    entry.timer = null;
    const host = hostOf(entry.path);
    // Nothing waits for the host and none of its repositories is shown: the notice goes with them.
    if (entry.waiters.length === 0 && hostOf(getState().repo?.path ?? '') !== host) {
      if (host !== null) down().delete(host);
      dismissToast(entry.toast);
      return;
    }
    api.repoInfo(entry.path).then(
      () => hostAnswered(entry.path),
      (e) => {
        if (down().get(hostOf(entry.path) ?? '') !== entry) return;
        if (unreachable(entry.path, e)) retryLater(entry);
        else hostAnswered(entry.path);
      },
    );
  }, RETRY_MS);
}

/** Tells that a call on `path` was answered: its host's notice leaves and what waited for it goes on. */
export function hostAnswered(path: string): void {
  const host = hostOf(path);
  const entry = host === null ? undefined : down().get(host);
  if (!host || !entry) return;
  down().delete(host);
  if (entry.timer !== null) clearTimeout(entry.timer);
  dismissToast(entry.toast);
  for (const w of entry.waiters) w();
  onAnswer(path);
}

function nextAnswer(path: string): Promise<void> {
  const host = hostOf(path);
  const entry = host === null ? undefined : down().get(host);
  if (!entry) return Promise.resolve();
  return new Promise((resolve) => entry.waiters.push(resolve));
}

/** Runs a read of `path`, waiting for its host while it is unreachable; other failures are thrown. */
export async function whenReachable<T>(path: string, read: () => Promise<T>): Promise<T> {
  for (;;) {
    try {
      const value = await read();
      hostAnswered(path);
      return value;
    } catch (e) {
      if (!unreachable(path, e)) throw e;
      hostUnreachable(path);
      await nextAnswer(path);
    }
  }
}

/** What a change can move: the head, the branches and the stashes. */
export interface Mark {
  head: string | null;
  branch: string | null;
  refs: string;
  stashes: string;
}

const refsMark = (branches: Branch[]) => branches.map((b) => `${b.kind} ${b.name} ${b.oid}`).join('\n');
const stashMark = (stashes: StashEntry[]) => stashes.map((s) => s.oid).join('\n');

function mark(repo: RepoInfo | null, branches: Branch[], stashes: StashEntry[]): Mark {
  return { head: repo?.head.oid ?? null, branch: repo?.head.branch ?? null, refs: refsMark(branches), stashes: stashMark(stashes) };
}

/** The repository shown as the page last read it: taken before a change, to compare with after. */
export function markNow(): Mark {
  const s = getState();
  return mark(s.repo, s.branches, s.stashes);
}

const sameMark = (a: Mark, b: Mark) =>
  a.head === b.head && a.branch === b.branch && a.refs === b.refs && a.stashes === b.stashes;

/** The backend's messages for a change whose outcome is unknown, by their exact text. */
const UNSETTLED = new Map(unsettledOutcomes.map((o) => [o.message, o.change]));

/**
 * The change a failure left unsettled: the noun its message names ("commit",
 * "pull", …, or "change"), or null when the failure is not of that kind.
 */
export function unsettled(failure: unknown): string | null {
  if (errorCode(failure) !== 'remote') return null;
  return UNSETTLED.get(errorMessage(failure).trim()) ?? null;
}

/** The settled outcome: whether the change was made, and the notice that says so. */
export interface Settled {
  made: boolean;
  text: string;
}

/**
 * Once the host answers, tells whether a change the connection cut off was
 * made, from the repository before (`before`) and as it is now. A commit is
 * made when HEAD moved to a commit with the message sent.
 */
export async function settleUnknown(
  path: string,
  noun: string,
  before: Mark,
  message?: string,
): Promise<Settled | null> {
  try {
    const [repo, branches, stashes] = await whenReachable(path, () =>
      Promise.all([api.repoInfo(path), api.branches(path), api.stashes(path)]),
    );
    const after = mark(repo, branches, stashes);
    if (noun === 'commit' && message !== undefined) {
      const oid = after.head;
      if (oid !== null && oid !== before.head) {
        const detail = await whenReachable(path, () => api.commitDetail(path, oid));
        const summary = String(detail.message ?? '').trim().split('\n')[0];
        if (summary === message.trim().split('\n')[0]) {
          return { made: true, text: `The commit was made: ${oid.slice(0, 7)} ${summary}.` };
        }
      }
      return { made: false, text: "The commit wasn't made." };
    }
    const verb = noun === 'change' ? 'made' : 'done';
    return sameMark(before, after)
      ? { made: false, text: `The ${noun} wasn't ${verb}.` }
      : { made: true, text: `The ${noun} was ${verb}.` };
  } catch (e) {
    showError(`Couldn't check whether the ${noun} was ${noun === 'commit' || noun === 'change' ? 'made' : 'done'}.`, e);
    return null;
  }
}

/** Settles an unsettled change of `path` and tells the outcome while that repository is shown. */
export async function reportUnknown(path: string, noun: string, before: Mark): Promise<Settled | null> {
  const settled = await settleUnknown(path, noun, before);
  if (settled && getState().repo?.path === path) showToast('info', settled.text);
  return settled;
}

/**
 * After a failed change of `path`: when the connection cut its reply off,
 * waits for the host and tells whether it was made; false for other failures.
 */
export async function settleIfUnknown(path: string, failure: unknown, before: Mark): Promise<boolean> {
  const noun = unsettled(failure);
  if (noun === null) return false;
  await reportUnknown(path, noun, before);
  return true;
}
