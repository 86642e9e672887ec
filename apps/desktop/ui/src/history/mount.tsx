// Puts the History view and the commit inspector into the window, and hands
// the find command and match stepping to the menu and key handling.
import { panes } from '../chrome/Window';
import { keyHooks, setMenuAction } from '../commands/menu';
import { HistoryView } from './HistoryView';
import { CommitInspector } from './CommitInspector';
import { openFind, stepMatch } from './find';
import { installSelectionFollowing } from './selection';

// Kept mounted while another view shows; it keeps its scroll and does no layout while hidden.
panes.kept = { ...panes.kept, history: (active) => <HistoryView active={active} /> };
panes.inspector = () => <CommitInspector />;
setMenuAction('find', () => openFind());
keyHooks.stepMatch = (dir) => {
  stepMatch(dir);
  return true;
};

/** Keeps the selection on its commit while the page runs; returns the remover. */
export function installHistory(): () => void {
  return installSelectionFollowing();
}
