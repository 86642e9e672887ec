// The page frame: start-up, opening and closing a repository, the refresh
// cycle, run-and-refresh, undo notices, usage events and window actions.
import { api, errorCode, errorMessage } from './api';
import { windowLabel } from './shell/bridge';
import {
  getState,
  initialState,
  set,
  setBusy,
  type Answer,
  type Ask,
  type BusyKey,
  type PageState,
  type SheetName,
  type Tab,
} from './store';
import { readKey, removeKey, writeKey } from './storage';
import { addTab, setTabsLabel, storedTabs } from './tabs';
import { historyCache, historyLoads, reloadHistory, resetHistory } from './history/cache';
import { showError, showToast } from './ui/toasts';
import { baseName, displayPath, hostOf } from './format';
import { isMac, setHomeFolder, systemWords } from './platform';
import type { OpState, RepoInfo, SetupEvent, UndoEntry, Worktree } from './types';
import { nextRepoGeneration, repoScope } from './scope';

/** Work that later views plug in: the find bar's re-run, the start-up update check. */
export const hooks: {
  rerunSearch: (() => Promise<void>) | null;
  startupUpdateCheck: (() => Promise<void>) | null;
} = { rerunSearch: null, startupUpdateCheck: null };

export const CHANGE_DELAY_MS = 120;

let label = 'main';
let started: Promise<void> | null = null;
let changeTimer: ReturnType<typeof setTimeout> | null = null;

const lastRepoKey = () => `corvalent-last-repo:${label}`;

function openPath(): string | null {
  return getState().repo?.path ?? null;
}

// ---- Start-up ---------------------------------------------------------------

/** The repository the page opens first: the `?repo=` query, else this window's last one. */
export function startRepository(search = window.location.search): string | null {
  const query = new URLSearchParams(search).get('repo');
  if (query) return query;
  const stored = readKey(lastRepoKey());
  if (stored) return stored;
  if (label === 'main') return readKey('corvalent-last-repo') || null;
  return null;
}

export function startPage(): Promise<void> {
  if (!started) started = boot();
  return started;
}

// Folders handed to this window open one after another: an open started later
// has the last word over one still under way, so a burst of them at once
// would leave all but the last unopened.
let handedOpens: Promise<unknown> = Promise.resolve();

async function boot(): Promise<void> {
  label = await windowLabel();
  setTabsLabel(label);
  await Promise.all([
    isMac()
      ? Promise.resolve()
      : api.resolveLocation('~').then(setHomeFolder, () => setHomeFolder(null)),
    api.onRepoChanged((path) => {
      if (path !== openPath()) return;
      if (changeTimer !== null) clearTimeout(changeTimer);
      changeTimer = setTimeout(() => {
        changeTimer = null;
        void refresh();
      }, CHANGE_DELAY_MS);
    }),
    api.onOpenRepo((path) => {
      handedOpens = handedOpens.then(() => openRepository(path)).catch(() => false);
    }),
    api.onWorktreeSetup(applySetupProgress),
    api.onLaunchNotice((text) => showToast('error', text)),
  ]);
  set({ repoTabs: storedTabs() });
  // The start repository opens first, its history read leading, and the
  // lists the window decorates with are read meanwhile.
  const start = startRepository();
  await Promise.all([
    start ? openRepository(start) : null,
    readRecent(),
    loadWorkspaces(),
    loadSettings(),
  ]);
  set({ booted: true });
}

let recentAsked = 0;
let recentStored = 0;

/** Reads the recent list; a reply older than one already stored is dropped (a failure keeps the list). */
async function readRecent(): Promise<void> {
  const seq = ++recentAsked;
  try {
    const recent = await api.recentRepos();
    if (seq < recentStored) return;
    recentStored = seq;
    set({ recent });
  } catch {
    // Keep the list.
  }
}

async function loadSettings(): Promise<void> {
  try {
    set({ analytics: await api.analyticsSettings() });
  } catch {
    // Keep what is shown.
  }
  trackEvent('app_launched', { scheme: getState().scheme });
  if (hooks.startupUpdateCheck) void hooks.startupUpdateCheck().catch(() => {});
}

export async function loadWorkspaces(): Promise<void> {
  const [workspaces, identities, workspace] = await Promise.allSettled([
    api.workspaces(),
    api.identities(),
    api.currentWorkspace(),
  ]);
  const s = getState();
  set({
    workspaces: workspaces.status === 'fulfilled' ? workspaces.value : s.workspaces,
    identities: identities.status === 'fulfilled' ? identities.value : s.identities,
    workspace: workspace.status === 'fulfilled' ? workspace.value : s.workspace,
  });
}

// ---- Opening and closing ----------------------------------------------------

/**
 * What belongs to the repository shown: opening and closing one both put
 * these back to their start values, so nothing of the last one stays.
 */
export const REPO_FIELDS = [
  'status',
  'branches',
  'stashes',
  'tags',
  'worktrees',
  'submodules',
  'lfs',
  'op',
  'gone',
  'identity',
  'identityCheck',
  'repoTags',
  'detailPaths',
  'selIndex',
  'selOid',
  'sheet',
  'menu',
  // A question asked about the previous repository must not be answered here.
  'ask',
  'draft',
  'amend',
  'tab',
  'palette',
  'search',
] as const satisfies readonly (keyof PageState)[];

/** Shows a repository (null: none) with every field of the last one reset. */
function showRepository(info: RepoInfo | null): void {
  const start = initialState();
  const patch: Partial<PageState> = { repo: info };
  for (const k of REPO_FIELDS) (patch as Record<string, unknown>)[k] = start[k];
  nextRepoGeneration();
  set(patch);
}

let openGeneration = 0;

export async function openRepository(
  path: string,
  onError?: (message: string) => void,
): Promise<boolean> {
  setBusy('open', true);
  const gen = ++openGeneration;
  const before = openPath();
  try {
    let info;
    try {
      info = await api.openRepo(path);
    } catch (e) {
      // An open started later has the last word.
      if (gen !== openGeneration) return false;
      if (onError) onError(errorMessage(e));
      else showError(`Couldn't open ${displayPath(path)}.`, e);
      if (path !== before) {
        if (before !== null) writeKey(lastRepoKey(), before);
        else removeKey(lastRepoKey());
      }
      return false;
    }
    if (gen !== openGeneration) return false;
    showRepository(info);
    writeKey(lastRepoKey(), info.path);
    addTab(info.path, before);
    // The first page is asked for here, before anything else, and the
    // refresh joins that read instead of asking for it again.
    resetHistory(info.path);
    await Promise.all([readRecent(), refreshAfterOpen()]);
    return true;
  } finally {
    if (gen === openGeneration) setBusy('open', false);
  }
}

export async function closeRepository(): Promise<void> {
  showRepository(null);
  removeKey(lastRepoKey());
  resetHistory(null);
  await readRecent();
}

// ---- Refresh ----------------------------------------------------------------

let refreshGeneration = 0;

let latestRefresh: Promise<RepoInfo | null> = Promise.resolve(null);

/**
 * Reads the open repository again. Resolves with the repository record this
 * refresh read (null: none, or the read failed), also when a later refresh
 * overtook it and its replies were dropped: an action that waits for its own
 * refresh names the branch from that record, not from whichever came last.
 */
export function refresh(): Promise<RepoInfo | null> {
  const run = refreshOnce(reloadHistory);
  latestRefresh = run;
  return run;
}

/** The refresh of a repository just opened: its first history page is already being read. */
function refreshAfterOpen(): Promise<RepoInfo | null> {
  const run = refreshOnce(historyLoads);
  latestRefresh = run;
  return run;
}

/**
 * Refreshes, then waits for every refresh started meanwhile: one that
 * overtakes this one drops its replies, so only the newest has written the
 * state an action reports from.
 */
export async function refreshSettled(): Promise<void> {
  let run = refresh();
  await run;
  while (latestRefresh !== run) {
    run = latestRefresh;
    await run;
  }
}

/**
 * One refresh. The history read goes first (it is the slowest and what the
 * window shows), then every other read at once; the second wave's replies are
 * stored only after the first wave's merge, and dropped when that failed.
 */
async function refreshOnce(history: () => Promise<void>): Promise<RepoInfo | null> {
  const scope = repoScope();
  const path = scope.path;
  if (path === null) return null;
  const gen = ++refreshGeneration;
  const current = () => gen === refreshGeneration && scope.current();

  const historyRead = history();
  const first = Promise.all([
    api.repoInfo(path),
    api.status(path),
    api.branches(path),
    api.stashes(path),
    api.opState(path),
  ]);
  let merged = (_: boolean) => {};
  const second = secondWave(path, current, new Promise<boolean>((r) => (merged = r)));
  let read: RepoInfo | null = null;
  try {
    const [repo, status, branches, stashes, op] = await first;
    read = repo;
    if (!current()) {
      merged(false);
      return read;
    }
    set((s) => ({
      repo,
      status,
      branches,
      stashes,
      op,
      worktrees: withOwnOp(s.worktrees, op),
      statusVersion: s.statusVersion + 1,
      gone: null,
    }));
    merged(true);
    // Runs git in every worktree: started once the first wave is in, not beside the history read.
    void detailedWorktrees(path);
  } catch (e) {
    merged(false);
    // A folder that is gone is shown in place of the views, not as a failure.
    if (errorCode(e) === 'folderGone') {
      if (current()) set({ gone: path, status: [], op: null });
      return null;
    }
    if (current()) showError("Couldn't refresh the repository.", e);
    if (!current()) return null;
  }
  if (path.startsWith('ssh://')) void refreshConnectedHosts();
  await Promise.all([historyRead, second]);
  const { search } = getState();
  if (current() && search.matches !== null && hooks.rerunSearch) await hooks.rerunSearch();
  return read;
}

/** The second wave, asked for at once; `merged` tells whether its replies may be stored. */
function secondWave(path: string, current: () => boolean, merged: Promise<boolean>): Promise<unknown> {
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
    store('identity', api.identity(path)),
    store('identityCheck', api.identityCheck(path)),
    store('tags', api.tags(path)),
    store('submodules', api.submodules(path)),
    store('lfs', api.lfsInfo(path)),
    store('repoTags', api.repoTags(path)),
    after(api.worktrees(path, false), (list) =>
      set((s) => ({ worktrees: withOwnOp(keepDetail(list, s.worktrees), s.op) })),
    ),
  ]);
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

/** The open worktree's paused operation is the one the last status read, not an older listing's. */
function withOwnOp(list: Worktree[], op: OpState | null): Worktree[] {
  const kind = op?.kind ?? null;
  return list.map((w) => (w.current && w.op !== kind ? { ...w, op: kind } : w));
}

const detail = { repo: null as string | null, at: 0, took: 0, running: false };

async function detailedWorktrees(path: string): Promise<void> {
  const scope = repoScope();
  if (detail.repo !== path) Object.assign(detail, { repo: path, at: 0, took: 0, running: false });
  if (detail.running || Date.now() - detail.at < 10 * detail.took) return;
  detail.running = true;
  const began = Date.now();
  try {
    const list = await api.worktrees(path, true);
    scope.set({ worktrees: list });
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

// ---- Actions ----------------------------------------------------------------

/**
 * Runs a step on the open repository and refreshes; true when it worked and
 * the same repository is still shown, so the caller's notice belongs to it.
 * A step whose repository was left meanwhile reports nothing here.
 */
export async function runAndRefresh(
  prefix: string,
  step: (repo: string) => Promise<unknown>,
  busy?: BusyKey,
): Promise<boolean> {
  const scope = repoScope();
  const path = scope.path;
  if (path === null) return false;
  if (busy) setBusy(busy, true);
  try {
    await step(path);
  } catch (e) {
    if (busy) setBusy(busy, false);
    if (!scope.current()) return false;
    showError(prefix, e);
    void refresh();
    return false;
  }
  try {
    if (scope.current()) await refreshSettled();
  } finally {
    if (busy) setBusy(busy, false);
  }
  return scope.current();
}

/** The current time in Unix seconds, taken before an action to match its undo entry. */
export function actionTime(): number {
  return Math.floor(Date.now() / 1000);
}

/**
 * Where a notice's Undo comes from: the entry the command's reply carried
 * (null: the action recorded none), or the newest entry of the undo list when
 * it has the command's own label and was made no earlier than the action.
 */
export type UndoSource =
  | { entry: UndoEntry | null }
  | { label: string | string[]; since: number };

export async function noticeWithUndo(text: string, source?: UndoSource): Promise<void> {
  const scope = repoScope();
  const path = scope.path;
  if (path === null || !source) {
    showToast('info', text);
    return;
  }
  if ('entry' in source) {
    showToast('info', text, source.entry ?? undefined);
    return;
  }
  let newest: UndoEntry | undefined;
  try {
    newest = (await api.undoList(path))[0];
  } catch {
    newest = undefined;
  }
  // The entry undoes in its own repository only: no notice once another is shown.
  if (!scope.current()) return;
  const labels = Array.isArray(source.label) ? source.label : [source.label];
  const matches = newest && labels.includes(newest.label) && newest.time >= source.since;
  showToast('info', text, matches ? newest : undefined);
}

export async function undoEntry(entry: UndoEntry): Promise<void> {
  const ok = await runAndRefresh("Couldn't undo that.", (repo) => api.undo(repo, entry.id));
  if (ok) showToast('info', `Undone: ${entry.label}.`);
}

export function applySetupProgress(e: SetupEvent): void {
  const old = getState().setup[e.worktree] ?? { worktree: e.worktree, steps: [], done: false };
  const step = { step: e.step, status: e.status, output: e.output };
  const at = old.steps.findIndex((s) => s.step === e.step);
  const steps = at < 0 ? [...old.steps, step] : old.steps.map((s, i) => (i === at ? step : s));
  const entry = { worktree: e.worktree, steps, done: e.done };
  set((s) => ({ setup: { ...s.setup, [e.worktree]: entry } }));
  if (!e.done) return;
  const failed = steps.filter((s) => s.status === 'failed').pop();
  if (failed) {
    showToast(
      'error',
      `Setting up ${baseName(e.worktree)} failed at “${failed.step}”. Run it in Terminal to see why.`,
    );
  }
  void refresh();
}

// ---- Usage events -----------------------------------------------------------

const EVENTS: Record<string, Record<string, readonly string[]>> = {
  app_launched: { scheme: ['vand', 'dark', 'greyscale', 'light'] },
  analytics_enabled: {},
  workspace_added: {},
  worktree_added: { source: ['branch', 'newBranch', 'pr'] },
  update_installed: {},
};

export function trackEvent(name: string, properties: Record<string, unknown> = {}): void {
  if (!getState().analytics?.enabled) return;
  const row = Object.hasOwn(EVENTS, name) ? EVENTS[name] : undefined;
  if (!row) return;
  const keys = Object.keys(properties);
  if (keys.length !== Object.keys(row).length) return;
  for (const k of keys) {
    const allowed = Object.hasOwn(row, k) ? row[k] : undefined;
    const v = properties[k];
    if (!allowed || typeof v !== 'string' || !allowed.includes(v)) return;
  }
  void api.track(name, properties).catch(() => {});
}

// ---- Hosts, windows, Finder and Terminal -------------------------------------

export async function refreshConnectedHosts(): Promise<void> {
  try {
    set({ connectedHosts: (await api.remoteHosts()).map((h) => h.host) });
  } catch {
    // Keep the list.
  }
}

export async function disconnectFromHost(host: string): Promise<void> {
  try {
    await api.disconnectHost(host);
    const path = openPath();
    if (path !== null && hostOf(path) === host) await closeRepository();
    showToast('info', `Disconnected from ${host}.`);
  } catch (e) {
    showError(`Couldn't disconnect from ${host}.`, e);
  }
  await refreshConnectedHosts();
}

async function oneCommand(prefix: string, run: () => Promise<unknown>): Promise<void> {
  try {
    await run();
  } catch (e) {
    showError(prefix, e);
  }
}

export const openInNewWindow = (path: string, name: string) =>
  oneCommand(`Couldn't open ${name} in a new window.`, () => api.openWindow(path));
export const openTerminalAt = (path: string) =>
  oneCommand(`Couldn't open Terminal at ${path}.`, () => api.openInTerminal(path));
export const showInFinder = (path: string) =>
  oneCommand(`Couldn't show ${path} in ${systemWords().fileManager}.`, () => api.revealInFinder(path));

// ---- Sheets, palette, menu, confirmation --------------------------------------

export function openSheet(sheet: SheetName): void {
  set({ sheet, palette: false, menu: null });
}

export function closeAll(): void {
  set({ palette: false, sheet: null, menu: null, ask: null });
}

export function openPalette(mode: 'commands' | 'repos'): void {
  set({ palette: true, paletteMode: mode, sheet: null, menu: null });
}

export function openFileSheet(path: string, mode: 'blame' | 'history', rev: string | null): void {
  set({ sheet: 'file', fileSheet: { path, mode, rev }, palette: false, menu: null });
}

export function openRebaseSheet(base: string): void {
  set({ sheet: 'rebase', rebaseBase: base, palette: false, menu: null });
}

export function openTagSheet(oid: string): void {
  set({ sheet: 'tag', tagTarget: { oid, short: oid.slice(0, 7) }, palette: false, menu: null });
}

export function openNewWorktreeSheet(choices: PageState['newWorktree'] = { source: 'newBranch' }): void {
  set({ sheet: 'newWorktree', newWorktree: choices, palette: false, menu: null });
}

/** Asks the user; the question belongs to the repository open now. */
export function askConfirm(ask: Omit<Ask, 'repo'>): void {
  set({ ask: { ...ask, repo: openPath() }, menu: null, palette: false });
}

/** Runs an answer, unless another repository has been opened since the question. */
export function answerAsk(answer: Answer): void {
  const ask = getState().ask;
  set({ ask: null });
  if (ask && ask.repo !== undefined && ask.repo !== openPath()) return;
  answer.run();
}

export function selectRow(index: number): void {
  set({ selIndex: index, selOid: historyCache().rows.get(index)?.oid ?? null });
}

export function setTab(tab: Tab): void {
  set({ tab });
}

/** Forgets start-up and timers (tests only). */
export function resetFrame(): void {
  started = null;
  label = 'main';
  if (changeTimer !== null) clearTimeout(changeTimer);
  changeTimer = null;
  refreshGeneration = 0;
  openGeneration = 0;
  recentAsked = 0;
  recentStored = 0;
  Object.assign(detail, { repo: null, at: 0, took: 0, running: false });
}
