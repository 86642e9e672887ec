// The remote hosts the backend holds a connection to.
import { api } from '../api';
import { set } from '../store';

export async function refreshConnectedHosts(): Promise<void> {
  try {
    set({ connectedHosts: (await api.remoteHosts()).map((h) => h.host) });
  } catch {
    // Keep the list.
  }
}
