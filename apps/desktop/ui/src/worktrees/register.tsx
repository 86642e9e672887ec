// Hands the worktree board, its sheets and their commands to the window and the menu table.
import { panes } from '../chrome/Window';
import { setMenuAction } from '../commands/menu';
import { openNewWorktreeSheet, openSheet } from '../frame';
import { useApp } from '../store';
import { CleanupSheet } from './CleanupSheet';
import { NewWorktreeSheet } from './NewWorktreeSheet';
import { WorktreeBoard } from './WorktreeBoard';
import { WorktreeSettingsSheet } from './WorktreeSettingsSheet';
import './worktrees.css';

panes.kept = { ...panes.kept, worktrees: (active) => <WorktreeBoard active={active} /> };

setMenuAction('new-worktree', () => openNewWorktreeSheet({ source: 'newBranch' }));
setMenuAction('new-worktree-pr', () => openNewWorktreeSheet({ source: 'pr' }));
// The sidebar footer's "Clean up" runs this id.
setMenuAction('clean-up-worktrees', () => openSheet('cleanup'));

/** Whichever worktree sheet the page state names. */
export function WorktreeSheets() {
  const sheet = useApp((s) => s.sheet);
  const open = useApp((s) => s.repo !== null);
  if (!open) return null;
  if (sheet === 'newWorktree') return <NewWorktreeSheet />;
  if (sheet === 'worktreeSettings') return <WorktreeSettingsSheet />;
  if (sheet === 'cleanup') return <CleanupSheet />;
  return null;
}
