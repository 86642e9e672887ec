// Closing the connection to a host, and with it the repository shown on it.
import { api } from '../api';
import { showError, showToast } from '../ui/toasts';
import { hostOf } from '../format';
import { closeRepository, openPath } from './repository';
import { refreshConnectedHosts } from './connectedHosts';

export async function disconnectFromHost(host: string): Promise<void> {
  try {
    await api.disconnectHost(host);
    const path = openPath();
    if (path !== null && hostOf(path) === host) await closeRepository();
    showToast('info', `Disconnected from ${host}.`);
  } catch (e) {
    showError(`Couldn't disconnect from ${host}.`, e);
  }
  await refreshConnectedHosts();
}
