// Records exchanged with the backend (camelCase, optional fields present as null).

export interface ErrorRecord {
  code: string;
  message: string;
}

export interface Head {
  branch: string | null;
  oid: string | null;
  detached: boolean;
  upstream: string | null;
  ahead: number;
  behind: number;
}

export interface RepoInfo {
  path: string;
  name: string;
  head: Head;
  /** The configured remotes' names; empty when fetch, pull and push have nowhere to go. */
  remotes: string[];
}

export interface RecentRepo {
  path: string;
  name: string;
  openedAt: number;
}

export type ChangeKind =
  | 'modified'
  | 'added'
  | 'deleted'
  | 'renamed'
  | 'untracked'
  | 'conflicted'
  | 'typechange';

/**
 * A file name as the backend sends it. `path` is for display; a name that is
 * not UTF-8 also has `pathRaw`, its bytes, which every command naming the
 * file gets back.
 */
export interface PathName {
  path: string;
  pathRaw?: string;
}

/** Just the name of a record, for sending it back. */
export const pathName = (p: PathName): PathName =>
  p.pathRaw === undefined ? { path: p.path } : { path: p.path, pathRaw: p.pathRaw };

/** Tells names apart whose texts are the same (their bad bytes differ); texts never hold NUL. */
export const nameKey = (p: PathName): string => (p.pathRaw === undefined ? p.path : `\u0000${p.pathRaw}`);

export interface Change extends PathName {
  oldPath: string | null;
  kind: ChangeKind;
  side: 'unstaged' | 'staged';
  additions: number | null;
  deletions: number | null;
  oldPathRaw?: string;
}

/** A status row's added and deleted lines (null for a binary file or one not counted). */
export interface LineCount {
  additions: number | null;
  deletions: number | null;
}

/**
 * The working tree's status as the backend sends it (`status`,
 * `status_counts`): with 100,000 rows one object a row costs too much to
 * send and read, so the rows' columns come side by side. `kinds` has one
 * letter a row (see KIND_LETTERS), `sides` one of `u` (unstaged) and `s`
 * (staged); the old names and the bytes of names that are not UTF-8 are by
 * row number, for the rows that have them; the line counts are null until
 * counted.
 */
export interface StatusList {
  paths: string[];
  kinds: string;
  sides: string;
  oldPaths: Record<string, string>;
  pathRaws: Record<string, string>;
  oldPathRaws: Record<string, string>;
  additions: (number | null)[] | null;
  deletions: (number | null)[] | null;
}

/** A row's kind by its letter in a status list. */
export const KIND_LETTERS: Readonly<Record<string, ChangeKind>> = {
  M: 'modified',
  A: 'added',
  D: 'deleted',
  R: 'renamed',
  '?': 'untracked',
  U: 'conflicted',
  T: 'typechange',
};

/** The rows of a status list, one record each (none for no list). */
export function statusRows(list: StatusList | null): Change[] {
  if (!list) return [];
  const { paths, kinds, sides, oldPaths, pathRaws, oldPathRaws, additions, deletions } = list;
  const rows = new Array<Change>(paths.length);
  for (let i = 0; i < paths.length; i++) {
    const c: Change = {
      path: paths[i],
      oldPath: oldPaths[i] ?? null,
      kind: KIND_LETTERS[kinds[i]] ?? 'modified',
      side: sides.charCodeAt(i) === 115 /* s */ ? 'staged' : 'unstaged',
      additions: additions?.[i] ?? null,
      deletions: deletions?.[i] ?? null,
    };
    const raw = pathRaws[i];
    if (raw !== undefined) c.pathRaw = raw;
    const oldRaw = oldPathRaws[i];
    if (oldRaw !== undefined) c.oldPathRaw = oldRaw;
    rows[i] = c;
  }
  return rows;
}

/**
 * A function of the status list computed once per list: store selectors run
 * on every change of the store (each key typed in the message), and the list
 * may hold 20,000 untracked files.
 */
export function perStatus<T>(fn: (status: Change[]) => T): (status: Change[]) => T {
  let last: { status: Change[]; value: T } | null = null;
  return (status) => {
    if (last?.status !== status) last = { status, value: fn(status) };
    return last.value;
  };
}

/** Whether the status list has a conflicted file. */
export const hasConflicted = perStatus((status) => status.some((c) => c.kind === 'conflicted'));

/** The list form of rows (the page's simulated backends answer with it); with their counts when `counted`. */
export function statusList(rows: readonly Change[], counted = false): StatusList {
  const letters = Object.fromEntries(Object.entries(KIND_LETTERS).map(([l, k]) => [k, l]));
  const list: StatusList = {
    paths: [],
    kinds: '',
    sides: '',
    oldPaths: {},
    pathRaws: {},
    oldPathRaws: {},
    additions: counted ? [] : null,
    deletions: counted ? [] : null,
  };
  const kinds: string[] = [];
  const sides: string[] = [];
  rows.forEach((c, i) => {
    list.paths.push(c.path);
    kinds.push(letters[c.kind] ?? 'M');
    sides.push(c.side === 'staged' ? 's' : 'u');
    if (c.oldPath !== null) list.oldPaths[i] = c.oldPath;
    if (c.pathRaw !== undefined) list.pathRaws[i] = c.pathRaw;
    if (c.oldPathRaw !== undefined) list.oldPathRaws[i] = c.oldPathRaw;
    list.additions?.push(c.additions);
    list.deletions?.push(c.deletions);
  });
  list.kinds = kinds.join('');
  list.sides = sides.join('');
  return list;
}

export interface Branch {
  name: string;
  kind: 'local' | 'remote';
  oid: string;
  upstream: string | null;
  ahead: number;
  behind: number;
  current: boolean;
}

export interface StashEntry {
  index: number;
  oid: string;
  message: string;
  time: number;
}

export interface Tag {
  name: string;
  oid: string;
  annotated: boolean;
  message: string | null;
  tagger: string | null;
  time: number | null;
}

export type OpKind = 'merge' | 'rebase' | 'cherryPick' | 'revert';

export interface Worktree {
  path: string;
  branch: string | null;
  oid: string | null;
  isMain: boolean;
  current: boolean;
  detached: boolean;
  locked: boolean;
  prunable: boolean;
  changes: number;
  ahead: number;
  behind: number;
  upstream: string | null;
  merged: boolean;
  gone: boolean;
  lastCommitTime: number | null;
  lastSummary: string | null;
  /** A set-up recipe cut off here: the step it was on ("" before the first). */
  setupStopped?: string | null;
  op: OpKind | null;
}

export interface Submodule {
  path: string;
  oid: string | null;
  state: 'ok' | 'modified' | 'uninitialized' | 'conflict';
}

export interface LfsInfo {
  installed: boolean;
  used: boolean;
  files: number;
}

export interface OpState {
  kind: OpKind;
  step: number | null;
  total: number | null;
  ours: string;
  theirs: string;
  stoppedAt: string | null;
  reason: 'conflicts' | 'edit' | 'other';
  conflicts: string[];
  message: string | null;
  /** A git run of the operation is still going on: nothing may race it. */
  running: boolean;
}

export interface UndoEntry {
  id: string;
  label: string;
  time: number;
}

export interface OpOutcome {
  status: 'done' | 'upToDate' | 'stopped';
  state: OpState | null;
  undo: UndoEntry | null;
  /** The commits a finished pull brought, or a finished interactive rebase left above its base. */
  commits?: number | null;
}

/** What one remote's fetch changed among its remote-tracking branches. */
export interface RemoteNews {
  remote: string;
  newBranches: number;
  updatedBranches: number;
  removedBranches: number;
}

/** What a fetch brought: the remotes whose branches changed, and the tags that arrived. */
export interface FetchReport {
  remotes: RemoteNews[];
  newTags: number;
}

export interface GitIdentity {
  name: string | null;
  email: string | null;
  signingKey: string | null;
}

export interface IdentityProfile {
  id: string;
  label: string;
  name: string;
  email: string;
  signingKey: string | null;
  signingFormat: 'openpgp' | 'ssh' | null;
  sshKey: string | null;
}

export interface IdentityCheck {
  current: GitIdentity;
  expected: IdentityProfile | null;
  source: 'repo' | 'workspace' | null;
  mismatch: boolean;
}

export interface WorkspaceRule {
  kind: 'folder' | 'remote' | 'host' | 'tag';
  pattern: string;
}

export interface Workspace {
  id: string;
  name: string;
  accent: string;
  identityId: string | null;
  rules: WorkspaceRule[];
  repos: string[];
}

export interface RefLabel {
  name: string;
  kind: 'head' | 'local' | 'remote' | 'tag';
  current: boolean;
}

export interface GraphSeg {
  kind: 'through' | 'top' | 'bottom' | 'jumpDown' | 'jumpUp';
  from: number;
  to: number;
  color: number;
}

/** A commit as a row of the log, the blame view or a file's history names it. */
export interface CommitSummary {
  oid: string;
  short: string;
  summary: string;
  authorName: string;
  authorEmail: string;
  time: number;
}

export interface LogRow extends CommitSummary {
  parents: string[];
  refs: RefLabel[];
  lane: number;
  color: number;
  segs: GraphSeg[];
}

export interface LogPage {
  total: number;
  offset: number;
  maxLanes: number;
  rows: LogRow[];
}

export interface LogFilter {
  text: string | null;
  author: string | null;
  path: string | null;
  since: number | null;
  until: number | null;
}

export interface DiffLine {
  kind: 'ctx' | 'add' | 'del';
  old: number | null;
  new: number | null;
  text: string;
}

export interface DiffHunk {
  header: string;
  oldStart: number;
  oldLines: number;
  newStart: number;
  newLines: number;
  lines: DiffLine[];
}

export interface FileDiff extends PathName {
  oldPath: string | null;
  oldPathRaw?: string;
  kind: ChangeKind;
  binary: boolean;
  additions: number;
  deletions: number;
  hunks: DiffHunk[];
  /** The hunks stop short of a diff too long to send whole; the counts are the whole diff's. */
  truncated?: boolean;
}

export interface SshHost {
  alias: string;
  hostname: string | null;
  user: string | null;
  port: number | null;
}

export interface RemoteHostInfo {
  host: string;
  os: string;
  arch: string;
  agentVersion: string;
  git: string | null;
}

export interface AnalyticsSettings {
  enabled: boolean;
  available: boolean;
  /** The host events go to, from the build settings; null without a service. */
  service?: string | null;
}

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes: string | null;
}

export interface SetupEvent {
  worktree: string;
  step: string;
  status: 'running' | 'ok' | 'failed';
  output: string | null;
  done: boolean;
}

// The commit inspector's and the file sheet's records.
export type SignatureStatus = 'good' | 'bad' | 'untrusted' | 'expired' | 'expiredKey' | 'revoked' | 'unknown';

export interface CommitSignature {
  status: SignatureStatus;
  signer: string | null;
  key: string | null;
}

export interface CommitFile extends PathName {
  oldPath: string | null;
  oldPathRaw?: string;
  kind: ChangeKind;
  additions: number | null;
  deletions: number | null;
}

export interface CommitDetail {
  oid: string;
  parents: string[];
  authorName: string;
  authorEmail: string;
  authorTime: number;
  committerName: string;
  committerTime: number;
  message: string;
  refs: RefLabel[];
  files: CommitFile[];
  signature: CommitSignature | null;
}

export type BlameCommit = CommitSummary;

export interface BlameLine {
  line: number;
  commit: number;
  text: string;
}

export interface Blame extends PathName {
  rev: string | null;
  commits: BlameCommit[];
  lines: BlameLine[];
}

export interface FileHistoryEntry extends PathName, CommitSummary {
  kind: ChangeKind;
  additions: number | null;
  deletions: number | null;
}

// The conflict resolver's records.
export type Resolution = 'ours' | 'theirs' | 'both' | 'bothTheirsFirst' | 'base';

export interface CommonSegment {
  kind: 'common';
  lines: string[];
}

export interface ConflictSegment {
  kind: 'conflict';
  index: number;
  ours: string[];
  theirs: string[];
  base: string[] | null;
}

export type Segment = CommonSegment | ConflictSegment;

export interface ConflictFile {
  path: string;
  kind: 'bothModified' | 'bothAdded' | 'deletedByUs' | 'deletedByThem' | 'binary';
  oursLabel: string;
  theirsLabel: string;
  segments: Segment[];
  conflicts: number;
}

// An interactive rebase plan's item.
export type TodoAction = 'pick' | 'reword' | 'squash' | 'fixup' | 'drop' | 'edit';

export interface TodoItem {
  action: TodoAction;
  oid: string;
  short: string;
  summary: string;
  message: string | null;
}

// Creating a worktree: the request and the repository's worktree settings.
export type WorktreeSource =
  | { kind: 'branch'; branch: string }
  | { kind: 'newBranch'; name: string; start: string | null }
  | { kind: 'pr'; number: number; remote: string | null };

export interface NewWorktreeOpts {
  source: WorktreeSource;
  path: string | null;
  runRecipe: boolean;
}

export interface Recipe {
  copy: string[];
  symlink: string[];
  run: string[];
}

export interface WorktreeSettings {
  pathPattern: string;
  recipe: Recipe;
}
