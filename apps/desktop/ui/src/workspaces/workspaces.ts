// Workspaces and identities: their texts, and the actions that store them and
// switch this window's workspace.
import { api, errorMessage } from '../api';
import { loadWorkspaces } from '../page/boot';
import { openRepository } from '../page/repository';
import { refresh } from '../page/refresh';
import { trackEvent } from '../page/usage';
import { plural } from '../format';
import { getState } from '../store';
import type { IdentityProfile, Workspace, WorkspaceRule } from '../types';
import { showError } from '../ui/toasts';

export const ruleKinds: { kind: WorkspaceRule['kind']; label: string; placeholder: string }[] = [
  { kind: 'folder', label: 'Folder', placeholder: '~/work/acme/**' },
  { kind: 'remote', label: 'Remote URL', placeholder: 'github.example.com/acme/*' },
  { kind: 'host', label: 'SSH host', placeholder: 'acme-dev' },
  { kind: 'tag', label: 'Repo tag', placeholder: 'client-work' },
];

/** The eight lane colours a workspace can take, as stored in `accent`. */
export const laneSwatches = Array.from({ length: 8 }, (_, i) => `var(--lane-${i + 1})`);

export function kindName(kind: string): string {
  return ruleKinds.find((k) => k.kind === kind)?.label.toLowerCase() ?? kind;
}

/** The line under a workspace's name: its first rule, else its pinned repositories. */
export function workspaceSummary(ws: Pick<Workspace, 'rules' | 'repos'>): { kind: string | null; pattern: string | null; rest: string } {
  if (ws.rules.length > 0) {
    const [first] = ws.rules;
    const more = ws.rules.length - 1;
    return { kind: kindName(first.kind), pattern: first.pattern, rest: more > 0 ? `, and ${plural(more, 'more rule')}` : '' };
  }
  if (ws.repos.length > 0) return { kind: null, pattern: null, rest: `${plural(ws.repos.length, 'pinned repo')}, no rules` };
  return { kind: null, pattern: null, rest: 'No rules yet' };
}

export function summaryText(ws: Pick<Workspace, 'rules' | 'repos'>): string {
  const s = workspaceSummary(ws);
  return s.kind !== null ? `${s.kind} ${s.pattern}${s.rest}` : s.rest;
}

export function signingDescription(id: Pick<IdentityProfile, 'signingKey' | 'signingFormat'>): string {
  if (!id.signingKey) return 'no signing key';
  if (id.signingFormat === 'ssh') return 'SSH signing key';
  if (id.signingFormat === 'openpgp') return 'GPG signing key';
  return 'signing key';
}

export function usageCount(id: string, workspaces: readonly Workspace[]): number {
  return workspaces.filter((w) => w.identityId === id).length;
}

export function usageText(count: number): string {
  if (count === 0) return 'Not used';
  if (count === 1) return '1 workspace';
  return `Shared by ${count} workspaces`;
}

/** The signing format a typed key suggests: SSH for public keys, GPG for key ids, none while blank. */
export function guessFormat(key: string): IdentityProfile['signingFormat'] {
  const k = key.trim();
  if (!k) return null;
  return k.startsWith('ssh-') || k.endsWith('.pub') ? 'ssh' : 'openpgp';
}

export function newWorkspace(): Workspace {
  const s = getState();
  return {
    id: '',
    name: '',
    accent: 'var(--lane-3)',
    identityId: s.identities[0]?.id ?? null,
    rules: [{ kind: 'folder', pattern: '' }],
    repos: s.repo ? [s.repo.path] : [],
  };
}

export function newIdentity(): IdentityProfile {
  return { id: '', label: '', name: '', email: '', signingKey: null, signingFormat: null, sshKey: null };
}

/** Patterns trimmed, rules with an empty pattern dropped. */
export function cleanRules(rules: readonly WorkspaceRule[]): WorkspaceRule[] {
  return rules.map((r) => ({ ...r, pattern: r.pattern.trim() })).filter((r) => r.pattern !== '');
}

async function thenReload(run: () => Promise<unknown>, after?: () => void): Promise<string | null> {
  try {
    await run();
  } catch (e) {
    return errorMessage(e);
  }
  after?.();
  await loadWorkspaces();
  void refresh();
  return null;
}

export function storeWorkspace(ws: Workspace): Promise<string | null> {
  return thenReload(
    () => api.saveWorkspace(ws),
    () => {
      if (!ws.id) trackEvent('workspace_added');
    },
  );
}

export const removeWorkspace = (id: string) => thenReload(() => api.deleteWorkspace(id));
export const storeIdentity = (identity: IdentityProfile) => thenReload(() => api.saveIdentity(identity));
export const removeIdentity = (id: string) => thenReload(() => api.deleteIdentity(id));

/** Opens or focuses a workspace's window; when this window becomes it, opens its first pinned repository. */
export async function switchWorkspace(id: string): Promise<void> {
  const before = getState().workspace?.id ?? null;
  try {
    await api.openWorkspace(id);
  } catch (e) {
    showError("Couldn't open that workspace.", e);
    return;
  }
  await loadWorkspaces();
  const s = getState();
  if (s.workspace?.id !== id || before === id) return;
  const first = s.workspace.repos[0];
  if (first && first !== s.repo?.path) await openRepository(first);
  else await refresh();
}
