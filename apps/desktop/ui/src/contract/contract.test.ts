// The page's side of the contract with the backend. backend.json is written by
// the backend's own test from its command table, its record writers, its menu
// and the shell's list of its own commands: the page's operation table, record
// types, menu commands and shell commands must agree.
import contract from './backend.json';
import { OPERATIONS } from '../api';
import { statusList, statusRows } from '../types';
import { MENU_COMMANDS } from '../commands/menu';
import { unsettled } from '../page/reach';
import { SHELL_COMMANDS } from '../bridge/bridge';
import type {
  Branch,
  DiffHunk,
  DiffLine,
  ErrorRecord,
  FileDiff,
  GitIdentity,
  GraphSeg,
  Head,
  IdentityCheck,
  IdentityProfile,
  LfsInfo,
  LogPage,
  LogRow,
  FetchReport,
  OpOutcome,
  RemoteNews,
  OpState,
  RecentRepo,
  RefLabel,
  RemoteHostInfo,
  RepoInfo,
  SetupEvent,
  SshHost,
  StashEntry,
  StatusList,
  Submodule,
  Tag,
  UndoEntry,
  Workspace,
  WorkspaceRule,
  Worktree,
} from '../types';
import type {
  Blame,
  BlameCommit,
  BlameLine,
  CommitDetail,
  CommitFile,
  CommitSignature,
  FileHistoryEntry,
} from '../history/records';
import type { CommonSegment, ConflictFile, ConflictSegment } from '../ops/conflict';
import type { TodoItem } from '../ops/rebase';
import type { Recipe, WorktreeSettings } from '../worktrees/create';

// Every field of a page type, checked by the compiler: a field added to the
// type and not here (or here and not in the type) fails the type check.
type Fields<T> = Record<keyof T, true>;
const fields = <T>(f: Fields<T>) => Object.keys(f);

const refLabel = fields<RefLabel>({ name: true, kind: true, current: true });
const identity = fields<GitIdentity>({ name: true, email: true, signingKey: true });
const profile = fields<IdentityProfile>({
  id: true,
  label: true,
  name: true,
  email: true,
  signingKey: true,
  signingFormat: true,
  sshKey: true,
});
const undo = fields<UndoEntry>({ id: true, label: true, time: true });
const opState = fields<OpState>({
  kind: true,
  step: true,
  total: true,
  conflicts: true,
  stoppedAt: true,
  message: true,
  ours: true,
  theirs: true,
  reason: true,
  running: true,
});
const diffLine = fields<DiffLine>({ kind: true, old: true, new: true, text: true });
const diffHunk = fields<DiffHunk>({
  header: true,
  oldStart: true,
  oldLines: true,
  newStart: true,
  newLines: true,
  lines: true,
});

/** Record name in the contract → where in its sample → the page type's fields there. */
const RECORDS: Record<string, [string, string[]][]> = {
  Blame: [
    ['', fields<Blame>({ path: true, rev: true, commits: true, lines: true, pathRaw: true })],
    [
      'commits.0',
      fields<BlameCommit>({ oid: true, short: true, authorName: true, authorEmail: true, time: true, summary: true }),
    ],
    ['lines.0', fields<BlameLine>({ line: true, commit: true, text: true })],
  ],
  Branch: [
    [
      '',
      fields<Branch>({
        name: true,
        kind: true,
        current: true,
        oid: true,
        upstream: true,
        ahead: true,
        behind: true,
      }),
    ],
  ],
  StatusList: [
    [
      '',
      fields<StatusList>({
        paths: true,
        kinds: true,
        sides: true,
        oldPaths: true,
        pathRaws: true,
        oldPathRaws: true,
        additions: true,
        deletions: true,
      }),
    ],
  ],
  CommitDetail: [
    [
      '',
      fields<CommitDetail>({
        oid: true,
        parents: true,
        authorName: true,
        authorEmail: true,
        authorTime: true,
        committerName: true,
        committerTime: true,
        message: true,
        refs: true,
        files: true,
        signature: true,
      }),
    ],
    [
      'files.0',
      fields<CommitFile>({
        path: true,
        oldPath: true,
        kind: true,
        additions: true,
        deletions: true,
        pathRaw: true,
        oldPathRaw: true,
      }),
    ],
    ['refs.0', refLabel],
    ['signature', fields<CommitSignature>({ status: true, signer: true, key: true })],
  ],
  ConflictFile: [
    [
      '',
      fields<ConflictFile>({
        path: true,
        kind: true,
        oursLabel: true,
        theirsLabel: true,
        segments: true,
        conflicts: true,
      }),
    ],
    ['segments.0', fields<CommonSegment>({ kind: true, lines: true })],
    ['segments.1', fields<ConflictSegment>({ kind: true, index: true, ours: true, theirs: true, base: true })],
  ],
  Error: [['', fields<ErrorRecord>({ code: true, message: true })]],
  FileDiff: [
    [
      '',
      fields<FileDiff>({
        path: true,
        oldPath: true,
        kind: true,
        binary: true,
        additions: true,
        deletions: true,
        hunks: true,
        truncated: true,
        pathRaw: true,
        oldPathRaw: true,
      }),
    ],
    ['hunks.0', diffHunk],
    ['hunks.0.lines.0', diffLine],
  ],
  FileHistoryEntry: [
    [
      '',
      fields<FileHistoryEntry>({
        oid: true,
        short: true,
        summary: true,
        authorName: true,
        authorEmail: true,
        time: true,
        path: true,
        kind: true,
        additions: true,
        deletions: true,
        pathRaw: true,
      }),
    ],
  ],
  GitIdentity: [['', identity]],
  IdentityCheck: [
    ['', fields<IdentityCheck>({ current: true, expected: true, mismatch: true, source: true })],
    ['current', identity],
    ['expected', profile],
  ],
  IdentityProfile: [['', profile]],
  LfsInfo: [['', fields<LfsInfo>({ installed: true, used: true, files: true })]],
  LogPage: [
    ['', fields<LogPage>({ total: true, offset: true, maxLanes: true, rows: true })],
    [
      'rows.0',
      fields<LogRow>({
        oid: true,
        short: true,
        parents: true,
        summary: true,
        authorName: true,
        authorEmail: true,
        time: true,
        refs: true,
        lane: true,
        color: true,
        segs: true,
      }),
    ],
    ['rows.0.refs.0', refLabel],
    ['rows.0.segs.0', fields<GraphSeg>({ kind: true, from: true, to: true, color: true })],
  ],
  OpResult: [
    ['', fields<OpOutcome>({ status: true, state: true, undo: true, commits: true })],
    ['state', opState],
    ['undo', undo],
  ],
  OpState: [['', opState]],
  FetchReport: [
    ['', fields<FetchReport>({ remotes: true, newTags: true })],
    ['remotes.0', fields<RemoteNews>({ remote: true, newBranches: true, updatedBranches: true, removedBranches: true })],
  ],
  RecentRepo: [['', fields<RecentRepo>({ path: true, name: true, openedAt: true })]],
  RemoteHost: [
    ['', fields<RemoteHostInfo>({ host: true, os: true, arch: true, git: true, agentVersion: true })],
  ],
  RepoInfo: [
    ['', fields<RepoInfo>({ path: true, name: true, head: true, remotes: true })],
    [
      'head',
      fields<Head>({ branch: true, oid: true, detached: true, upstream: true, ahead: true, behind: true }),
    ],
  ],
  SshHost: [['', fields<SshHost>({ alias: true, hostname: true, user: true, port: true })]],
  StashEntry: [['', fields<StashEntry>({ index: true, message: true, oid: true, time: true })]],
  Submodule: [['', fields<Submodule>({ path: true, oid: true, state: true })]],
  Tag: [
    [
      '',
      fields<Tag>({ name: true, oid: true, annotated: true, message: true, tagger: true, time: true }),
    ],
  ],
  TodoItem: [
    ['', fields<TodoItem>({ action: true, oid: true, short: true, summary: true, message: true })],
  ],
  UndoEntry: [['', undo]],
  Workspace: [
    [
      '',
      fields<Workspace>({ id: true, name: true, accent: true, identityId: true, repos: true, rules: true }),
    ],
    ['rules.0', fields<WorkspaceRule>({ kind: true, pattern: true })],
  ],
  Worktree: [
    [
      '',
      fields<Worktree>({
        path: true,
        branch: true,
        oid: true,
        detached: true,
        isMain: true,
        current: true,
        locked: true,
        prunable: true,
        gone: true,
        upstream: true,
        ahead: true,
        behind: true,
        changes: true,
        lastSummary: true,
        lastCommitTime: true,
        merged: true,
        op: true,
        setupStopped: true,
      }),
    ],
  ],
  WorktreeSettings: [
    ['', fields<WorktreeSettings>({ pathPattern: true, recipe: true })],
    ['recipe', fields<Recipe>({ copy: true, symlink: true, run: true })],
  ],
  WorktreeSetupEvent: [
    ['', fields<SetupEvent>({ worktree: true, step: true, status: true, output: true, done: true })],
  ],
};

function at(sample: unknown, where: string): Record<string, unknown> {
  let v = sample;
  for (const step of where ? where.split('.') : []) v = (v as Record<string, unknown>)[step];
  return v as Record<string, unknown>;
}

describe('the contract with the backend', () => {
  const commands = new Map(contract.commands.map((c) => [c.name, c]));

  it('every operation names a backend command with its argument keys in the backend’s order', () => {
    const wrong = Object.entries(OPERATIONS)
      .map(([name, row]) => {
        const backend = commands.get(row.command);
        if (!backend) return `${name}: no backend command "${row.command}"`;
        const keys = backend.args.map((a) => a.key);
        return keys.join(',') === row.keys.join(',') ? null : `${name}: sends [${row.keys}], backend reads [${keys}]`;
      })
      .filter(Boolean);
    expect(wrong).toEqual([]);
  });

  it('every backend command is called by the page', () => {
    const called = new Set(Object.values(OPERATIONS).map((r) => r.command));
    // Read only by the stand-in page the program shows when it was built without this one.
    const elsewhere = new Set(['core_version']);
    expect(contract.commands.map((c) => c.name).filter((n) => !called.has(n) && !elsewhere.has(n))).toEqual([]);
  });

  it('every record the page reads has the fields the page’s type declares', () => {
    const samples = contract.records as Record<string, unknown>;
    expect(Object.keys(RECORDS).sort()).toEqual(Object.keys(samples).sort());
    const missing: string[] = [];
    for (const [name, checks] of Object.entries(RECORDS)) {
      for (const [where, want] of checks) {
        const sample = at(samples[name], where);
        for (const f of want) if (!(f in sample)) missing.push(`${name}${where ? '.' + where : ''}.${f}`);
      }
    }
    expect(missing).toEqual([]);
  });

  it('the status list reads as its rows, and the page writes it back the same', () => {
    const list = (contract.records as Record<string, unknown>).StatusList as StatusList;
    const rows = statusRows(list);
    expect(rows).toEqual([
      {
        path: list.paths[0],
        pathRaw: list.pathRaws[0],
        oldPath: list.oldPaths[0],
        oldPathRaw: list.oldPathRaws[0],
        kind: 'renamed',
        side: 'staged',
        additions: 2,
        deletions: 1,
      },
      { path: 'new.txt', oldPath: null, kind: 'untracked', side: 'unstaged', additions: null, deletions: null },
    ]);
    expect(statusList(rows, true)).toEqual(list);
  });

  it('the menu ids the shell forwards are the page’s menu commands', () => {
    expect(MENU_COMMANDS.map((c) => c.id).sort()).toEqual([...contract.menu].sort());
  });

  it('the page calls exactly the shell commands the shell allows, sending each key the shell reads', () => {
    const sent: Record<string, readonly string[]> = SHELL_COMMANDS;
    expect(Object.keys(sent).sort()).toEqual(contract.shell.map((c) => c.name).sort());
    const unsent = contract.shell.flatMap((c) => c.args.filter((k) => !sent[c.name]?.includes(k)).map((k) => `${c.name}: ${k}`));
    expect(unsent).toEqual([]);
  });

  it('each message the backend gives for an unknown outcome is read as the change it names', () => {
    expect(contract.unsettled.map((o) => o.change)).toEqual(
      expect.arrayContaining(['commit', 'pull', 'merge', 'rebase', 'change']),
    );
    for (const { change, message } of contract.unsettled) {
      expect(unsettled({ code: 'remote', message })).toBe(change);
      // Only a lost connection leaves an outcome unknown; other wording is a plain failure.
      expect(unsettled({ code: 'git', message })).toBeNull();
      expect(unsettled({ code: 'remote', message: `${message} Later.` })).toBeNull();
    }
  });
});
