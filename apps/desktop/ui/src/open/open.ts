// Choosing a repository to open: the location sheet, the folder dialog, remote targets.
import { api, errorMessage } from '../api';
import { openRepository } from '../page/repository';
import { openSheet } from '../page/overlays';
import { set } from '../store';
import { showError } from '../ui/toasts';
import * as bridge from '../bridge/bridge';

export function openLocationSheet(draft = ''): void {
  set({ openDraft: draft });
  openSheet('open');
}

export async function openFromFolderDialog(): Promise<void> {
  let folder: string | null;
  try {
    folder = await bridge.openFolderDialog('Open a repository');
  } catch (e) {
    showError("Couldn't show the folder picker.", e);
    return;
  }
  if (folder !== null) await openRepository(folder);
}

export interface RemoteTarget {
  host: string;
  path: string;
}

/**
 * The host and path a draft names on another machine, for hints only; the
 * backend decides. A host needs two characters, as the backend's parser does,
 * so "a:b" stays a local path.
 */
export function remoteTarget(draft: string): RemoteTarget | null {
  const t = draft.trim();
  if (t.startsWith('ssh://')) {
    const rest = t.slice('ssh://'.length);
    const slash = rest.indexOf('/');
    const host = slash < 0 ? rest : rest.slice(0, slash);
    if (!host) return null;
    return { host, path: slash < 0 ? '/' : rest.slice(slash) };
  }
  const m = /^([A-Za-z0-9_.@-]{2,}):(.*)$/s.exec(t);
  if (!m || m[2].startsWith('//')) return null;
  return { host: m[1], path: m[2] || '~' };
}

/** Resolves the draft as typed, then opens it; a failure's message goes to `onError`. */
export async function openLocation(draft: string, onError: (message: string) => void): Promise<boolean> {
  let location: string;
  try {
    location = await api.resolveLocation(draft);
  } catch (e) {
    onError(errorMessage(e));
    return false;
  }
  return openRepository(location, onError);
}
