// Hands the worktree board, its sheets and their commands to the window and the menu table.
import { panes } from '../chrome/Window';
import { setMenuAction } from '../commands/menu';
import { openNewWorktreeSheet } from '../frame';
import { set, subscribe, useApp } from '../store';
import { CleanupSheet } from './CleanupSheet';
import { NewWorktreeSheet } from './NewWorktreeSheet';
import { WorktreeBoard } from './WorktreeBoard';
import { WorktreeSettingsSheet } from './WorktreeSettingsSheet';
import './worktrees.css';

panes.kept = { ...panes.kept, worktrees: (active) => <WorktreeBoard active={active} /> };

setMenuAction('new-worktree', () => openNewWorktreeSheet({ source: 'newBranch' }));
setMenuAction('new-worktree-pr', () => openNewWorktreeSheet({ source: 'pr' }));

// The return to the new-worktree sheet belongs to the settings sheet's own
// Cancel and Save: once that sheet goes any other way (Escape, the scrim,
// another sheet or command), it is forgotten.
subscribe((s, old) => {
  if (s.newWorktree.back && s.sheet !== 'worktreeSettings' && old.sheet === 'worktreeSettings') {
    set({ newWorktree: { ...s.newWorktree, back: undefined } });
  }
});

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
