// Software updates and the analytics setting, as the page handles them.
import { api, errorCode, errorMessage } from '../api';
import { openSheet } from '../page/overlays';
import { trackEvent } from '../page/usage';
import { set } from '../store';
import { showError, showToast } from '../ui/toasts';

export type CheckResult = { kind: 'available' } | { kind: 'none' } | { kind: 'error'; message: string };

export async function checkUpdate(notice = false): Promise<CheckResult> {
  try {
    const update = await api.checkForUpdate();
    set({ update: update ?? null, updateChecks: true });
    if (!update) return { kind: 'none' };
    if (notice) showToast('info', `Corvalent ${update.version} is available. Install it from Preferences.`);
    return { kind: 'available' };
  } catch (e) {
    if (errorCode(e) === 'notConfigured') set({ updateChecks: false });
    return { kind: 'error', message: errorMessage(e) };
  }
}

/** Null when the install went through (the program relaunches), else the failure's message. */
export async function installUpdateNow(): Promise<string | null> {
  trackEvent('update_installed');
  try {
    await api.installUpdate();
    return null;
  } catch (e) {
    return errorMessage(e);
  }
}

export async function checkUpdatesFromMenu(): Promise<void> {
  const r = await checkUpdate(false);
  if (r.kind === 'available') openSheet('settings');
  else if (r.kind === 'none') showToast('info', 'You have the latest version of Corvalent.');
  else showToast('error', r.message);
}

export async function setAnalytics(enabled: boolean): Promise<void> {
  try {
    set({ analytics: await api.setAnalyticsEnabled(enabled) });
  } catch (e) {
    showError("Couldn't change the analytics setting.", e);
    return;
  }
  if (enabled) trackEvent('analytics_enabled');
}

/** Start-up checks once, with its notice; a failure there stays silent. */
export async function startupUpdateCheck(): Promise<void> {
  await checkUpdate(true);
}
