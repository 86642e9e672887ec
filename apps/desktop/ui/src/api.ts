// The command client: every backend call of the page goes through here.
import * as bridge from './bridge/bridge';
import type {
  AnalyticsSettings,
  Blame,
  Branch,
  CommitDetail,
  ConflictFile,
  ErrorRecord,
  FetchReport,
  FileDiff,
  FileHistoryEntry,
  GitIdentity,
  Head,
  IdentityCheck,
  IdentityProfile,
  LfsInfo,
  LogFilter,
  LogPage,
  NewWorktreeOpts,
  OpOutcome,
  OpState,
  PathName,
  RecentRepo,
  RemoteHostInfo,
  RepoInfo,
  SetupEvent,
  SshHost,
  StashEntry,
  StatusList,
  Submodule,
  Tag,
  TodoItem,
  UndoEntry,
  UpdateInfo,
  Workspace,
  Worktree,
  WorktreeSettings,
} from './types';
import { statusRows } from './types';

function isErrorRecord(v: unknown): v is ErrorRecord {
  return typeof v === 'object' && v !== null && 'code' in v && 'message' in v;
}

/** Any rejection as an error record; plain texts from the shell become code "invalid". */
export function normalizeError(e: unknown): ErrorRecord {
  if (isErrorRecord(e)) return e;
  return { code: 'invalid', message: e instanceof Error ? e.message : String(e) };
}

export function errorMessage(e: unknown): string {
  if (isErrorRecord(e) && typeof e.message === 'string') return e.message;
  if (typeof e === 'string') return e;
  if (typeof e === 'object' && e !== null && typeof (e as { message?: unknown }).message === 'string')
    return (e as { message: string }).message;
  return 'Something went wrong in the Git core.';
}

export function errorCode(e: unknown): string | undefined {
  return isErrorRecord(e) ? String(e.code) : undefined;
}

export async function invokeCommand<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
  try {
    return (await bridge.invoke(cmd, args)) as T;
  } catch (e) {
    throw normalizeError(e);
  }
}

/** One row of the operation table: the command and its argument keys, in call order. */
export interface OperationRow {
  command: string;
  keys: string[];
  defaults?: Record<string, unknown>;
}

export const OPERATIONS: Record<string, OperationRow> = {};

function op<A extends unknown[], R>(
  command: string,
  keys: string[] = [],
  defaults?: Record<string, unknown>,
): (...args: A) => Promise<R> {
  const row = { command, keys, defaults };
  const call = (...args: A): Promise<R> => {
    const body: Record<string, unknown> = {};
    keys.forEach((k, i) => {
      const v = args[i];
      body[k] = v === undefined ? (defaults && k in defaults ? defaults[k] : null) : v;
      if (PATH_KEYS.has(k)) putPath(body, k, body[k]);
    });
    return invokeCommand<R>(command, body);
  };
  (call as { row?: OperationRow }).row = row;
  return call;
}

/** An operation whose reply is read into the page's form; its row stays the command's. */
function read<A extends unknown[], W, R>(
  call: (...args: A) => Promise<W>,
  form: (reply: W) => R,
): (...args: A) => Promise<R> {
  const f = (...args: A): Promise<R> => call(...args).then(form);
  (f as { row?: OperationRow }).row = (call as { row?: OperationRow }).row;
  return f;
}

type S = string;
type Opt<T> = T | null | undefined;
/** A file name: its text, or a record that also carries its bytes (`pathRaw`). */
type P = S | PathName;

const PATH_KEYS = new Set(['path', 'paths']);

/**
 * Writes a file-name argument: the text under `key` and, for names that are
 * not UTF-8, their bytes as the backend sent them under `<key>Raw`.
 */
function putPath(body: Record<string, unknown>, key: string, v: unknown): void {
  const text = (p: unknown) => (typeof p === 'object' && p !== null ? (p as PathName).path : p);
  const raw = (p: unknown) => (typeof p === 'object' && p !== null ? ((p as PathName).pathRaw ?? null) : null);
  if (Array.isArray(v)) {
    body[key] = v.map(text);
    const raws = v.map(raw);
    if (raws.some((r) => r !== null)) body[`${key}Raw`] = raws;
  } else if (typeof v === 'object' && v !== null) {
    body[key] = text(v);
    const r = raw(v);
    if (r !== null) body[`${key}Raw`] = r;
  }
}

export const api = {
  status: read(op<[repo: S], StatusList>('status', ['repo']), statusRows),
  /** The status rows again, with their line counts: slower, so asked for after `status`. */
  statusCounts: op<[repo: S], StatusList>('status_counts', ['repo']),
  commit: op<[repo: S, message: S, amend: boolean, force?: boolean], string>(
    'commit',
    ['repo', 'message', 'amend', 'force'],
    { force: false },
  ),
  branches: op<[repo: S], Branch[]>('branches', ['repo']),
  stashes: op<[repo: S], StashEntry[]>('stashes', ['repo']),
  fetch: op<[repo: S], FetchReport | null>('fetch', ['repo']),
  pull: op<[repo: S], OpOutcome>('pull', ['repo']),
  push: op<[repo: S], null>('push', ['repo']),
  identity: op<[repo: S], GitIdentity>('identity', ['repo']),
  undo: op<[repo: S, id: S], null>('undo', ['repo', 'id']),
  tags: op<[repo: S], Tag[]>('tags', ['repo']),
  blame: op<[repo: S, path: P, rev?: Opt<S>], Blame>('blame', ['repo', 'path', 'rev']),
  merge: op<[repo: S, rev: S, noFf: boolean], OpOutcome>('merge', ['repo', 'rev', 'noFf']),
  revert: op<[repo: S, oid: S], OpOutcome>('revert', ['repo', 'oid']),
  /** `ownStatus` false: the current worktree's counts are left to the caller, who has its status. */
  worktrees: op<[repo: S, detail?: boolean, ownStatus?: boolean], Worktree[]>(
    'worktrees',
    ['repo', 'detail', 'ownStatus'],
    { detail: true, ownStatus: true },
  ),
  submodules: op<[repo: S], Submodule[]>('submodules', ['repo']),
  identities: op<[], IdentityProfile[]>('identities'),
  workspaces: op<[], Workspace[]>('workspaces'),
  track: op<[event: S, properties: Record<string, unknown>], null>('track', ['event', 'properties']),
  openRepo: op<[path: S], RepoInfo>('open_repo', ['path']),
  recentRepos: op<[], RecentRepo[]>('recent_repos'),
  resolveLocation: op<[input: S], string>('resolve_location', ['input']),
  sshHosts: op<[], SshHost[]>('ssh_hosts'),
  remoteHosts: op<[], RemoteHostInfo[]>('remote_hosts'),
  disconnectHost: op<[host: S], null>('disconnect_host', ['host']),
  repoInfo: op<[repo: S], RepoInfo>('repo_info', ['repo']),
  /** HEAD, its upstream and the distance to it: the repository record's head alone. */
  repoHead: op<[repo: S], Head>('repo_head', ['repo']),
  logPage: op<[repo: S, offset: number, limit: number], LogPage>('log_page', [
    'repo',
    'offset',
    'limit',
  ]),
  // A long diff comes cut (`truncated`) unless `whole` asks for all of it.
  fileDiff: op<[repo: S, path: P, side: 'unstaged' | 'staged', whole?: boolean], FileDiff>(
    'file_diff',
    ['repo', 'path', 'side', 'whole'],
    { whole: false },
  ),
  commitDetail: op<[repo: S, oid: S], CommitDetail>('commit_detail', ['repo', 'oid']),
  commitFileDiff: op<[repo: S, oid: S, path: P, whole?: boolean], FileDiff>(
    'commit_file_diff',
    ['repo', 'oid', 'path', 'whole'],
    { whole: false },
  ),
  stageFiles: op<[repo: S, paths: P[]], null>('stage_files', ['repo', 'paths']),
  unstageFiles: op<[repo: S, paths: P[]], null>('unstage_files', ['repo', 'paths']),
  // `expect` is the hunk's header as shown; the backend refuses a hunk that has moved.
  stageHunk: op<[repo: S, path: P, hunk: number, expect: S], null>('stage_hunk', [
    'repo',
    'path',
    'hunk',
    'expect',
  ]),
  unstageHunk: op<[repo: S, path: P, hunk: number, expect: S], null>('unstage_hunk', [
    'repo',
    'path',
    'hunk',
    'expect',
  ]),
  createBranch: op<[repo: S, name: S, start: Opt<S>, checkout: boolean], null>('create_branch', [
    'repo',
    'name',
    'start',
    'checkout',
  ]),
  switchBranch: op<[repo: S, name: S], null>('switch_branch', ['repo', 'name']),
  checkoutRemote: op<[repo: S, remoteBranch: S, localName: Opt<S>], null>('checkout_remote', [
    'repo',
    'remoteBranch',
    'localName',
  ]),
  /** `force` deletes the branch even with commits no other branch has. */
  deleteBranch: op<[repo: S, name: S, force?: Opt<boolean>], UndoEntry | null>('delete_branch', [
    'repo',
    'name',
    'force',
  ]),
  stashPush: op<[repo: S, message: Opt<S>], null>('stash_push', ['repo', 'message']),
  // A stash goes by its index and its commit: the backend refuses when
  // stash@{index} is no longer that commit.
  stashApply: op<[repo: S, index: number, oid: S, pop: boolean], null>('stash_apply', [
    'repo',
    'index',
    'oid',
    'pop',
  ]),
  stashDrop: op<[repo: S, index: number, oid: S], null>('stash_drop', ['repo', 'index', 'oid']),
  undoList: op<[repo: S], UndoEntry[]>('undo_list', ['repo']),
  createTag: op<[repo: S, name: S, target: S, message: Opt<S>], null>('create_tag', [
    'repo',
    'name',
    'target',
    'message',
  ]),
  deleteTag: op<[repo: S, name: S], UndoEntry>('delete_tag', ['repo', 'name']),
  pushTag: op<[repo: S, name: S], null>('push_tag', ['repo', 'name']),
  fileHistory: op<[repo: S, path: P, limit: number], FileHistoryEntry[]>('file_history', [
    'repo',
    'path',
    'limit',
  ]),
  logSearch: op<[repo: S, filter: LogFilter], number[]>('log_search', ['repo', 'filter']),
  /** Stops this window's search, running or waiting: its reply is no longer wanted. */
  logSearchEnd: op<[], null>('log_search_end'),
  logRowOf: op<[repo: S, rev: S], number | null>('log_row_of', ['repo', 'rev']),
  isAncestor: op<[repo: S, oid: S, rev: S], boolean>('is_ancestor', ['repo', 'oid', 'rev']),
  opState: op<[repo: S], OpState | null>('op_state', ['repo']),
  rebaseOnto: op<[repo: S, onto: S], OpOutcome>('rebase_onto', ['repo', 'onto']),
  cherryPick: op<[repo: S, oid: S], OpOutcome>('cherry_pick', ['repo', 'oid']),
  opContinue: op<[repo: S, message?: Opt<S>], OpOutcome>('op_continue', ['repo', 'message']),
  opSkip: op<[repo: S], OpOutcome>('op_skip', ['repo']),
  opAbort: op<[repo: S], null>('op_abort', ['repo']),
  conflictFile: op<[repo: S, path: P], ConflictFile>('conflict_file', ['repo', 'path']),
  resolveConflict: op<[repo: S, path: P, choices: S[]], null>('resolve_conflict', [
    'repo',
    'path',
    'choices',
  ]),
  resolveFile: op<[repo: S, path: P, take: 'ours' | 'theirs' | 'delete'], null>('resolve_file', [
    'repo',
    'path',
    'take',
  ]),
  markResolved: op<[repo: S, path: P], null>('mark_resolved', ['repo', 'path']),
  rebasePlan: op<[repo: S, base: S], TodoItem[]>('rebase_plan', ['repo', 'base']),
  rebaseInteractive: op<[repo: S, base: S, items: TodoItem[]], OpOutcome>('rebase_interactive', [
    'repo',
    'base',
    'items',
  ]),
  worktreeDiskUsage: op<[path: S], number>('worktree_disk_usage', ['path']),
  worktreeSettings: op<[repo: S], WorktreeSettings>('worktree_settings', ['repo']),
  setWorktreeSettings: op<[repo: S, settings: WorktreeSettings], null>('set_worktree_settings', [
    'repo',
    'settings',
  ]),
  worktreePathFor: op<[repo: S, branch: S], string>('worktree_path_for', ['repo', 'branch']),
  addWorktree: op<[repo: S, opts: NewWorktreeOpts], Worktree>('add_worktree', ['repo', 'opts']),
  removeWorktree: op<[repo: S, path: S, force: boolean], null>('remove_worktree', [
    'repo',
    'path',
    'force',
  ]),
  pruneWorktrees: op<[repo: S, paths: S[]], null>('prune_worktrees', ['repo', 'paths']),
  openInTerminal: op<[path: S], null>('open_in_terminal', ['path']),
  revealInFinder: op<[path: S], null>('reveal_in_finder', ['path']),
  openWindow: op<[repo: S], null>('open_window', ['repo']),
  submoduleUpdate: op<[repo: S, paths: Opt<S[]>], null>('submodule_update', ['repo', 'paths']),
  lfsInfo: op<[repo: S], LfsInfo>('lfs_info', ['repo']),
  lfsPull: op<[repo: S], null>('lfs_pull', ['repo']),
  saveIdentity: op<[identity: IdentityProfile], IdentityProfile>('save_identity', ['identity']),
  deleteIdentity: op<[id: S], null>('delete_identity', ['id']),
  identityCheck: op<[repo: S], IdentityCheck>('identity_check', ['repo']),
  setRepoIdentity: op<[repo: S, identityId: Opt<S>], null>('set_repo_identity', [
    'repo',
    'identityId',
  ]),
  saveWorkspace: op<[workspace: Workspace], Workspace>('save_workspace', ['workspace']),
  deleteWorkspace: op<[id: S], null>('delete_workspace', ['id']),
  currentWorkspace: op<[], Workspace | null>('current_workspace'),
  workspaceFor: op<[repo: S], Workspace | null>('workspace_for', ['repo']),
  openWorkspace: op<[id: S], null>('open_workspace', ['id']),
  repoTags: op<[repo: S], S[]>('repo_tags', ['repo']),
  setRepoTags: op<[repo: S, tags: S[]], null>('set_repo_tags', ['repo', 'tags']),
  analyticsSettings: op<[], AnalyticsSettings>('analytics_settings'),
  setAnalyticsEnabled: op<[enabled: boolean], AnalyticsSettings>('set_analytics_enabled', [
    'enabled',
  ]),
  checkForUpdate: op<[], UpdateInfo | null>('check_for_update'),
  installUpdate: op<[], null>('install_update'),

  /** The native open-folder dialog; the chosen path or null. */
  pickFolder: async (): Promise<string | null> => {
    try {
      return await bridge.openFolderDialog('Open a repository');
    } catch {
      return null;
    }
  },
  onRepoChanged: (h: (path: string) => void) =>
    bridge.listen('repo-changed', (p) => h(p as string)),
  /** A change of refs, HEAD or a paused operation: not of the configuration. */
  onRefsChanged: (h: (path: string) => void) =>
    bridge.listen('refs-changed', (p) => h(p as string)),
  /** A change of work-tree files only (`index`: the index changed too). */
  onWorkTreeChanged: (h: (change: { location: string; index: boolean }) => void) =>
    bridge.listen('work-tree-changed', (p) => h(p as { location: string; index: boolean })),
  /** A repository whose folders are too many to watch: its location and the text to show. */
  onWatchNotice: (h: (notice: { location: string; text: string }) => void) =>
    bridge.listen('watch-notice', (p) => h(p as { location: string; text: string })),
  onWorktreeSetup: (h: (e: SetupEvent) => void) =>
    bridge.listen('worktree-setup', (p) => h(p as SetupEvent)),
  onOpenRepo: (h: (path: string) => void) =>
    bridge.listen('open-repo', (p) => h(p as string), true),
  onMenu: (h: (id: string) => void) => bridge.listen('menu', (p) => h(p as string), true),
  /** The folders of a launch that were not opened, said once for all of them. */
  onLaunchNotice: (h: (text: string) => void) =>
    bridge.listen('launch-notice', (p) => h(String(p)), true),
  closeWindow: () => bridge.closeWindow(),
};

for (const [name, fn] of Object.entries(api)) {
  const row = (fn as { row?: OperationRow }).row;
  if (row) OPERATIONS[name] = row;
}
