// The worktree sheets: new worktree, worktree settings and clean-up.
import { useEffect } from 'react';
import { set, subscribe, useApp } from '../store';
import { CleanupSheet } from './CleanupSheet';
import { NewWorktreeSheet } from './NewWorktreeSheet';
import { WorktreeSettingsSheet } from './WorktreeSettingsSheet';
import './worktrees.css';

/**
 * The return to the new-worktree sheet belongs to the settings sheet's own
 * Cancel and Save: once that sheet goes any other way (Escape, the scrim,
 * another sheet or command), it is forgotten. Returns the remover.
 */
export function forgetSheetReturn(): () => void {
  return subscribe((s, old) => {
    if (s.newWorktree.back && s.sheet !== 'worktreeSettings' && old.sheet === 'worktreeSettings') {
      set({ newWorktree: { ...s.newWorktree, back: undefined } });
    }
  });
}

/** Whichever worktree sheet the page state names. */
export function WorktreeSheets() {
  const sheet = useApp((s) => s.sheet);
  const open = useApp((s) => s.repo !== null);
  useEffect(forgetSheetReturn, []);
  if (!open) return null;
  if (sheet === 'newWorktree') return <NewWorktreeSheet />;
  if (sheet === 'worktreeSettings') return <WorktreeSettingsSheet />;
  if (sheet === 'cleanup') return <CleanupSheet />;
  return null;
}
