// A scripted backend for page tests: replies per command (values, functions,
// failures or deferred promises), events pushed to the page, and a call log.
import { installShell, type Shell } from '../bridge/bridge';
import { statusList, type Change, type LogRow, type RepoInfo } from '../types';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type Reply = unknown | ((args: Record<string, unknown>) => unknown);

export interface Deferred<T = unknown> {
  args: Record<string, unknown>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export class FakeBackend {
  readonly calls: Call[] = [];
  readonly shell: Shell;
  private replies = new Map<string, Reply>();
  private failures = new Map<string, unknown>();
  private deferring = new Set<string>();
  private pending = new Map<string, Deferred[]>();
  /** Commands without a reply answer null unless this is set. */
  strict = false;

  constructor(label = 'main') {
    this.shell = {
      label,
      invoke: (cmd, args) => this.invoke(cmd, args),
    };
  }

  /** Makes this fake the page's backend. */
  install(inside = true): this {
    installShell(this.shell, inside);
    return this;
  }

  /** The reply for a command: a value, or a function of the arguments (may throw or return a promise). */
  reply(cmd: string, value: (args: Record<string, unknown>) => unknown): this;
  reply(cmd: string, value: unknown): this;
  reply(cmd: string, value: Reply): this {
    this.failures.delete(cmd);
    this.deferring.delete(cmd);
    this.replies.set(cmd, value);
    return this;
  }

  /** Rejects every call of a command with the given value (an error record or a text). */
  fail(cmd: string, error: unknown): this {
    this.deferring.delete(cmd);
    this.failures.set(cmd, error);
    return this;
  }

  /** Holds every call of a command until the test settles it through `next`. */
  defer(cmd: string): this {
    this.failures.delete(cmd);
    this.deferring.add(cmd);
    return this;
  }

  /** The oldest unsettled deferred call of a command (waits briefly for it to be made). */
  async next<T = unknown>(cmd: string): Promise<Deferred<T>> {
    for (let i = 0; i < 50 && !this.pending.get(cmd)?.length; i++) await Promise.resolve();
    const d = this.pending.get(cmd)?.shift();
    if (!d) throw new Error(`no pending call of ${cmd}`);
    return d as Deferred<T>;
  }

  pendingCount(cmd: string): number {
    return this.pending.get(cmd)?.length ?? 0;
  }

  /** Sends an event; `target` is the window it is addressed to, null for every window. */
  emit(event: string, payload: unknown, target: string | null = null): void {
    this.shell.dispatch?.(event, payload, target);
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:event|'));
  }

  clearCalls(): void {
    this.calls.length = 0;
  }

  private invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    return this.answer(cmd, args).then((v) => sent(cmd, v));
  }

  private answer(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    if (cmd === 'plugin:event|listen' || cmd === 'plugin:event|unlisten') return Promise.resolve(1);
    if (this.failures.has(cmd)) return Promise.reject(this.failures.get(cmd));
    if (this.deferring.has(cmd)) {
      return new Promise((resolve, reject) => {
        const list = this.pending.get(cmd) ?? [];
        list.push({ args, resolve, reject });
        this.pending.set(cmd, list);
      });
    }
    if (!this.replies.has(cmd)) {
      return this.strict ? Promise.reject(`Command ${cmd} not found`) : Promise.resolve(null);
    }
    const r = this.replies.get(cmd);
    try {
      return Promise.resolve(typeof r === 'function' ? (r as (a: typeof args) => unknown)(args) : r);
    } catch (e) {
      return Promise.reject(e);
    }
  }
}

/**
 * A reply as the backend sends it: status rows given as the page holds them
 * (a list of records) go as the backend's status list.
 */
function sent(cmd: string, value: unknown): unknown {
  if ((cmd === 'status' || cmd === 'status_counts') && Array.isArray(value)) {
    return statusList(value as Change[], cmd === 'status_counts');
  }
  return value;
}

/** A RepoInfo for a path, on branch main. */
export function repoInfo(path: string, name = path.split('/').pop() ?? path): RepoInfo {
  return {
    path,
    name,
    head: { branch: 'main', oid: 'a'.repeat(40), detached: false, upstream: null, ahead: 0, behind: 0 },
    remotes: ['origin'],
  };
}

/**
 * Scripts every read of the refresh cycle for repositories: `open_repo`
 * resolves a path through `top` (a sub-folder to its top-level folder), lists
 * are empty and the history has `total` rows.
 */
export function scriptRepositories(fake: FakeBackend, top: (path: string) => string = (p) => p, total = 0): FakeBackend {
  const rows = (offset: number, limit: number) =>
    Array.from({ length: Math.max(0, Math.min(total, offset + limit) - offset) }, (_, i) => logRow(offset + i));
  return fake
    .reply('open_repo', (a) => repoInfo(top(String(a.path))))
    .reply('repo_info', (a) => repoInfo(String(a.repo)))
    .reply('repo_head', (a) => repoInfo(String(a.repo)).head)
    .reply('status', [])
    .reply('branches', [])
    .reply('stashes', [])
    .reply('op_state', null)
    .reply('tags', [])
    .reply('submodules', [])
    .reply('repo_tags', [])
    .reply('worktrees', [])
    .reply('recent_repos', [])
    .reply('undo_list', [])
    .reply('log_page', (a) => {
      const offset = Math.min(Number(a.offset), total);
      return { total, offset, maxLanes: 1, rows: rows(offset, Number(a.limit)) };
    });
}

export function logRow(i: number): LogRow {
  const oid = i.toString(16).padStart(40, '0');
  return {
    oid,
    short: oid.slice(0, 7),
    summary: `Commit ${i}`,
    authorName: 'Ada',
    authorEmail: 'ada@example.com',
    time: 0,
    parents: [],
    refs: [],
    lane: 0,
    color: 0,
    segs: [],
  };
}

/** Lets queued promise callbacks run (replies, awaits in the page code). */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
