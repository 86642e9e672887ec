// A simulated backend with made-up data, for running the page in a plain
// browser. The desktop program never loads it.
import type { Shell } from '../shell/bridge';
import type {
  Branch,
  Change,
  FileDiff,
  LogRow,
  RepoInfo,
  StashEntry,
  UndoEntry,
  Worktree,
} from '../types';

const HOME = '/Users/demo';
const now = () => Math.floor(Date.now() / 1000);

interface MockRepo {
  info: RepoInfo;
  status: Change[];
  branches: Branch[];
  stashes: StashEntry[];
  log: LogRow[];
  undo: UndoEntry[];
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

function makeLog(count: number): LogRow[] {
  const rows: LogRow[] = [];
  for (let i = 0; i < count; i++) {
    const oid = oidOf(i + 1);
    rows.push({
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
    });
  }
  return rows;
}

function makeRepo(path: string): MockRepo {
  const name = path.replace(/\/+$/, '').split('/').pop() || path;
  return {
    info: {
      path,
      name,
      head: { branch: 'main', oid: oidOf(1), detached: false, upstream: 'origin/main', ahead: 1, behind: 0 },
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
    log: makeLog(640),
    undo: [],
  };
}

const repos = new Map<string, MockRepo>();
const KNOWN = [`${HOME}/src/corvalent`, `${HOME}/src/website`, 'ssh://dev-box/~/src/infra'];

function repoAt(path: string): MockRepo {
  const top = KNOWN.find((k) => path === k || path.startsWith(k + '/'));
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
const s = (v: unknown) => String(v ?? '');

const commands: Record<string, (a: Args) => unknown> = {
  open_repo: (a) => repoAt(s(a.path)).info,
  repo_info: (a) => repoAt(s(a.repo)).info,
  recent_repos: () =>
    KNOWN.map((path, i) => ({ path, name: path.split('/').pop(), openedAt: now() - i * 7200 })),
  resolve_location: (a) => {
    const t = s(a.input).trim();
    return t === '~' || t.startsWith('~/') ? HOME + t.slice(1) : t;
  },
  status: (a) => repoAt(s(a.repo)).status,
  branches: (a) => repoAt(s(a.repo)).branches,
  stashes: (a) => repoAt(s(a.repo)).stashes,
  op_state: () => null,
  identity: () => ({ name: 'Ada Demo', email: 'ada@example.com', signingKey: null }),
  identity_check: () => ({
    current: { name: 'Ada Demo', email: 'ada@example.com', signingKey: null },
    expected: null,
    source: null,
    mismatch: false,
  }),
  tags: () => [{ name: 'v0.3.0', oid: oidOf(13), annotated: true, message: 'Paging', tagger: 'Ada Demo', time: now() - 864000 }],
  submodules: () => [],
  lfs_info: () => ({ installed: true, used: false, files: 0 }),
  repo_tags: () => ['work'],
  worktrees: (a) => worktreesOf(repoAt(s(a.repo)), a.detail !== false),
  log_page: (a) => {
    const log = repoAt(s(a.repo)).log;
    const end = Math.min(log.length, Number(a.offset) + Number(a.limit));
    const offset = Math.min(Number(a.offset), end);
    return { total: log.length, offset, maxLanes: 1, rows: log.slice(offset, end) };
  },
  log_row_of: (a) => {
    const i = repoAt(s(a.repo)).log.findIndex((r) => r.oid.startsWith(s(a.rev)));
    return i < 0 ? null : i;
  },
  file_diff: (a) => diffOf(s(a.path)),
  commit_file_diff: (a) => diffOf(s(a.path)),
  undo_list: (a) => repoAt(s(a.repo)).undo,
  undo: (a) => {
    const r = repoAt(s(a.repo));
    r.undo = r.undo.filter((u) => u.id !== a.id);
    return null;
  },
  stash_drop: (a) => {
    const r = repoAt(s(a.repo));
    r.stashes = r.stashes.filter((x) => x.index !== a.index);
    r.undo = [{ id: Date.now().toString(16), label: 'Drop stash', time: now() }, ...r.undo];
    return null;
  },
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
  'plugin:event|listen': () => Math.floor(Math.random() * 1e9),
  'plugin:event|unlisten': () => null,
  'plugin:dialog|open': () => `${HOME}/src/corvalent`,
  'plugin:window|close': () => null,
  'plugin:window|start_dragging': () => null,
  'plugin:window|internal_toggle_maximize': () => null,
  'plugin:app|version': () => '0.1.0',
};

export function createMockShell(): Shell {
  return {
    label: 'main',
    async invoke(cmd, args) {
      const run = Object.hasOwn(commands, cmd) ? commands[cmd] : undefined;
      if (!run) throw `Command ${cmd} not found`;
      await new Promise((r) => setTimeout(r, 20));
      return run(args ?? {});
    },
  };
}
