// Creating a worktree: the request forms, the folder preview's branch name,
// the recipe's one-line summary and the creation itself.
import { api, errorMessage } from '../api';
import { refresh } from '../page/refresh';
import { trackEvent } from '../page/usage';
import { getState, set } from '../store';
import { repoScope } from '../scope';
import type { Branch, NewWorktreeOpts, Recipe, Worktree, WorktreeSettings, WorktreeSource } from '../types';

export type SourceKind = 'newBranch' | 'branch' | 'pr';

export type { NewWorktreeOpts, Recipe, WorktreeSettings, WorktreeSource } from '../types';

/** What the form holds, as typed. */
export interface NewWorktreeForm {
  source: SourceKind;
  branch: string;
  name: string;
  start: string;
  pr: string;
}

/** Pull request numbers keep their digits only, as they are typed. */
export const digitsOnly = (text: string): string => text.replace(/[^0-9]/g, '');

export function isRemoteBranch(text: string, branches: Branch[]): boolean {
  const t = text.trim();
  return branches.some((b) => b.kind === 'remote' && b.name === t);
}

/** The branch name the folder preview asks about; empty when there is none yet. */
export function previewBranchName(form: NewWorktreeForm, branches: Branch[]): string {
  if (form.source === 'branch') {
    const t = form.branch.trim();
    return isRemoteBranch(t, branches) ? t.slice(t.indexOf('/') + 1) : t;
  }
  if (form.source === 'newBranch') return form.name.trim();
  const n = form.pr.trim();
  return n ? `pr-${n}` : '';
}

/** The source to send, or the text that explains what is missing. */
export function sourceOf(form: NewWorktreeForm): WorktreeSource | string {
  if (form.source === 'branch') {
    const branch = form.branch.trim();
    return branch ? { kind: 'branch', branch } : 'Pick a branch to check out.';
  }
  if (form.source === 'newBranch') {
    const name = form.name.trim();
    if (!name) return 'Type a name for the new branch.';
    const start = form.start.trim();
    return { kind: 'newBranch', name, start: start || null };
  }
  const text = form.pr.trim();
  const number = /^\d+$/.test(text) ? Number(text) : NaN;
  if (!Number.isSafeInteger(number) || number <= 0) return 'Type the pull request number, like 412.';
  return { kind: 'pr', number, remote: null };
}

/** Names offered for an existing branch: not checked out anywhere, no remote HEADs. */
export function branchSuggestions(branches: Branch[], worktrees: Worktree[]): string[] {
  const out = new Set(worktrees.map((w) => w.branch).filter((b): b is string => !!b));
  return branches
    .filter((b) => !(b.kind === 'local' && out.has(b.name)) && !b.name.endsWith('/HEAD'))
    .map((b) => b.name);
}

export function recipeSummary(recipe: Recipe): string {
  const parts: string[] = [];
  if (recipe.copy.length) parts.push('copies ' + recipe.copy.join(', '));
  if (recipe.symlink.length) parts.push('links ' + recipe.symlink.join(', '));
  if (recipe.run.length) parts.push('runs ' + recipe.run.join(', then '));
  if (!parts.length) return 'The recipe is empty.';
  const text = parts.join(', ');
  return text.charAt(0).toUpperCase() + text.slice(1) + '.';
}

/** Adds the worktree; the new record, or the failure's text. */
export async function createWorktree(opts: NewWorktreeOpts): Promise<Worktree | string> {
  const scope = repoScope();
  const repo = scope.path;
  if (!repo) return 'No repository is open.';
  let created: Worktree;
  try {
    created = await api.addWorktree(repo, opts);
  } catch (e) {
    return errorMessage(e);
  }
  trackEvent('worktree_added', { source: opts.source.kind });
  if (!scope.current()) return created;
  // The card shows "Setting up" at once; events that came before the reply stay.
  if (opts.runRecipe && !getState().setup[created.path]) {
    set((s) => ({ setup: { ...s.setup, [created.path]: { worktree: created.path, steps: [], done: false } } }));
  }
  await refresh();
  return created;
}

/** The settings with every text trimmed and blank recipe rows dropped. */
export function cleanSettings(s: WorktreeSettings): WorktreeSettings {
  const list = (xs: string[]) => xs.map((x) => x.trim()).filter((x) => x !== '');
  return {
    pathPattern: s.pathPattern.trim(),
    recipe: { copy: list(s.recipe.copy), symlink: list(s.recipe.symlink), run: list(s.recipe.run) },
  };
}

/** Stores the settings; null on success, else the failure's text. */
export async function saveWorktreeSettings(settings: WorktreeSettings): Promise<string | null> {
  const repo = getState().repo?.path;
  if (!repo) return 'No repository is open.';
  try {
    await api.setWorktreeSettings(repo, settings);
    return null;
  } catch (e) {
    return errorMessage(e);
  }
}

/** The folder-pattern example: "<repo>" and "<branch>" filled in. */
export function patternExample(pattern: string, folder: string): string {
  return pattern.split('<repo>').join(folder).split('<branch>').join('feat-example');
}
