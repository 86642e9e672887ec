// Actions of the branch, tag, submodule, LFS and workspace views that the
// palette runs; those views hand them in, and entries whose action is not
// there yet do nothing. Actions without an argument go through the menu ids.
export const paletteActions: {
  switchToBranch: ((name: string) => void) | null;
  checkOutRemoteBranch: ((name: string) => void) | null;
  publishTag: ((name: string) => void) | null;
  removeTag: ((name: string) => void) | null;
  updateSubmodulePaths: ((paths: string[] | null) => void) | null;
  pullLfsFiles: (() => void) | null;
  switchWorkspace: ((id: string) => void) | null;
} = {
  switchToBranch: null,
  checkOutRemoteBranch: null,
  publishTag: null,
  removeTag: null,
  updateSubmodulePaths: null,
  pullLfsFiles: null,
  switchWorkspace: null,
};
