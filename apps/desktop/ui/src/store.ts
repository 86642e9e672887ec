// The window's page state: one store, changed only by shallow merges.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import type {
  AnalyticsSettings,
  Branch,
  Change,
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

export interface PageState {
  booted: boolean;
  repo: RepoInfo | null;
  recent: RecentRepo[];
  connectedHosts: string[];
  openDraft: string;
  status: Change[];
  branches: Branch[];
  stashes: StashEntry[];
  tags: Tag[];
  worktrees: Worktree[];
  submodules: Submodule[];
  lfs: LfsInfo | null;
  op: OpState | null;
  identity: GitIdentity | null;
  identityCheck: IdentityCheck | null;
  identities: IdentityProfile[];
  workspaces: Workspace[];
  workspace: Workspace | null;
  repoTags: string[];
  statusVersion: number;
  tab: Tab;
  selIndex: number;
  selOid: string | null;
  detailPaths: string[];
  palette: boolean;
  paletteMode: 'commands' | 'repos';
  repoTabs: string[];
  layout: Layout;
  sheet: SheetName | null;
  menu: MenuState | null;
  ask: Ask | null;
  rebaseBase: string | null;
  tagTarget: { oid: string; short: string } | null;
  fileSheet: { path: string; mode: 'blame' | 'history'; rev: string | null } | null;
  newWorktree: { source: 'branch' | 'newBranch' | 'pr'; [k: string]: unknown };
  setup: Record<string, SetupProgress>;
  search: SearchState;
  scheme: Scheme;
  followOS: boolean;
  toasts: Toast[];
  busy: Partial<Record<BusyKey, boolean>>;
  draft: string;
  amend: boolean;
  analytics: AnalyticsSettings | null;
  update: UpdateInfo | null;
  /** The open repository's folder when it no longer exists (removed or moved away). */
  gone: string | null;
}

export const initialSearch = (): SearchState => ({
  open: false,
  filter: { text: null, author: null, path: null, since: null, until: null },
  only: true,
  matches: null,
  busy: false,
});

export function initialState(): PageState {
  return {
    booted: false,
    repo: null,
    recent: [],
    connectedHosts: [],
    openDraft: '',
    status: [],
    branches: [],
    stashes: [],
    tags: [],
    worktrees: [],
    submodules: [],
    lfs: null,
    op: null,
    identity: null,
    identityCheck: null,
    identities: [],
    workspaces: [],
    workspace: null,
    repoTags: [],
    statusVersion: 0,
    tab: 'history',
    selIndex: 0,
    selOid: null,
    detailPaths: [],
    palette: false,
    paletteMode: 'commands',
    repoTabs: [],
    layout: { sideW: null, detailW: null, sideHidden: false, detailHidden: false },
    sheet: null,
    menu: null,
    ask: null,
    rebaseBase: null,
    tagTarget: null,
    fileSheet: null,
    newWorktree: { source: 'newBranch' },
    setup: {},
    search: initialSearch(),
    scheme: 'light',
    followOS: true,
    toasts: [],
    busy: {},
    draft: '',
    amend: false,
    analytics: null,
    update: null,
    gone: null,
  };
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

export function setBusy(key: BusyKey, on: boolean): void {
  set((s) => ({ busy: { ...s.busy, [key]: on } }));
}

/** Back to the start values (tests use it between cases). */
export function resetState(): void {
  store.setState(initialState(), true);
}
