// What the shell shows of the page's state: the window's title, and which of
// the native menu's items can act now (the toolbar's buttons follow the same
// state).
import { getState, subscribe, type PageState } from '../store';
import { isInsideShell, setMenuEnabled } from '../bridge/bridge';
import { menuAvailability, type MenuFacts } from './menu';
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

export { menuAvailability, type MenuFacts } from './menu';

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
