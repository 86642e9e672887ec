// What the shell shows of the page's state: the window's title, and which of
// the native menu's items can act now (the toolbar's buttons follow the same
// state).
import { busyFlag, getState, subscribe, type PageState } from '../store';
import { stagedPathCount } from '../changes/model';
import { hasStashable } from '../refs/actions';
import { isInsideShell, setMenuEnabled } from '../shell/bridge';
import { MENU_COMMANDS } from './menu';
import { tabLabel } from '../chrome/repoTabs';

const PRODUCT = 'Corvalent';

/**
 * "alpha — Corvalent": the open repository's tab label ("proj16/app", "git on
 * testbox"); a workspace window names its workspace in place of the program.
 */
export function windowTitle(s: Pick<PageState, 'repo' | 'workspace' | 'repoTabs'>): string {
  const owner = s.workspace?.name || PRODUCT;
  return s.repo ? `${tabLabel(s.repo.path, s.repoTabs)} — ${owner}` : owner;
}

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

/**
 * Keeps the document's title (which the shell gives the window) and the
 * native items' sensitivity current; the shell hears only of changes.
 * Returns the removal.
 */
export function installMenuState(): () => void {
  let title: string | null = null;
  let sent: string | null = null;
  let last: MenuFacts | null = null;
  const follow = (s: PageState) => {
    const t = windowTitle(s);
    if (t !== title) {
      title = t;
      document.title = t;
    }
    if (
      !isInsideShell() ||
      (last && last.repo === s.repo && last.status === s.status && last.submodules === s.submodules && last.busy === s.busy && last.op === s.op && last.repoTabs === s.repoTabs)
    ) {
      return;
    }
    last = s;
    const { enabled, disabled } = menuAvailability(s);
    const key = disabled.join(' ');
    if (key === sent) return;
    sent = key;
    // A shell that didn't take it hears the next change in full.
    void setMenuEnabled(enabled, disabled).catch(() => {
      if (sent === key) sent = null;
    });
  };
  follow(getState());
  return subscribe(follow);
}
