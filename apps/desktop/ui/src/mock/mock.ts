// A simulated backend with made-up data, for running the page in a plain
// browser. The desktop program never loads it.
import type { Shell, ShellCommandName } from '../bridge/bridge';
import type {
  Branch,
  Change,
  ConflictFile,
  FileDiff,
  LogRow,
  OpState,
  RepoInfo,
  StashEntry,
  UndoEntry,
  Worktree,
} from '../types';
import { statusList } from '../types';

const HOME = '/Users/demo';
const now = () => Math.floor(Date.now() / 1000);

interface MockRepo {
  info: RepoInfo;
  status: Change[];
  branches: Branch[];
  stashes: StashEntry[];
  log: LogRow[];
  undo: UndoEntry[];
  op?: OpState;
}

const hex = (n: number) => (n * 2654435761 % 4294967296).toString(16).padStart(8, '0');
const oidOf = (n: number) => (hex(n) + hex(n + 7) + hex(n + 13) + hex(n + 29) + hex(n + 31)).slice(0, 40);

const SUMMARIES = [
  'Read the log in pages',
  'Draw lanes for merges',
  'Keep the index when switching',
  'Show conflicts side by side',
  'Fix paging past the end',
  'Trim whitespace in messages',
];

function plainRow(i: number, count: number): LogRow {
  const oid = oidOf(i + 1);
  return {
    oid,
    short: oid.slice(0, 7),
    summary: SUMMARIES[i % SUMMARIES.length],
    authorName: i % 3 ? 'Ada Demo' : 'Lin Sample',
    authorEmail: i % 3 ? 'ada@example.com' : 'lin@example.com',
    time: now() - i * 5400,
    parents: i + 1 < count ? [oidOf(i + 2)] : [],
    refs:
      i === 0
        ? [
            { name: 'main', kind: 'head', current: true },
            { name: 'origin/main', kind: 'remote', current: false },
          ]
        : i === 12
          ? [{ name: 'v0.3.0', kind: 'tag', current: false }]
          : [],
    lane: 0,
    color: 0,
    segs: [
      ...(i > 0 ? [{ kind: 'top' as const, from: 0, to: 0, color: 0 }] : []),
      ...(i + 1 < count ? [{ kind: 'bottom' as const, from: 0, to: 0, color: 0 }] : []),
    ],
  };
}

function makeLog(count: number): LogRow[] {
  return Array.from({ length: count }, (_, i) => plainRow(i, count));
}

/**
 * Row i of a log with a merge every ten commits: a side commit on lane 1
 * branches off below each merge and joins it, the rest runs on lane 0.
 */
function mergedRow(i: number, count: number): LogRow {
  const r = plainRow(i, count);
  const seg = (kind: 'through' | 'top' | 'bottom', from: number, to: number) => ({ kind, from, to, color: from });
  const k = i % 10;
  const next = (n: number) => (i + n < count ? [oidOf(i + n + 1)] : []);
  if (k === 0 && i + 3 < count) {
    r.parents = [...next(1), ...next(2)];
    r.segs = [...(i > 0 ? [seg('top', 0, 0)] : []), seg('bottom', 0, 0), seg('bottom', 0, 1)];
  } else if (k === 1 && i + 2 < count) {
    r.parents = next(2);
    r.segs = [seg('top', 0, 0), seg('bottom', 0, 0), seg('through', 1, 1)];
  } else if (k === 2 && i + 1 < count) {
    r.lane = 1;
    r.color = 1;
    r.parents = next(1);
    r.segs = [seg('through', 0, 0), seg('top', 1, 1), seg('bottom', 1, 0)];
  }
  return r;
}

/** A log whose rows are made when read, for histories too long to hold. */
function lazyLog(count: number, row: (i: number, count: number) => LogRow): LogRow[] {
  const index = (k: string | symbol) => (typeof k === 'string' && /^\d+$/.test(k) ? Number(k) : -1);
  return new Proxy([] as LogRow[], {
    get: (t, k, r) => {
      if (k === 'length') return count;
      const i = index(k);
      if (i >= 0) return i < count ? row(i, count) : undefined;
      return Reflect.get(t, k, r);
    },
    has: (t, k) => {
      const i = index(k);
      return i >= 0 ? i < count : Reflect.has(t, k);
    },
  });
}

/** Repositories with long, merged histories (not in the recent list). */
export const MERGED_REPO = `${HOME}/src/graph`;
export const HUGE_REPO = `${HOME}/src/huge`;
/** A repository stopped in a merge with one conflicted file (not in the recent list). */
export const MERGING_REPO = `${HOME}/src/merging`;
/** A repository with no remote (not in the recent list). */
export const LOCAL_REPO = `${HOME}/src/scratch`;

function makeRepo(path: string): MockRepo {
  const name = path.replace(/\/+$/, '').split('/').pop() || path;
  return {
    info: {
      path,
      name,
      head: { branch: 'main', oid: oidOf(1), detached: false, upstream: 'origin/main', ahead: 1, behind: 0 },
      remotes: ['origin'],
    },
    status: [
      { path: 'src/app.ts', oldPath: null, kind: 'modified', side: 'unstaged', additions: 4, deletions: 1 },
      { path: 'README.md', oldPath: null, kind: 'modified', side: 'staged', additions: 2, deletions: 0 },
      { path: 'notes/todo.txt', oldPath: null, kind: 'untracked', side: 'unstaged', additions: 3, deletions: null },
    ],
    branches: [
      { name: 'main', kind: 'local', oid: oidOf(1), upstream: 'origin/main', ahead: 1, behind: 0, current: true },
      { name: 'feature/paging', kind: 'local', oid: oidOf(4), upstream: null, ahead: 0, behind: 0, current: false },
      { name: 'origin/main', kind: 'remote', oid: oidOf(2), upstream: null, ahead: 0, behind: 0, current: false },
    ],
    stashes: [{ index: 0, oid: oidOf(99), message: 'WIP on main: tidy up', time: now() - 86400 }],
    log:
      path === HUGE_REPO
        ? lazyLog(1_000_000, mergedRow)
        : path === MERGED_REPO
          ? Array.from({ length: 1500 }, (_, i) => mergedRow(i, 1500))
          : makeLog(640),
    undo: [],
  };
}

const repos = new Map<string, MockRepo>();
const KNOWN = [`${HOME}/src/corvalent`, `${HOME}/src/website`, 'ssh://dev-box/~/src/infra'];

// A repository for measuring the Changes view: a small file and 20,000
// untracked files, and staged a 5,000-line diff and one 2 MB line. Not in
// the recent list.
const MANY = `${HOME}/bench/many-files`;

function manyFiles(): MockRepo {
  const r = makeRepo(MANY);
  r.status = [
    { path: 'a.txt', oldPath: null, kind: 'modified', side: 'unstaged', additions: 1, deletions: 0 },
    { path: 'big.txt', oldPath: null, kind: 'modified', side: 'staged', additions: 5000, deletions: 0 },
    { path: 'bundle.min.js', oldPath: null, kind: 'modified', side: 'staged', additions: 1, deletions: 0 },
    ...Array.from({ length: 20_000 }, (_, i) => ({
      path: `gen/part-${String(i).padStart(5, '0')}.dat`,
      oldPath: null,
      kind: 'untracked' as const,
      side: 'unstaged' as const,
      additions: 1,
      deletions: null,
    })),
  ];
  return r;
}

// A repository for measuring the sidebar and the palette: 10,000 tags,
// 2,000 remote branches and 5,000 changed paths. Not in the recent list.
const MANY_REFS = `${HOME}/bench/many-refs`;

function manyRefs(): MockRepo {
  const r = makeRepo(MANY_REFS);
  const remote = (name: string, i: number): Branch => ({
    name,
    kind: 'remote',
    oid: oidOf(i + 2),
    upstream: null,
    ahead: 0,
    behind: 0,
    current: false,
  });
  r.status = Array.from({ length: 5000 }, (_, i) => ({
    path: `src/module-${String(i).padStart(4, '0')}/index.ts`,
    oldPath: null,
    kind: 'modified' as const,
    side: 'unstaged' as const,
    additions: 1,
    deletions: 1,
  }));
  r.branches = [
    ...r.branches.filter((b) => b.kind === 'local'),
    remote('origin/HEAD', 0),
    ...Array.from({ length: 2000 }, (_, i) =>
      remote(i < 1500 ? `origin/topic/${String(i).padStart(4, '0')}` : `upstream/feature-${i - 1500}`, i),
    ),
  ];
  return r;
}

function merging(): MockRepo {
  const r = makeRepo(MERGING_REPO);
  r.status = [{ path: 'src/app.ts', oldPath: null, kind: 'conflicted', side: 'unstaged', additions: null, deletions: null }];
  r.op = {
    kind: 'merge',
    step: null,
    total: null,
    ours: 'main',
    theirs: 'feature/paging',
    stoppedAt: null,
    reason: 'conflicts',
    conflicts: ['src/app.ts'],
    message: "Merge branch 'feature/paging'",
    running: false,
  };
  return r;
}

const conflictOf = (path: string): ConflictFile => ({
  path,
  kind: 'bothModified',
  oursLabel: 'main',
  theirsLabel: 'feature/paging',
  segments: [
    { kind: 'common', lines: ['export function page(n: number) {'] },
    { kind: 'conflict', index: 0, ours: ['  return n * 50;'], theirs: ['  return n * PAGE;'], base: null },
    { kind: 'common', lines: ['}'] },
  ],
  conflicts: 1,
});

function localOnly(): MockRepo {
  const r = makeRepo(LOCAL_REPO);
  r.info = { ...r.info, head: { ...r.info.head, upstream: null, ahead: 0 }, remotes: [] };
  r.branches = r.branches.filter((b) => b.kind === 'local').map((b) => ({ ...b, upstream: null, ahead: 0 }));
  return r;
}

const manyTags = Array.from({ length: 10_000 }, (_, i) => ({
  name: `v${Math.floor(i / 1000)}.${Math.floor(i / 10) % 100}.${i % 10}`,
  oid: oidOf(i + 1),
  annotated: i % 2 === 0,
  message: i % 2 === 0 ? `Release ${i}` : null,
  tagger: i % 2 === 0 ? 'Ada Demo' : null,
  time: i % 2 === 0 ? now() - i * 3600 : null,
}));

function longDiff(path: string, lines: string[]): FileDiff {
  return {
    path,
    oldPath: null,
    kind: 'modified',
    binary: false,
    additions: lines.length,
    deletions: 0,
    hunks: [
      {
        header: `@@ -0,0 +1,${lines.length} @@`,
        oldStart: 0,
        oldLines: 0,
        newStart: 1,
        newLines: lines.length,
        lines: lines.map((text, i) => ({ kind: 'add' as const, old: null, new: i + 1, text })),
      },
    ],
  };
}

function repoAt(path: string): MockRepo {
  if (path === MANY) {
    let r = repos.get(MANY);
    if (!r) repos.set(MANY, (r = manyFiles()));
    return r;
  }
  if (path === MANY_REFS) {
    let r = repos.get(MANY_REFS);
    if (!r) repos.set(MANY_REFS, (r = manyRefs()));
    return r;
  }
  if (path === MERGING_REPO) {
    let r = repos.get(MERGING_REPO);
    if (!r) repos.set(MERGING_REPO, (r = merging()));
    return r;
  }
  if (path === LOCAL_REPO) {
    let r = repos.get(LOCAL_REPO);
    if (!r) repos.set(LOCAL_REPO, (r = localOnly()));
    return r;
  }
  const top = [...KNOWN, MERGED_REPO, HUGE_REPO].find((k) => path === k || path.startsWith(k + '/'));
  if (!top) throw { code: 'notARepo', message: `${path} is not inside a Git repository. Open the folder that contains .git.` };
  let r = repos.get(top);
  if (!r) repos.set(top, (r = makeRepo(top)));
  return r;
}

function diffOf(path: string): FileDiff {
  return {
    path,
    oldPath: null,
    kind: 'modified',
    binary: false,
    additions: 2,
    deletions: 1,
    hunks: [
      {
        header: '@@ -1,4 +1,5 @@ export function start()',
        oldStart: 1,
        oldLines: 4,
        newStart: 1,
        newLines: 5,
        lines: [
          { kind: 'ctx', old: 1, new: 1, text: "import { api } from './api';" },
          { kind: 'del', old: 2, new: null, text: 'const limit = 100;' },
          { kind: 'add', old: null, new: 2, text: 'const limit = 200;' },
          { kind: 'add', old: null, new: 3, text: "if (limit > 0) log('paging');" },
          { kind: 'ctx', old: 3, new: 4, text: 'export function start() {' },
        ],
      },
    ],
  };
}

function worktreesOf(r: MockRepo, detail: boolean): Worktree[] {
  return [
    {
      path: r.info.path,
      branch: 'main',
      oid: oidOf(1),
      isMain: true,
      current: true,
      detached: false,
      locked: false,
      prunable: false,
      changes: detail ? r.status.length : 0,
      ahead: detail ? 1 : 0,
      behind: 0,
      upstream: detail ? 'origin/main' : null,
      merged: false,
      gone: false,
      lastCommitTime: now() - 600,
      lastSummary: SUMMARIES[0],
      op: null,
    },
  ];
}

type Args = Record<string, unknown>;

// The shell's own commands, one entry for each the page calls: a missing or
// unknown one fails the type check.
const shellCommands: Record<ShellCommandName, (a: Args) => unknown> = {
  'plugin:app|version': () => '0.1.0',
  'plugin:dialog|open': () => `${HOME}/src/corvalent`,
  'plugin:event|listen': () => Math.floor(Math.random() * 1e9),
  'plugin:event|unlisten': () => null,
  'plugin:menu|set_enabled': () => null,
  'plugin:window|close': () => null,
  'plugin:window|internal_toggle_maximize': () => null,
  // A browser counts no key presses for the page to wait for.
  'plugin:window|keys_sent': () => 0,
  'plugin:window|start_dragging': () => null,
};

const s = (v: unknown) => String(v ?? '');

const commands: Record<string, (a: Args) => unknown> = {
  open_repo: (a) => repoAt(s(a.path)).info,
  repo_info: (a) => repoAt(s(a.repo)).info,
  repo_head: (a) => repoAt(s(a.repo)).info.head,
  recent_repos: () =>
    KNOWN.map((path, i) => ({ path, name: path.split('/').pop(), openedAt: now() - i * 7200 })),
  resolve_location: (a) => {
    const t = s(a.input).trim();
    return t === '~' || t.startsWith('~/') ? HOME + t.slice(1) : t;
  },
  status: (a) => statusList(repoAt(s(a.repo)).status),
  status_counts: (a) => statusList(repoAt(s(a.repo)).status, true),
  branches: (a) =>
    s(a.repo) === MANY_REFS ? repoAt(MANY_REFS).branches.map((b) => ({ ...b })) : repoAt(s(a.repo)).branches,
  stashes: (a) => repoAt(s(a.repo)).stashes,
  op_state: (a) => repoAt(s(a.repo)).op ?? null,
  conflict_file: (a) => conflictOf(s(a.path)),
  identity: () => ({ name: 'Ada Demo', email: 'ada@example.com', signingKey: null }),
  identity_check: () => ({
    current: { name: 'Ada Demo', email: 'ada@example.com', signingKey: null },
    expected: null,
    source: null,
    mismatch: false,
  }),
  // The sidebar benchmark's lists arrive as new objects each time, as the program's replies do.
  tags: (a) => s(a.repo) === MANY_REFS ? manyTags.map((t) => ({ ...t })) : [{ name: 'v0.3.0', oid: oidOf(13), annotated: true, message: 'Paging', tagger: 'Ada Demo', time: now() - 864000 }],
  submodules: () => [],
  lfs_info: () => ({ installed: true, used: false, files: 0 }),
  repo_tags: () => ['work'],
  worktrees: (a) => worktreesOf(repoAt(s(a.repo)), a.detail !== false),
  log_page: (a) => {
    const log = repoAt(s(a.repo)).log;
    const end = Math.min(log.length, Number(a.offset) + Number(a.limit));
    const offset = Math.min(Number(a.offset), end);
    return { total: log.length, offset, maxLanes: log.length > 1000 ? 2 : 1, rows: log.slice(offset, end) };
  },
  log_row_of: (a) => {
    const i = repoAt(s(a.repo)).log.findIndex((r) => r.oid.startsWith(s(a.rev)));
    return i < 0 ? null : i;
  },
  log_search: (a) => {
    const text = s((a.filter as { text?: string } | null)?.text).toLowerCase();
    const out: number[] = [];
    repoAt(s(a.repo)).log.forEach((r, i) => {
      if (r.summary.toLowerCase().includes(text) || (text.length >= 4 && r.oid.startsWith(text))) out.push(i);
    });
    return out;
  },
  log_search_end: () => null,
  commit_detail: (a) => {
    const log = repoAt(s(a.repo)).log;
    const r = s(a.oid) === 'HEAD' ? log[0] : log.find((x) => x.oid === s(a.oid));
    if (!r) throw { code: 'git', message: `Couldn't read commit ${s(a.oid)}.` };
    return {
      oid: r.oid,
      parents: r.parents,
      authorName: r.authorName,
      authorEmail: r.authorEmail,
      authorTime: r.time,
      committerName: r.authorName,
      committerTime: r.time,
      message: `${r.summary}\n\nA made-up commit of the simulated backend.`,
      refs: r.refs,
      files: r.parents.length > 1 ? [] : [{ path: 'src/app.ts', oldPath: null, kind: 'modified', additions: 2, deletions: 1 }],
      signature: null,
    };
  },
  file_diff: (a) =>
    s(a.repo) === MANY && s(a.path) === 'big.txt'
      ? longDiff('big.txt', Array.from({ length: 5000 }, (_, i) => `line ${i + 1} of the long file`))
      : s(a.repo) === MANY && s(a.path) === 'bundle.min.js'
        ? longDiff('bundle.min.js', ['var a=1;'.repeat(262_144)])
        : diffOf(s(a.path)),
  commit_file_diff: (a) => diffOf(s(a.path)),
  undo_list: (a) => repoAt(s(a.repo)).undo,
  undo: (a) => {
    const r = repoAt(s(a.repo));
    r.undo = r.undo.filter((u) => u.id !== a.id);
    return null;
  },
  stash_drop: (a) => {
    const r = repoAt(s(a.repo));
    r.stashes = r.stashes.filter((x) => !(x.index === a.index && x.oid === a.oid));
    r.undo = [{ id: Date.now().toString(16), label: 'Drop stash', time: now() }, ...r.undo];
    return null;
  },
  worktree_settings: () => ({ pathPattern: '../<repo>.worktrees/<branch>', recipe: { copy: ['.env'], symlink: [], run: [] } }),
  worktree_path_for: (a) => {
    const r = repoAt(s(a.repo));
    return `${r.info.path}.worktrees/${s(a.branch).replace(/[ /\\]/g, '-')}`;
  },
  worktree_disk_usage: () => 48 * 1024 * 1024,
  fetch: () => null,
  remote_hosts: () => [],
  ssh_hosts: () => [{ alias: 'dev-box', hostname: 'dev-box.example.com', user: null, port: null }],
  disconnect_host: () => null,
  workspaces: () => [],
  identities: () => [],
  current_workspace: () => null,
  analytics_settings: () => ({ enabled: false, available: true }),
  set_analytics_enabled: (a) => ({ enabled: a.enabled === true, available: true }),
  track: () => null,
  check_for_update: () => null,
  open_window: () => null,
  reveal_in_finder: () => null,
  open_in_terminal: () => null,
  ...shellCommands,
};

export function createMockShell(): Shell {
  // Each log page answered, with when (benchmarks read it).
  const pages: { offset: number; at: number }[] = [];
  const shell: Shell = {
    label: 'main',
    async invoke(cmd, args) {
      const run = Object.hasOwn(commands, cmd) ? commands[cmd] : undefined;
      if (!run) throw `Command ${cmd} not found`;
      await new Promise((r) => setTimeout(r, 20));
      const reply = run(args ?? {});
      if (cmd === 'log_page') pages.push({ offset: Number(args?.offset), at: performance.now() });
      return reply;
    },
  };
  // Lets a driven browser send events as the program would ("menu", "repo-changed").
  (window as unknown as { __CORVALENT_MOCK__?: unknown }).__CORVALENT_MOCK__ = {
    emit: (event: string, payload: unknown) => shell.dispatch?.(event, payload, null),
    pages,
  };
  return shell;
}
