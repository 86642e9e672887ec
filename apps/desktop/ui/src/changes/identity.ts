// Which identity commits in the open repository.
import { api } from '../api';
import { runAndRefresh } from '../page/runAndRefresh';
import { getState } from '../store';
import { showToast } from '../ui/toasts';

/**
 * Pins an identity for the open repository (null: follow its workspace) and
 * refreshes; true on success. Quiet calls show no toast of their own.
 */
export async function pinIdentityHere(id: string | null, quiet = false): Promise<boolean> {
  const ok = await runAndRefresh("Couldn't change this repo's identity.", (repo) => api.setRepoIdentity(repo, id));
  if (ok && !quiet) {
    const found = id === null ? undefined : getState().identities.find((i) => i.id === id);
    showToast(
      'info',
      found
        ? `Commits here now use ${found.label} <${found.email}>.`
        : 'This repo follows its workspace identity again.',
    );
  }
  return ok;
}
