// The palette's entries: a pure function of the page state when it opens.
import {
  closeRepository,
  openFileSheet,
  openInNewWindow,
  openNewWorktreeSheet,
  openRebaseSheet,
  openRepository,
  openSheet,
  openTagSheet,
  openTerminalAt,
  setTab,
  showInFinder,
} from '../frame';
import type { PageState } from '../store';
import type { LogRow } from '../types';
import { baseName, displayPath, hostOf, plural } from '../format';
import { runMenuCommand } from '../commands/menu';
import { askAbort, cherryPickOnto, continueOperation, mergeInto, rebaseCurrentOnto, revertCommit, skipStep } from '../ops/operations';
import { canSkip, opNoun, short7 } from '../ops/texts';
import { fetchRemote, pullBranch, pushBranch } from '../toolbar/remote';
import { submitCommit } from '../changes/actions';
import { useIdentityHere } from '../changes/identity';
import { openFind } from '../history/find';
import { jumpToRevision } from '../history/selection';
import { openLocationSheet } from '../open/open';
import { SCHEMES, setFollowOS, setScheme } from '../theme';
import { cleanupCandidates, mainBranch, worktreeLabel } from '../worktrees/rules';
import { paletteActions as pa } from './actions';

export type PaletteMode = 'commands' | 'repos';

export interface Entry {
  id: string;
  group: string;
  icon: string;
  label: string;
  /** A shortcut as the menu writes it (⌘ and friends) or a location. */
  hint?: string;
  keywords: string;
  run: () => void;
}

/** What the entries read besides the page state: the history row at the selection, when loaded. */
export interface EntryContext {
  selectedRow: LogRow | undefined;
}

/**
 * An entry named after a branch, tag or path: its id and label are made
 * from the name when read, since a repository can have tens of thousands.
 */
class NamedEntry implements Entry {
  readonly hint = undefined;
  constructor(
    readonly group: string,
    readonly icon: string,
    readonly keywords: string,
    private readonly idPrefix: string,
    private readonly before: string,
    private readonly name: string,
    private readonly after: string,
    private readonly act: (name: string) => void,
  ) {}
  get id(): string {
    return this.idPrefix + this.name;
  }
  get label(): string {
    return this.before + this.name + this.after;
  }
  run(): void {
    this.act(this.name);
  }
  /** The label lower-cased from its parts, each part lower-cased once for all entries. */
  lowerLabel(lower: (text: string) => string): string {
    return lower(this.before) + lower(this.name) + lower(this.after);
  }
}

/** Adds entries of one group made from names: id prefix, label before and after the name, keywords, action. */
function named(name: string, icon: string, out: Entry[]) {
  return (idPrefix: string, before: string, item: string, after: string, keywords: string, act: (name: string) => void) => {
    out.push(new NamedEntry(name, icon, keywords, idPrefix, before, item, after, act));
  };
}

function group(name: string, icon: string, out: Entry[]) {
  return (id: string, label: string, keywords: string, run: () => void, hint?: string) => {
    out.push({ id, group: name, icon, label, hint, keywords, run });
  };
}

export function commandEntries(s: PageState, ctx: EntryContext): Entry[] {
  const out: Entry[] = [];
  const repo = s.repo;
  if (repo) repositoryEntries(s, ctx, out);
  workspaceEntries(s, out);
  const open = group('Repository', 'repo', out);
  open('open', 'Open repository…', 'folder ssh host', () => openLocationSheet(''), '⌘O');
  for (const r of s.recent) {
    if (r.path === repo?.path) continue;
    open(`recent:${r.path}`, `Open ${r.name}`, r.path, () => void openRepository(r.path));
  }
  if (repo) open('close', 'Close repository', '', () => void closeRepository());
  if (repo) {
    const view = group('View', 'window', out);
    view('changes', 'Show Changes', 'tab', () => setTab('changes'), '⌘1');
    view('history', 'Show History', 'tab log', () => setTab('history'), '⌘2');
    view('worktrees', 'Show Worktrees', 'tab board', () => setTab('worktrees'), '⌘3');
  }
  const look = group('View', 'paint', out);
  look('appearance', 'Appearance…', 'theme colour color scheme', () => openSheet('appearance'));
  look('settings', 'Settings…', 'preferences updates analytics privacy', () => openSheet('settings'));
  for (const scheme of SCHEMES) {
    look(`scheme:${scheme.id}`, `Use the ${scheme.name} colour scheme`, 'appearance theme color', () => setScheme(scheme.id));
  }
  look(
    'follow',
    s.followOS ? 'Stop following macOS Light and Dark' : 'Switch between Light and Dark with macOS',
    'appearance theme system auto',
    () => setFollowOS(!s.followOS),
  );
  return out;
}

function repositoryEntries(s: PageState, ctx: EntryContext, out: Entry[]): void {
  const head = s.repo!.head;
  const here = head.branch ?? (head.oid ? short7(head.oid) : 'HEAD');
  const op = s.op;
  if (op) {
    const noun = opNoun(op.kind);
    const add = group('In progress', 'merge', out);
    add('op:continue', `Continue the ${noun}`, 'resume conflicts', () => continueOperation());
    if (canSkip(op.kind)) add('op:skip', `Skip ${op.theirs}`, noun, () => void skipStep());
    add('op:abort', `Abort the ${noun}`, 'cancel stop', () => askAbort());
    if (op.conflicts.length) add('op:show', `Show ${plural(op.conflicts.length, 'conflicted file')}`, 'resolve', () => setTab('changes'));
  }

  const locals = s.branches.filter((b) => b.kind === 'local');
  const localNames = new Set(locals.map((b) => b.name));
  const others = locals.filter((b) => !b.current);
  const remotes = s.branches.filter((b) => b.kind === 'remote' && !b.name.endsWith('/HEAD'));
  const branch = named('Branches', 'branch', out);
  const switchTo = (name: string) => pa.switchToBranch?.(name);
  const checkOut = (name: string) => pa.checkOutRemoteBranch?.(name);
  for (const b of others) branch('switch:', 'Switch to ', b.name, '', 'checkout branch', switchTo);
  for (const b of remotes) {
    if (localNames.has(b.name.slice(b.name.indexOf('/') + 1))) continue;
    branch('co:', 'Check out ', b.name, '', 'remote branch track', checkOut);
  }
  group('Branches', 'branch', out)('branch', 'New branch…', 'create', () => runMenuCommand('new-branch'));

  const merge = named('Merge and rebase', 'merge', out);
  const mergeIt = (name: string) => void mergeInto(name);
  const rebaseIt = (name: string) => void rebaseCurrentOnto(name);
  for (const b of [...others, ...remotes]) {
    merge('merge:', 'Merge ', b.name, ` into ${here}`, 'merge branch', mergeIt);
    merge('rebase:', `Rebase ${here} onto `, b.name, '', 'rebase branch', rebaseIt);
    merge('irebase:', 'Interactive rebase onto ', b.name, '…', 'rebase squash fixup reorder reword', openRebaseSheet);
  }

  const row = ctx.selectedRow;
  if (s.tab === 'history' && s.selOid && row) {
    const short = row.short;
    const commit = group(`Commit ${short}`, 'history', out);
    commit('c:pick', `Cherry-pick ${short} onto ${here}`, 'cherry pick commit', () => void cherryPickOnto(row.oid));
    commit('c:revert', `Revert ${short}`, 'undo commit', () => void revertCommit(row.oid));
    commit('c:irebase', `Interactive rebase from ${short}…`, 'rebase squash reorder', () => openRebaseSheet(row.oid));
    commit('c:tag', `Create tag on ${short}…`, 'tag release', () => openTagSheet(row.oid));
  }

  group('History', 'search', out)('find', 'Find commits…', 'search filter author path date', () => openFind(), '⌘F');

  const tags = named('Tags', 'tag', out);
  const showTag = (name: string) => void jumpToRevision(name);
  const pushTag = (name: string) => pa.publishTag?.(name);
  const deleteTag = (name: string) => pa.removeTag?.(name);
  for (const t of s.tags) {
    tags('tag:show:', 'Show tag ', t.name, '', 'jump history', showTag);
    tags('tag:push:', 'Push tag ', t.name, '', 'remote', pushTag);
    tags('tag:del:', 'Delete tag ', t.name, '', 'remove', deleteTag);
  }

  const wt = group('Worktrees', 'worktree', out);
  // ⌘N opens the sheet on a new branch, so its hint goes there.
  wt('wt:new', 'Create worktree from a branch', 'new worktree', () => openNewWorktreeSheet({ source: 'branch' }));
  wt('wt:newb', 'Create worktree with a new branch', 'new worktree agent', () => openNewWorktreeSheet({ source: 'newBranch' }), '⌘N');
  wt('wt:pr', 'Create worktree from a pull request', 'new worktree pr review', () => openNewWorktreeSheet({ source: 'pr' }), '⌘⇧N');
  wt('wt:board', 'Show worktrees', 'board tab', () => setTab('worktrees'), '⌘3');
  const clean = cleanupCandidates(s.worktrees, mainBranch(s.branches)?.oid ?? null).length;
  if (clean > 0) wt('wt:clean', `Remove ${plural(clean, 'merged or gone worktree')}…`, 'clean up prune', () => openSheet('cleanup'));
  wt('wt:settings', 'Worktree settings…', 'folder pattern recipe setup', () => openSheet('worktreeSettings'));
  for (const w of s.worktrees) {
    if (w.prunable) continue;
    const t = worktreeLabel(w);
    if (!w.current) {
      wt(`wt:win:${w.path}`, `Open ${t} in a new window`, 'worktree window', () => void openInNewWindow(w.path, t));
      wt(`wt:here:${w.path}`, `Open ${t} here`, 'worktree switch', () => void openRepository(w.path));
    }
    wt(`wt:term:${w.path}`, `Open ${t} in Terminal`, 'worktree shell', () => void openTerminalAt(w.path));
    wt(`wt:finder:${w.path}`, `Reveal ${t} in Finder`, 'worktree folder', () => void showInFinder(w.path));
  }

  // A file changed here and also in the selected commit is listed once.
  const files = named('Files', 'file', out);
  const blame = (p: string) => openFileSheet(p, 'blame', null);
  const fileHistory = (p: string) => openFileSheet(p, 'history', null);
  const paths = new Set(s.status.map((c) => c.path));
  if (s.tab === 'history') for (const p of s.detailPaths) paths.add(p);
  for (const p of paths) {
    files('blame:', 'Blame ', p, '', 'who annotate lines', blame);
    files('fh:', 'History of ', p, '', 'file log commits', fileHistory);
  }

  const remote = group('Remote', 'fetch', out);
  remote('fetch', 'Fetch', 'remote update', () => void fetchRemote());
  remote('pull', head.behind ? `Pull ${head.behind} from ${head.upstream}` : 'Pull', 'remote', () => void pullBranch());
  remote('push', head.ahead ? `Push ${head.ahead} to ${head.upstream}` : 'Push', 'remote upload', () => void pushBranch());

  const changes = group('Changes', 'changes', out);
  changes('stash', 'Stash all changes', 'save shelve', () => runMenuCommand('stash'));
  changes('commit', 'Commit staged changes', '', () => submitCommit(), '⌘↵');

  const subs = s.submodules.some((m) => m.state !== 'ok');
  const lfs = !!s.lfs?.used;
  const more = group('Repository', 'folder', out);
  if (subs) more('sub', 'Update submodules', 'submodule init', () => pa.updateSubmodulePaths?.(null));
  if (lfs) more('lfs', 'Pull LFS files', 'git lfs large', () => pa.pullLfsFiles?.());
}

function workspaceEntries(s: PageState, out: Entry[]): void {
  const ws = group('Workspaces', 'window', out);
  for (const w of s.workspaces) {
    if (w.id === s.workspace?.id) continue;
    ws(`ws:${w.id}`, `Switch to the ${w.name} workspace`, 'workspace window', () => pa.switchWorkspace?.(w.id));
  }
  ws('ws:manage', 'Manage workspaces and identities…', 'workspace identity rules', () => runMenuCommand('workspaces'));
  if (!s.repo) return;
  ws('repo:settings', 'Repository settings…', 'identity tags', () => runMenuCommand('repo-settings'));
  for (const i of s.identities) {
    ws(`id:${i.id}`, `Commit as ${i.label} in this repo`, `identity ${i.email}`, () => void useIdentityHere(i.id));
  }
  ws('id:follow', 'Follow the workspace identity in this repo', 'identity reset', () => void useIdentityHere(null));
}

/** A repository's name in the switcher: its host first when it is remote. */
function repoLabel(path: string): string {
  const host = hostOf(path);
  return host ? `${host}: ${baseName(path)}` : baseName(path);
}

export function repoEntries(s: PageState): Entry[] {
  const out: Entry[] = [];
  const seen = new Set<string>(s.repo ? [s.repo.path] : []);
  const add = (groupName: string, icon: string, path: string, label: string) => {
    if (seen.has(path)) return;
    seen.add(path);
    out.push({
      id: `switch:${path}`,
      group: groupName,
      icon,
      label,
      hint: displayPath(path),
      keywords: path,
      run: () => void openRepository(path),
    });
  };
  for (const p of s.repoTabs) add('Open tabs', 'repo', p, repoLabel(p));
  if (s.workspace) for (const p of s.workspace.repos) add(s.workspace.name, 'repo', p, repoLabel(p));
  for (const w of s.worktrees) {
    if (!w.prunable) add('Worktrees', 'worktree', w.path, `${baseName(w.path)} (${worktreeLabel(w)})`);
  }
  for (const r of s.recent) add('Recent', 'history', r.path, repoLabel(r.path));
  out.push({
    id: 'open',
    group: 'Other',
    icon: 'plus',
    label: 'Open another repository…',
    hint: '⌘O',
    keywords: 'folder ssh host',
    run: () => openLocationSheet(''),
  });
  return out;
}

export function paletteEntries(mode: PaletteMode, s: PageState, ctx: EntryContext): Entry[] {
  return mode === 'repos' ? repoEntries(s) : commandEntries(s, ctx);
}

/**
 * The entries prepared for filtering: each label lower-cased, and group and
 * keywords lower-cased once per distinct text. A query word never spans two
 * fields (they are joined by spaces), so each field is searched on its own.
 */
export interface PaletteIndex {
  entries: Entry[];
  labels: string[];
  rest: string[];
}

export function indexEntries(entries: Entry[]): PaletteIndex {
  const lowered = new Map<string, string>();
  const lower = (text: string) => {
    let low = lowered.get(text);
    if (low === undefined) lowered.set(text, (low = text.toLowerCase()));
    return low;
  };
  const shared = new Map<string, Map<string, string>>();
  const labels = new Array<string>(entries.length);
  const rest = new Array<string>(entries.length);
  for (let i = 0; i < entries.length; i++) {
    const e = entries[i];
    labels[i] = e instanceof NamedEntry ? e.lowerLabel(lower) : e.label.toLowerCase();
    let byKeywords = shared.get(e.group);
    if (byKeywords === undefined) shared.set(e.group, (byKeywords = new Map()));
    let low = byKeywords.get(e.keywords);
    if (low === undefined) byKeywords.set(e.keywords, (low = `${e.group} ${e.keywords}`.toLowerCase()));
    rest[i] = low;
  }
  return { entries, labels, rest };
}

export const queryWords = (query: string): string[] => query.toLowerCase().split(/\s+/).filter(Boolean);

/**
 * The positions of the entries every word of the query occurs in, looked for
 * among `among` when given (the matches of a query this one extends).
 */
export function matchPositions(ix: PaletteIndex, words: string[], among?: Int32Array): Int32Array {
  const n = among ? among.length : ix.entries.length;
  const out = new Int32Array(n);
  let k = 0;
  for (let j = 0; j < n; j++) {
    const i = among ? among[j] : j;
    const label = ix.labels[i];
    const rest = ix.rest[i];
    let all = true;
    for (const w of words) {
      if (!label.includes(w) && !rest.includes(w)) {
        all = false;
        break;
      }
    }
    if (all) out[k++] = i;
  }
  return out.subarray(0, k);
}

/** The extra entry that jumps the history to a one-word query, when it applies. */
export function jumpEntry(query: string, mode: PaletteMode, repoOpen: boolean): Entry | null {
  const q = query.trim();
  if (mode !== 'commands' || !repoOpen || q === '' || /\s/.test(q)) return null;
  return { id: 'jump', group: 'History', icon: 'history', label: `Jump to ${q} in History`, keywords: '', run: () => void jumpToRevision(q) };
}

/** The matches of a query, then the jump entry when it applies. */
export function visibleEntries(ix: PaletteIndex, query: string, mode: PaletteMode, repoOpen: boolean): Entry[] {
  const out = Array.from(matchPositions(ix, queryWords(query)), (i) => ix.entries[i]);
  const jump = jumpEntry(query, mode, repoOpen);
  if (jump) out.push(jump);
  return out;
}
