// The sheets of branches, tags, workspaces and repository settings.
import { BranchSheet } from '../refs/BranchSheet';
import { TagSheet } from '../refs/TagSheet';
import { RepoSettingsSheet } from '../workspaces/RepoSettingsSheet';
import { WorkspacesSheet } from '../workspaces/WorkspacesSheet';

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
