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

export interface LogRow {
  oid: string;
  short: string;
  summary: string;
  authorName: string;
  authorEmail: string;
  time: number;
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
