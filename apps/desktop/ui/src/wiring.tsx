// The page's registry: which view draws each pane and runs each view's menu
// command, key and commit-menu operation. App puts it in place at start.
import type { Registry } from './registry';
import { useApp } from './store';
import { openNewWorktreeSheet, openSheet } from './page/overlays';
import { ChangesView } from './changes/ChangesView';
import { submitCommit } from './changes/actions';
import { Toolbar } from './toolbar/Toolbar';
import { fetchRemote, pullBranch, pushBranch } from './toolbar/remote';
import { OperationBanner } from './ops/OperationBanner';
import { cherryPickOnto, mergeInto, rebaseCurrentOnto, revertCommit } from './ops/operations';
import { HistoryView } from './history/HistoryView';
import { CommitInspector } from './history/CommitInspector';
import { openFind, runSearch, stepMatch } from './history/find';
import { Sidebar } from './sidebar/Sidebar';
import { publishTag, removeTag, stashAllChanges } from './refs/actions';
import { WorktreeBoard } from './worktrees/WorktreeBoard';
import { togglePalette } from './palette/palette';
import { startupUpdateCheck } from './settings/updates';

// Kept mounted while another view shows, so the selected file and the diff's
// place survive a tab switch; a new repository starts it afresh.
function KeptChanges({ active }: { active: boolean }) {
  const repo = useApp((s) => s.repo?.path ?? '');
  return <ChangesView key={repo} active={active} />;
}

export function pageRegistry(): Registry {
  return {
    panes: {
      sidebar: () => <Sidebar />,
      // The head of the main column, above the view tabs: the toolbar and the operation banner.
      head: () => (
        <>
          <Toolbar />
          <OperationBanner />
        </>
      ),
      kept: {
        changes: (active) => <KeptChanges active={active} />,
        // It keeps its scroll and does no layout while hidden.
        history: (active) => <HistoryView active={active} />,
        worktrees: (active) => <WorktreeBoard active={active} />,
      },
      inspector: () => <CommitInspector />,
    },
    menu: {
      commit: () => void submitCommit(),
      fetch: () => void fetchRemote(),
      pull: () => void pullBranch(),
      push: () => void pushBranch(),
      find: () => openFind(),
      stash: () => void stashAllChanges(),
      'new-branch': () => openSheet('branch'),
      'repo-settings': () => openSheet('repoSettings'),
      workspaces: () => openSheet('workspaces'),
      'new-worktree': () => openNewWorktreeSheet({ source: 'newBranch' }),
      'new-worktree-pr': () => openNewWorktreeSheet({ source: 'pr' }),
      palette: () => togglePalette('commands'),
      'switch-repo': () => togglePalette('repos'),
    },
    keys: {
      submitCommit: () => void submitCommit(),
      stepMatch: (dir) => {
        stepMatch(dir);
        return true;
      },
    },
    commit: {
      merge: (rev, label) => void mergeInto(rev, label),
      rebaseOnto: (onto, label) => void rebaseCurrentOnto(onto, label),
      cherryPick: (oid) => void cherryPickOnto(oid),
      revert: (oid) => void revertCommit(oid),
      publishTag: (name) => void publishTag(name),
      removeTag: (name) => void removeTag(name),
    },
    page: {
      rerunSearch: () => runSearch(),
      startupUpdateCheck,
    },
  };
}
