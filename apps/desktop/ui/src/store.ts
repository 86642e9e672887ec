// The window's page state: one store, changed only by shallow merges. Its
// fields fall into slices; each slice names the fields a repository switch resets.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import type {
  AnalyticsSettings,
  Branch,
  Change,
  LineCount,
  GitIdentity,
  IdentityCheck,
  IdentityProfile,
  LfsInfo,
  LogFilter,
  OpState,
  RecentRepo,
  RepoInfo,
  StashEntry,
  Submodule,
  Tag,
  UndoEntry,
  UpdateInfo,
  Workspace,
  Worktree,
} from './types';

export type Scheme = 'vand' | 'light' | 'dark' | 'greyscale';
export type Tab = 'changes' | 'history' | 'worktrees';
export type SheetName =
  | 'open'
  | 'settings'
  | 'appearance'
  | 'branch'
  | 'tag'
  | 'rebase'
  | 'file'
  | 'continue'
  | 'newWorktree'
  | 'worktreeSettings'
  | 'cleanup'
  | 'workspaces'
  | 'repoSettings';

export type MenuItem =
  | { kind: 'sep' }
  | { kind: 'label'; label: string }
  | {
      kind?: 'action';
      label: string;
      run: () => void;
      hint?: string;
      danger?: boolean;
      disabled?: boolean;
      /** Why a disabled item can't be used, drawn beside it. */
      reason?: string;
      checked?: boolean;
    };

export interface MenuState {
  x: number;
  y: number;
  items: MenuItem[];
  label: string;
}

export interface Answer {
  label: string;
  run: () => void;
  primary?: boolean;
  danger?: boolean;
}

export interface Ask {
  title: string;
  body: string;
  answers: Answer[];
  /** The repository open when the question was asked; answers do nothing once another is open. */
  repo?: string | null;
}

export interface Toast {
  id: number;
  kind: 'info' | 'error';
  text: string;
  undo?: UndoEntry;
  /** The repository the notice's Undo runs against (the one shown when it was made). */
  repo?: string | null;
  /** What its Undo takes back, as "Undone: …" names it ("Commit 1a2b3c4 “Fix”"); else the entry's label. */
  undone?: string;
  /** The failure's own message, so the same fault is told once. */
  fault?: string;
  /** Stays until taken away (a state, not an event). */
  sticky?: boolean;
  /** A read of the repository failed (not an action the user took). */
  read?: boolean;
}

export interface SetupStep {
  step: string;
  status: 'running' | 'ok' | 'failed';
  output: string | null;
}

export interface SetupProgress {
  worktree: string;
  steps: SetupStep[];
  done: boolean;
}

export interface SearchState {
  open: boolean;
  filter: LogFilter;
  only: boolean;
  matches: number[] | null;
  busy: boolean;
}

export interface Layout {
  sideW: number | null;
  detailW: number | null;
  sideHidden: boolean;
  detailHidden: boolean;
}

export type BusyFlags = Partial<Record<BusyKey, boolean>>;

export type BusyKey =
  | 'open'
  | 'commit'
  | 'fetch'
  | 'pull'
  | 'push'
  | 'stash'
  | 'op'
  | 'submodules'
  | 'lfs';

export const initialSearch = (): SearchState => ({
  open: false,
  filter: { text: null, author: null, path: null, since: null, until: null },
  only: true,
  matches: null,
  busy: false,
});

/** A part of the page state: its start values, and what opening or closing a repository puts back. */
export interface Slice<T> {
  start: () => T;
  /** The fields that belong to the repository shown. */
  perRepo: readonly (keyof T)[];
  /** Those fields at their start values. */
  reset: () => Partial<T>;
}

function slice<T>(start: () => T, perRepo: readonly (keyof T)[]): Slice<T> {
  return {
    start,
    perRepo,
    reset() {
      const fresh = start();
      const out: Partial<T> = {};
      for (const k of perRepo) out[k] = fresh[k];
      return out;
    },
  };
}

/** The window and the app around it: start-up, lists the window decorates with, notices. */
export interface WindowFields {
  booted: boolean;
  /**
   * How much of the window is drawn while the start repository opens:
   * nothing until its open has answered (rather than an empty window drawn
   * again at once), then its first history rows ahead of the rest (`rows`:
   * the sidebar and the inspector are left empty for that frame), then all.
   */
  drawn: 'none' | 'rows' | 'all';
  /** The repository the window opens at start, while that open is under way: its tab is drawn opening. */
  starting: string | null;
  recent: RecentRepo[];
  connectedHosts: string[];
  openDraft: string;
  repoTabs: string[];
  identities: IdentityProfile[];
  workspaces: Workspace[];
  workspace: Workspace | null;
  setup: Record<string, SetupProgress>;
  toasts: Toast[];
  /**
   * Every repository's busy flags, by folder (work under way goes on while
   * another is shown); the window's own (`open`) under `WINDOW_BUSY`. Read the
   * flags shown through `busyFlag`.
   */
  busy: Record<string, BusyFlags>;
  update: UpdateInfo | null;
  /** Whether this build checks for updates: false once a check said it doesn't, null until one is answered. */
  updateChecks: boolean | null;
}

export const windowSlice = slice<WindowFields>(
  () => ({
    booted: false,
    drawn: 'all',
    starting: null,
    recent: [],
    connectedHosts: [],
    openDraft: '',
    repoTabs: [],
    identities: [],
    workspaces: [],
    workspace: null,
    setup: {},
    toasts: [],
    busy: {},
    update: null,
    updateChecks: null,
  }),
  [],
);

/** What the backend read of the open repository. */
export interface RepoFields {
  repo: RepoInfo | null;
  status: Change[];
  /** Counts the status reads merged, so views can tell a new one from the same. */
  statusVersion: number;
  /**
   * The line counts of the rows of `status`, by row, once read (they come
   * after the rows, and go beside them so that the list is not derived again).
   */
  statusCounts: ReadonlyMap<Change, LineCount> | null;
  branches: Branch[];
  stashes: StashEntry[];
  tags: Tag[];
  worktrees: Worktree[];
  submodules: Submodule[];
  lfs: LfsInfo | null;
  op: OpState | null;
  identity: GitIdentity | null;
  identityCheck: IdentityCheck | null;
  repoTags: string[];
  /** The open repository's folder when it no longer exists (removed or moved away). */
  gone: string | null;
}

export const repoSlice = slice<RepoFields>(
  () => ({
    repo: null,
    status: [],
    statusVersion: 0,
    statusCounts: null,
    branches: [],
    stashes: [],
    tags: [],
    worktrees: [],
    submodules: [],
    lfs: null,
    op: null,
    identity: null,
    identityCheck: null,
    repoTags: [],
    gone: null,
  }),
  // The repository record itself is what is being put in place.
  ['status', 'statusCounts', 'branches', 'stashes', 'tags', 'worktrees', 'submodules', 'lfs', 'op', 'identity', 'identityCheck', 'repoTags', 'gone'],
);

/** What the user looks at and writes in the repository: the view, the selection, the find bar, the commit draft. */
export interface ViewFields {
  tab: Tab;
  selIndex: number;
  selOid: string | null;
  detailPaths: string[];
  search: SearchState;
  draft: string;
  amend: boolean;
}

export const viewSlice = slice<ViewFields>(
  () => ({
    tab: 'history',
    selIndex: 0,
    selOid: null,
    detailPaths: [],
    search: initialSearch(),
    draft: '',
    amend: false,
  }),
  ['tab', 'selIndex', 'selOid', 'detailPaths', 'search', 'draft', 'amend'],
);

/** What lies over the views: sheets and what they were opened on, the palette, the menu, a question. */
export interface OverlayFields {
  sheet: SheetName | null;
  palette: boolean;
  paletteMode: 'commands' | 'repos';
  menu: MenuState | null;
  ask: Ask | null;
  rebaseBase: string | null;
  tagTarget: { oid: string; short: string } | null;
  fileSheet: { path: string; pathRaw?: string; mode: 'blame' | 'history'; rev: string | null } | null;
  newWorktree: { source: 'branch' | 'newBranch' | 'pr'; [k: string]: unknown };
}

export const overlaySlice = slice<OverlayFields>(
  () => ({
    sheet: null,
    palette: false,
    paletteMode: 'commands',
    menu: null,
    ask: null,
    rebaseBase: null,
    tagTarget: null,
    fileSheet: null,
    newWorktree: { source: 'newBranch' },
  }),
  // A question asked about the previous repository must not be answered here.
  ['sheet', 'palette', 'menu', 'ask'],
);

/** The user's choices that outlast any repository. */
export interface PreferenceFields {
  scheme: Scheme;
  followOS: boolean;
  layout: Layout;
  analytics: AnalyticsSettings | null;
}

export const preferenceSlice = slice<PreferenceFields>(
  () => ({
    scheme: 'light',
    followOS: true,
    layout: { sideW: null, detailW: null, sideHidden: false, detailHidden: false },
    analytics: null,
  }),
  [],
);

export type PageState = WindowFields & RepoFields & ViewFields & OverlayFields & PreferenceFields;

const SLICES = [windowSlice, repoSlice, viewSlice, overlaySlice, preferenceSlice] as const;

export function initialState(): PageState {
  return {
    ...windowSlice.start(),
    ...repoSlice.start(),
    ...viewSlice.start(),
    ...overlaySlice.start(),
    ...preferenceSlice.start(),
  };
}

/** The fields that belong to the repository shown; opening and closing one both put them back. */
export const REPO_FIELDS: readonly (keyof PageState)[] = SLICES.flatMap((s) => s.perRepo as readonly (keyof PageState)[]);

/** The repository fields at their start values, so nothing of the last repository stays. */
export function repoReset(): Partial<PageState> {
  return Object.assign({}, ...SLICES.map((s) => s.reset())) as Partial<PageState>;
}

export const store = createStore<PageState>(() => initialState());

export const getState = store.getState;
/** Merges the given fields (top level only) over the state and tells subscribers. */
export const set = (patch: Partial<PageState> | ((s: PageState) => Partial<PageState>)): void =>
  store.setState(patch);
export const subscribe = store.subscribe;

export function useApp<T>(selector: (s: PageState) => T): T {
  return useStore(store, selector);
}

/** Where `busy` keeps the window's own flags (`open`, and any set with no repository). */
export const WINDOW_BUSY = '';

const busyEntry = (key: BusyKey, repo: string | null): string =>
  key === 'open' || repo === null ? WINDOW_BUSY : repo;

/**
 * Sets a busy flag of a repository (by default the one shown; a caller that
 * awaited names its own, which may no longer be shown). `open` is the window's.
 */
export function setBusy(key: BusyKey, on: boolean, repo: string | null = getState().repo?.path ?? null): void {
  const at = busyEntry(key, repo);
  set((s) => ({ busy: { ...s.busy, [at]: { ...s.busy[at], [key]: on } } }));
}

/** A flag as shown: the window's own, or the shown repository's (undefined: never set). */
export function busyFlag(s: Pick<PageState, 'repo' | 'busy'>, key: BusyKey): boolean | undefined {
  return s.busy[busyEntry(key, s.repo?.path ?? null)]?.[key];
}

/** Whether a flag shown is on, for a view. */
export function useBusy(key: BusyKey): boolean {
  return useApp((s) => !!busyFlag(s, key));
}
