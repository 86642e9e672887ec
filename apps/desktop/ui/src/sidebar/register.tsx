// Hands the sidebar, the branch, tag, workspace and repository settings sheets
// and their commands to the window chrome, the menu table and the commit menu.
import { panes } from '../chrome/Window';
import { setMenuAction } from '../commands/menu';
import { openSheet } from '../frame';
import { commitActions } from '../history/commitMenu';
import { BranchSheet } from '../refs/BranchSheet';
import { TagSheet } from '../refs/TagSheet';
import { publishTag, removeTag, stashAllChanges } from '../refs/actions';
import { RepoSettingsSheet } from '../workspaces/RepoSettingsSheet';
import { WorkspacesSheet } from '../workspaces/WorkspacesSheet';
import { Sidebar } from './Sidebar';

panes.sidebar = () => <Sidebar />;

setMenuAction('stash', () => void stashAllChanges());
setMenuAction('new-branch', () => openSheet('branch'));
setMenuAction('repo-settings', () => openSheet('repoSettings'));
setMenuAction('workspaces', () => openSheet('workspaces'));

commitActions.publishTag = (name) => void publishTag(name);
commitActions.removeTag = (name) => void removeTag(name);

/** The sheets of branches, tags, workspaces and repository settings; each draws itself when open. */
export function RefSheets() {
  return (
    <>
      <BranchSheet />
      <TagSheet />
      <WorkspacesSheet />
      <RepoSettingsSheet />
    </>
  );
}
