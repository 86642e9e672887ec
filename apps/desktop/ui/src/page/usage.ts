// Usage events, sent only when the user allowed them.
import { api } from '../api';
import { getState } from '../store';

// Only the names and values listed here are sent.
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
