// Menu commands: the native menu's ids, the page's own shortcuts for them
// outside the shell, and the keys that work everywhere.
import { api } from '../api';
import { closeAll, openSheet } from '../page/overlays';
import { selectRow } from '../history/selection';
import { setTab } from '../chrome/viewTab';
import { closeRepository } from '../page/repository';
import { openTerminalAt, showInFinder } from '../page/openElsewhere';
import { busyFlag, getState, set, type PageState, type Tab } from '../store';
import { closeWindow, isInsideShell } from '../bridge/bridge';
import { historyCache } from '../history/cache';
import { closeTab, cycleTabs } from '../chrome/repoTabs';
import { toggleInspector, toggleSidebar } from '../chrome/layout';
import { openLocationSheet } from '../open/open';
import { checkUpdatesFromMenu } from '../settings/updates';
import { registry } from '../registry';
import { closeMenu } from '../ui/menu';
import { stagedPathCount } from '../changes/model';
import { hasStashable } from '../refs/actions';

type Action = ((repo: string) => void) | null;

/** Close Repository: the repository's tab closes and the next one shows, as Ctrl+W does. */
export async function closeShownRepository(repo: string): Promise<void> {
  if (getState().repoTabs.includes(repo)) await closeTab(repo);
  else await closeRepository();
}

interface Row {
  id: string;
  needsRepo: boolean;
  /** The shortcut as the menu shows it (macOS symbols; `keyHint` turns them into Ctrl, Alt, Shift). */
  shortcut: string | null;
  action: Action;
  /** The view the command belongs to: shown before the action runs. */
  view?: Tab;
}

// Ids with no action here belong to a view: the registry (wiring.tsx) says what
// runs them, and without one they are ignored.
export const MENU_COMMANDS: Row[] = [
  { id: 'new-worktree', needsRepo: true, shortcut: '⌘N', action: null },
  { id: 'new-worktree-pr', needsRepo: true, shortcut: '⇧⌘N', action: null },
  { id: 'close-repo', needsRepo: true, shortcut: null, action: (repo) => void closeShownRepository(repo) },
  { id: 'find', needsRepo: true, shortcut: '⌘F', action: null, view: 'history' },
  { id: 'show-changes', needsRepo: true, shortcut: '⌘1', action: () => {}, view: 'changes' },
  { id: 'show-history', needsRepo: true, shortcut: '⌘2', action: () => {}, view: 'history' },
  { id: 'show-worktrees', needsRepo: true, shortcut: '⌘3', action: () => {}, view: 'worktrees' },
  { id: 'commit', needsRepo: true, shortcut: null, action: null, view: 'changes' },
  { id: 'stash', needsRepo: true, shortcut: null, action: null },
  { id: 'fetch', needsRepo: true, shortcut: '⌥⌘F', action: null },
  { id: 'pull', needsRepo: true, shortcut: '⇧⌘↓', action: null },
  { id: 'push', needsRepo: true, shortcut: '⇧⌘↑', action: null },
  { id: 'new-branch', needsRepo: true, shortcut: '⇧⌘B', action: null },
  { id: 'reveal', needsRepo: true, shortcut: '⇧⌘R', action: (repo) => void showInFinder(repo) },
  { id: 'terminal', needsRepo: true, shortcut: '⌥⌘T', action: (repo) => void openTerminalAt(repo) },
  { id: 'repo-settings', needsRepo: true, shortcut: null, action: null },
  { id: 'check-updates', needsRepo: false, shortcut: null, action: () => void checkUpdatesFromMenu() },
  { id: 'settings', needsRepo: false, shortcut: '⌘,', action: () => openSheet('settings') },
  { id: 'open', needsRepo: false, shortcut: '⌘O', action: () => openLocationSheet('') },
  { id: 'switch-repo', needsRepo: false, shortcut: '⌘P', action: null },
  {
    id: 'close-tab',
    needsRepo: false,
    shortcut: '⌘W',
    action: () => {
      const repo = getState().repo;
      if (repo) void closeTab(repo.path);
      else if (isInsideShell()) void closeWindow().catch(() => {});
    },
  },
  { id: 'next-tab', needsRepo: false, shortcut: '⌘⇟', action: () => void cycleTabs(1) },
  { id: 'prev-tab', needsRepo: false, shortcut: '⌘⇞', action: () => void cycleTabs(-1) },
  { id: 'toggle-sidebar', needsRepo: false, shortcut: '⌥⌘S', action: () => toggleSidebar() },
  { id: 'toggle-detail', needsRepo: false, shortcut: '⌥⌘I', action: () => toggleInspector() },
  { id: 'palette', needsRepo: false, shortcut: '⌘K', action: null },
  { id: 'appearance', needsRepo: false, shortcut: null, action: () => openSheet('appearance') },
  { id: 'workspaces', needsRepo: false, shortcut: null, action: null },
  // Not in the native menu: the sidebar footer's "Clean up".
];

export type MenuFacts = Pick<PageState, 'repo' | 'status' | 'submodules' | 'busy' | 'op' | 'repoTabs'>;

/** Why an item can't act now beyond wanting a repository: a fact of the open one. */
function cannotAct(id: string, s: MenuFacts): boolean {
  const repo = s.repo;
  if (!repo) return false;
  switch (id) {
    case 'fetch':
    case 'pull':
    case 'push':
      return repo.remotes.length === 0 || !!busyFlag(s, id);
    case 'commit':
      return stagedPathCount(s.status) === 0 || (s.op?.conflicts.length ?? 0) > 0 || !!busyFlag(s, 'commit');
    case 'stash':
      return !hasStashable(s.status, s.submodules) || !!busyFlag(s, 'stash');
    default:
      return false;
  }
}

/** The page's menu ids split by whether they can act now, each list in the table's order. */
export function menuAvailability(s: MenuFacts): { enabled: string[]; disabled: string[] } {
  const enabled: string[] = [];
  const disabled: string[] = [];
  for (const row of MENU_COMMANDS) {
    const off =
      (row.needsRepo && !s.repo) ||
      cannotAct(row.id, s) ||
      ((row.id === 'next-tab' || row.id === 'prev-tab') && s.repoTabs.length < 2);
    (off ? disabled : enabled).push(row.id);
  }
  return { enabled, disabled };
}

const byId = new Map(MENU_COMMANDS.map((r) => [r.id, r]));

/** The work of a menu id: the table's own, else the view's from the registry. */
function actionOf(row: Row): Action {
  return row.action ?? registry().menu[row.id] ?? null;
}

export function runMenuCommand(id: string): void {
  const row = byId.get(id);
  const action = row && actionOf(row);
  if (!row || !action) return;
  const repo = getState().repo;
  if (row.needsRepo) {
    if (!repo) return;
    // A command on the repository ends any question being asked about it.
    if (getState().ask) closeAll();
  }
  if (row.view) setTab(row.view);
  action(repo?.path ?? '');
}

export interface KeyLike {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export function shortcutFor(e: KeyLike): string | null {
  if (!e.metaKey && !e.ctrlKey) return null;
  if (e.altKey) {
    return { KeyS: 'toggle-sidebar', KeyI: 'toggle-detail', KeyF: 'fetch', KeyT: 'terminal' }[e.code] ?? null;
  }
  const key = e.key.toLowerCase();
  if (e.shiftKey) {
    if (key === 'n') return 'new-worktree-pr';
    if (key === 'b') return 'new-branch';
    if (key === 'r') return 'reveal';
    if (e.key === 'ArrowDown') return 'pull';
    if (e.key === 'ArrowUp') return 'push';
    return null;
  }
  const plain: Record<string, string> = {
    pagedown: 'next-tab',
    pageup: 'prev-tab',
    ',': 'settings',
    o: 'open',
    p: 'switch-repo',
    w: 'close-tab',
    n: 'new-worktree',
    f: 'find',
    k: 'palette',
    '1': 'show-changes',
    '2': 'show-history',
    '3': 'show-worktrees',
  };
  return Object.hasOwn(plain, key) ? plain[key] : null;
}

/** Items that change a repository or its remote: no key typed in a text field runs them. */
const CHANGES_REPOSITORY = new Set(['fetch', 'pull', 'push', 'commit', 'stash']);

const NOT_TEXT_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit']);

/** An element that takes typed text: a text input, a textarea or editable content. */
export function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLTextAreaElement || target.isContentEditable) return true;
  if (target.closest('[contenteditable]:not([contenteditable="false"])')) return true;
  return target instanceof HTMLInputElement && !NOT_TEXT_INPUTS.has(target.type);
}

/** A key that edits, moves or selects text in a field (the web view's own keys for it). */
export function isTextKey(e: KeyLike): boolean {
  if (!(e.metaKey || e.ctrlKey) || e.altKey) return false;
  if (['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'Backspace', 'Delete'].includes(e.key)) return true;
  const key = e.key.toLowerCase();
  return e.shiftKey ? key === 'z' : ['a', 'z', 'y', 'x', 'c', 'v'].includes(key);
}

export function onKeyDown(e: KeyboardEvent): void {
  if (e.defaultPrevented) return;
  const id = shortcutFor(e);
  if (id) {
    // The shell's menu runs its keys itself, except (while the page has the
    // focus) those that are also a text field's and those of items that
    // change a repository: a field keeps them, elsewhere the page runs the
    // item as the menu would, if it can act now.
    const inShell = isInsideShell();
    if (isTextField(e.target) && (inShell || isTextKey(e) || CHANGES_REPOSITORY.has(id))) return;
    if (inShell && !menuAvailability(getState()).enabled.includes(id)) return;
    e.preventDefault();
    runMenuCommand(id);
    return;
  }
  if (e.ctrlKey && e.key === 'Tab') {
    e.preventDefault();
    void cycleTabs(e.shiftKey ? -1 : 1);
    return;
  }
  const s = getState();
  if (e.key === 'Escape') {
    if (s.ask) set({ ask: null });
    else if (s.menu) closeMenu();
    else if (s.palette || s.sheet) closeAll();
    else return;
    e.preventDefault();
    return;
  }
  if (s.palette || s.sheet || s.ask || s.menu || !s.repo) return;
  const mod = e.metaKey || e.ctrlKey;
  // Ctrl+Enter commits from the message box (which runs it itself) or from
  // outside any field, never from another field.
  if (mod && e.key === 'Enter' && s.tab === 'changes') {
    if (isTextField(e.target)) return;
    const submit = registry().keys.submitCommit;
    if (submit) {
      e.preventDefault();
      submit();
    }
    return;
  }
  if (document.activeElement !== document.body || s.tab !== 'history' || mod || e.altKey) return;
  const dir = e.key === 'ArrowDown' || e.key === 'j' ? 1 : e.key === 'ArrowUp' || e.key === 'k' ? -1 : 0;
  if (!dir) return;
  const total = historyCache().total;
  if (historyCache().rows.size === 0) return;
  e.preventDefault();
  const search = s.search;
  if (!(search.open && search.only && search.matches?.length && registry().keys.stepMatch?.(dir))) {
    selectRow(Math.max(0, Math.min(total - 1, s.selIndex + dir)));
  }
  document.getElementById('history-list')?.focus({ preventScroll: true });
}

/** Installs the menu subscription and the key listener; returns their removal. */
export function installKeyboard(): () => void {
  let unsubscribe: (() => void) | null = null;
  let gone = false;
  void api.onMenu(runMenuCommand).then((off) => {
    if (gone) off();
    else unsubscribe = off;
  });
  window.addEventListener('keydown', onKeyDown);
  return () => {
    gone = true;
    unsubscribe?.();
    window.removeEventListener('keydown', onKeyDown);
  };
}
