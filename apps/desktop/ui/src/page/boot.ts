// Start-up: the window's label, the backend's events, the first repository
// and the lists the window decorates with (recent, workspaces, settings).
import { api } from '../api';
import { windowLabel } from '../bridge/bridge';
import { getState, set } from '../store';
import { readKey } from '../storage';
import { setTabsLabel, storedTabs } from '../tabs';
import { isMac, setHomeFolder } from '../platform';
import { registry } from '../registry';
import { applySetupProgress } from './setupProgress';
import { trackEvent } from './usage';
import { readRecent } from './recent';
import { lastRepoKey, openPath, openRepository, setWindowName, windowName } from './repository';
import { noteChange, refreshForChange, type Reach } from './refresh';
import { takeHomeRead } from './startReads';
import { showToast } from '../ui/toasts';
import { windowPart } from '../windowState';

/**
 * How long a change notice waits for the next before the page refreshes: a
 * checkout or a rebase writes many files in a burst of notices, and 120 ms
 * gathers one burst into one refresh while still feeling immediate.
 */
export const CHANGE_DELAY_MS = 120;

const startUp = windowPart(
  () => ({
    started: null as Promise<void> | null,
    changeTimer: null as ReturnType<typeof setTimeout> | null,
    // Folders handed to this window open one after another, and only after
    // the start repository's open: an open started later has the last word
    // over one still under way, so a burst of them at once, or one that comes
    // while the window starts, would leave all but the last unopened.
    handedOpens: Promise.resolve() as Promise<unknown>,
  }),
  (s) => {
    if (s.changeTimer !== null) clearTimeout(s.changeTimer);
  },
);

/** The repository the page opens first: the `?repo=` query, else this window's last one. */
export function startRepository(search = window.location.search): string | null {
  const query = new URLSearchParams(search).get('repo');
  if (query) return query;
  const stored = readKey(lastRepoKey());
  if (stored) return stored;
  if (windowName() === 'main') return readKey('corvalent-last-repo') || null;
  return null;
}

export function startPage(): Promise<void> {
  const s = startUp();
  s.started ??= boot();
  return s.started;
}

async function boot(): Promise<void> {
  let startOpened = () => {};
  startUp().handedOpens = new Promise<void>((resolve) => {
    startOpened = resolve;
  });
  try {
    await bootWindow(startOpened);
  } finally {
    startOpened();
  }
}

/** A change made outside in `path`: one refresh for a burst of them. */
function changed(path: string, reach: Reach): void {
  if (path !== openPath()) return;
  noteChange(reach);
  const s = startUp();
  if (s.changeTimer !== null) clearTimeout(s.changeTimer);
  s.changeTimer = setTimeout(() => {
    s.changeTimer = null;
    void refreshForChange();
  }, CHANGE_DELAY_MS);
}

async function bootWindow(startOpened: () => void): Promise<void> {
  const s = startUp();
  const label = await windowLabel();
  setWindowName(label);
  setTabsLabel(label);
  // Paths are shown with the home folder from the first draw.
  await (isMac()
    ? Promise.resolve()
    : (takeHomeRead() ?? api.resolveLocation('~')).then(setHomeFolder, () => setHomeFolder(null)));
  // The shell holds each event until the page listens to it, so the start
  // repository's open need not wait for these round trips.
  const listening = Promise.all([
    api.onRepoChanged((path) => changed(path, 'repository')),
    api.onRefsChanged((path) => changed(path, 'refs')),
    api.onWorkTreeChanged(({ location, index }) => changed(location, index ? 'index' : 'workTree')),
    api.onOpenRepo((path) => {
      s.handedOpens = s.handedOpens.then(() => openRepository(path)).catch(() => false);
    }),
    api.onWorktreeSetup(applySetupProgress),
    api.onLaunchNotice((text) => showToast('error', text)),
    api.onWatchNotice(({ location, text }) => {
      if (location === openPath()) showToast('info', text);
    }),
  ]);
  set({ repoTabs: storedTabs() });
  // The start repository opens first, its history read leading; the lists
  // the window decorates with are read once its first rows are drawn (at
  // once without one, or when its open fails).
  const start = startRepository();
  let shown = () => {};
  const rowsShown = new Promise<void>((resolve) => (shown = resolve));
  // Its tab shows it opening meanwhile (a remote one connects first).
  if (start) set({ starting: start });
  const opened = (start ? openRepository(start, undefined, shown) : Promise.resolve(false)).finally(() => {
    set({ starting: null });
    shown();
    startOpened();
  });
  await Promise.all([
    listening,
    opened,
    rowsShown.then(() => Promise.all([readRecent(), loadWorkspaces(), loadSettings()])),
  ]);
  set({ booted: true });
}

async function loadSettings(): Promise<void> {
  try {
    set({ analytics: await api.analyticsSettings() });
  } catch {
    // Keep what is shown.
  }
  trackEvent('app_launched', { scheme: getState().scheme });
  const check = registry().page.startupUpdateCheck;
  if (check) void check().catch(() => {});
}

export async function loadWorkspaces(): Promise<void> {
  const [workspaces, identities, workspace] = await Promise.allSettled([
    api.workspaces(),
    api.identities(),
    api.currentWorkspace(),
  ]);
  const s = getState();
  set({
    workspaces: workspaces.status === 'fulfilled' ? workspaces.value : s.workspaces,
    identities: identities.status === 'fulfilled' ? identities.value : s.identities,
    workspace: workspace.status === 'fulfilled' ? workspace.value : s.workspace,
  });
}
