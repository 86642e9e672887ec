// Work on the open repository and the window: run-and-refresh, undo notices,
// worktree setup progress, usage events, hosts, windows, Finder and Terminal.
import { api } from '../api';
import { getState, set, setBusy, type BusyKey } from '../store';
import { showError, showToast } from '../ui/toasts';
import { baseName, hostOf } from '../format';
import { systemWords } from '../platform';
import type { SetupEvent, UndoEntry } from '../types';
import { repoScope } from '../scope';
import { closeRepository, openPath } from './repository';
import { refresh, refreshSettled } from './refresh';
import { markNow, settleIfUnknown, unsettled } from './reach';

/**
 * Runs a step on the open repository and refreshes; true when it worked and
 * the same repository is still shown, so the caller's notice belongs to it.
 * A step whose repository was left meanwhile reports nothing here.
 */
export async function runAndRefresh(
  prefix: string,
  step: (repo: string) => Promise<unknown>,
  busy?: BusyKey,
): Promise<boolean> {
  const scope = repoScope();
  const path = scope.path;
  if (path === null) return false;
  if (busy) setBusy(busy, true, path);
  const before = markNow();
  try {
    await step(path);
  } catch (e) {
    if (unsettled(e) !== null) {
      // The busy flag stays until the host tells whether the change was made.
      if (scope.current()) showError(prefix, e);
      await settleIfUnknown(path, e, before);
      if (busy) setBusy(busy, false, path);
      if (scope.current()) void refresh();
      return false;
    }
    if (busy) setBusy(busy, false, path);
    if (!scope.current()) return false;
    showError(prefix, e);
    void refresh();
    return false;
  }
  try {
    if (scope.current()) await refreshSettled();
  } finally {
    if (busy) setBusy(busy, false, path);
  }
  return scope.current();
}

/** The current time in Unix seconds, taken before an action to match its undo entry. */
export function actionTime(): number {
  return Math.floor(Date.now() / 1000);
}

/**
 * Where a notice's Undo comes from: the entry the command's reply carried
 * (null: the action recorded none), or the newest entry of the undo list when
 * it has the command's own label and was made no earlier than the action.
 */
export type UndoSource =
  | { entry: UndoEntry | null }
  | { label: string | string[]; since: number };

/** `undone` is what the Undo takes back, as "Undone: …" names it; else the entry's label names it. */
export async function noticeWithUndo(text: string, source?: UndoSource, undone?: string): Promise<void> {
  const scope = repoScope();
  const path = scope.path;
  if (path === null || !source) {
    showToast('info', text);
    return;
  }
  if ('entry' in source) {
    showToast('info', text, source.entry ?? undefined, { undone });
    return;
  }
  let newest: UndoEntry | undefined;
  try {
    newest = (await api.undoList(path))[0];
  } catch {
    newest = undefined;
  }
  // The entry undoes in its own repository only: no notice once another is shown.
  if (!scope.current()) return;
  const labels = Array.isArray(source.label) ? source.label : [source.label];
  const matches = newest && labels.includes(newest.label) && newest.time >= source.since;
  showToast('info', text, matches ? newest : undefined, { undone });
}

/**
 * Undoes an entry in its own repository (by default the one shown), also when
 * another is shown now; the notice names what was undone (`undone`, else the entry's label).
 */
export async function undoEntry(entry: UndoEntry, repo: string | null = openPath(), undone = entry.label): Promise<void> {
  if (repo === null) return;
  if (repo === openPath()) {
    const ok = await runAndRefresh("Couldn't undo that.", (shown) => api.undo(shown, entry.id));
    if (ok) showToast('info', `Undone: ${undone}.`);
    return;
  }
  try {
    await api.undo(repo, entry.id);
  } catch (e) {
    showError(`Couldn't undo that in ${baseName(repo)}.`, e);
    return;
  }
  showToast('info', `Undone in ${baseName(repo)}: ${undone}.`);
}

export function applySetupProgress(e: SetupEvent): void {
  const old = getState().setup[e.worktree] ?? { worktree: e.worktree, steps: [], done: false };
  const step = { step: e.step, status: e.status, output: e.output };
  const at = old.steps.findIndex((s) => s.step === e.step);
  const steps = at < 0 ? [...old.steps, step] : old.steps.map((s, i) => (i === at ? step : s));
  const entry = { worktree: e.worktree, steps, done: e.done };
  set((s) => ({ setup: { ...s.setup, [e.worktree]: entry } }));
  if (!e.done) return;
  const failed = steps.filter((s) => s.status === 'failed').pop();
  if (failed) {
    showToast(
      'error',
      `Setting up ${baseName(e.worktree)} failed at “${failed.step}”. Run it in Terminal to see why.`,
    );
  }
  void refresh();
}

// Usage events: only the names and values listed here are sent.
const EVENTS: Record<string, Record<string, readonly string[]>> = {
  app_launched: { scheme: ['vand', 'dark', 'greyscale', 'light'] },
  analytics_enabled: {},
  workspace_added: {},
  worktree_added: { source: ['branch', 'newBranch', 'pr'] },
  update_installed: {},
};

export function trackEvent(name: string, properties: Record<string, unknown> = {}): void {
  if (!getState().analytics?.enabled) return;
  const row = Object.hasOwn(EVENTS, name) ? EVENTS[name] : undefined;
  if (!row) return;
  const keys = Object.keys(properties);
  if (keys.length !== Object.keys(row).length) return;
  for (const k of keys) {
    const allowed = Object.hasOwn(row, k) ? row[k] : undefined;
    const v = properties[k];
    if (!allowed || typeof v !== 'string' || !allowed.includes(v)) return;
  }
  void api.track(name, properties).catch(() => {});
}

export async function refreshConnectedHosts(): Promise<void> {
  try {
    set({ connectedHosts: (await api.remoteHosts()).map((h) => h.host) });
  } catch {
    // Keep the list.
  }
}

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

async function oneCommand(prefix: string, run: () => Promise<unknown>): Promise<void> {
  try {
    await run();
  } catch (e) {
    showError(prefix, e);
  }
}

export const openInNewWindow = (path: string, name: string) =>
  oneCommand(`Couldn't open ${name} in a new window.`, () => api.openWindow(path));
export const openTerminalAt = (path: string) =>
  oneCommand(`Couldn't open Terminal at ${path}.`, () => api.openInTerminal(path));
export const showInFinder = (path: string) =>
  oneCommand(`Couldn't show ${path} in ${systemWords().fileManager}.`, () => api.revealInFinder(path));
