// The new-worktree sheet: the form, then the set-up progress of the new worktree.
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { api } from '../api';
import { latest, type Latest } from '../latest';
import { closeAll } from '../page/overlays';
import { setTab } from '../chrome/viewTab';
import { openInNewWindow } from '../page/openElsewhere';
import { getState, set, useApp } from '../store';
import { repoScope } from '../scope';
import { SheetFrame } from '../ui/SheetFrame';
import { showToast } from '../ui/toasts';
import type { RepoInfo, Worktree } from '../types';
import { worktreeLabel } from './rules';
import { NameInput } from './NameInput';
import { SetupSteps } from './SetupSteps';
import {
  branchSuggestions,
  createWorktree,
  digitsOnly,
  previewBranchName,
  recipeSummary,
  sourceOf,
  type Recipe,
  type SourceKind,
} from './create';
import { FieldError } from '../ui/FieldError';

export const PREVIEW_DELAY_MS = 120;

const SOURCES: { id: SourceKind; label: string }[] = [
  { id: 'newBranch', label: 'New branch' },
  { id: 'branch', label: 'Existing branch' },
  { id: 'pr', label: 'Pull request' },
];

export function NewWorktreeSheet() {
  const [created, setCreated] = useState<Worktree | null>(null);
  return created ? <SetupProgressView created={created} /> : <NewWorktreeForm onCreated={setCreated} />;
}

/** The recipe of the repository, read again whenever a refresh replaces its record (null: not read yet). */
function useRecipe(repo: RepoInfo | null): Recipe | null {
  const [recipe, setRecipe] = useState<Recipe | null>(null);
  // The recipe is read again whenever a refresh replaces the repository record.
  useEffect(() => {
    if (!repo) return;
    let live = true;
    api.worktreeSettings(repo.path).then(
      (s) => {
        const r = s?.recipe;
        if (live && r) setRecipe(r);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [repo]);
  return recipe;
}

/**
 * The folder field's text: the folder the path pattern gives the branch
 * (asked for a moment after the name stops changing), or what the user typed.
 */
function useFolderPreview(
  repo: RepoInfo | null,
  previewName: string | null,
  typed: boolean,
): [string, (folder: string) => void] {
  const [folder, setFolder] = useState('');
  const previews = useRef<Latest | null>(null);
  useEffect(() => {
    if (typed || !repo) return;
    previews.current ??= latest();
    const calls = previews.current;
    const ticket = calls.take();
    if (!previewName) {
      setFolder('');
      return;
    }
    const timer = setTimeout(() => {
      api.worktreePathFor(repo.path, previewName).then(
        (path) => {
          if (ticket.current() && typeof path === 'string') setFolder(path);
        },
        () => {},
      );
    }, PREVIEW_DELAY_MS);
    return () => {
      clearTimeout(timer);
      // A reply to a call that was overtaken (or to a sheet that has closed) is ignored.
      if (ticket.current()) calls.drop();
    };
  }, [repo, previewName, typed]);
  return [folder, setFolder];
}

/** A labelled field with an optional hint below it. */
function field(label: string, input: ReactNode, hint?: ReactNode) {
  return (
    <div className="wt-field">
      <label>
        <span className="wt-label">{label}</span>
        {input}
      </label>
      {hint ? <span className="wt-hint">{hint}</span> : null}
    </div>
  );
}

/** The fields of the chosen source: a branch, a new branch and its start, or a pull request. */
function SourceFields({
  source,
  values,
  onBranch,
  onName,
  onStart,
  onPr,
}: {
  source: SourceKind;
  values: { branch: string; name: string; start: string; pr: string };
  onBranch: (v: string) => void;
  onName: (v: string) => void;
  onStart: (v: string) => void;
  onPr: (v: string) => void;
}) {
  const branches = useApp((s) => s.branches);
  const worktrees = useApp((s) => s.worktrees);
  const { branch, name, start, pr } = values;
  return (
    <>
      {source === 'branch'
        ? field(
            'Branch',
            <NameInput list="wt-branches" placeholder="feat/something or origin/feat/something" autoFocus value={branch} onChange={onBranch} />,
          )
        : null}
      {source === 'branch' ? (
        <datalist id="wt-branches">
          {branchSuggestions(branches, worktrees).map((b) => (
            <option key={b} value={b} />
          ))}
        </datalist>
      ) : null}
      {source === 'newBranch' ? (
        <div className="wt-row">
          {field(
            'Name',
            <NameInput placeholder="agent/claude-3" autoFocus value={name} onChange={onName} />,
          )}
          {field(
            'Starts from',
            <NameInput list="wt-starts" placeholder="HEAD" value={start} onChange={onStart} />,
          )}
          <datalist id="wt-starts">
            {branches.map((b) => (
              <option key={b.name} value={b.name} />
            ))}
          </datalist>
        </div>
      ) : null}
      {source === 'pr'
        ? field(
            'Pull request number',
            <input
              className="text-input mono"
              inputMode="numeric"
              placeholder="412"
              autoComplete="off"
              data-autofocus=""
              value={pr}
              onChange={(e) => onPr(digitsOnly(e.target.value))}
            />,
            <>
              Fetched from <span className="mono">origin</span> into the branch{' '}
              <span className="mono">pr-{pr.trim() || 'n'}</span>.
            </>,
          )
        : null}
    </>
  );
}

/** The folder: the pattern's preview until the user types one; "Use the pattern" goes back to it. */
function FolderField({
  folder,
  typed,
  onType,
  onPattern,
}: {
  folder: string;
  typed: boolean;
  onType: (v: string) => void;
  onPattern: () => void;
}) {
  return (
    <div className="wt-field">
      <span className="wt-label">
        <label htmlFor="wt-folder">Folder</label>
        {typed ? (
          <button type="button" className="link-btn" onClick={onPattern}>
            Use the pattern
          </button>
        ) : null}
      </span>
      <NameInput id="wt-folder" placeholder="Pick a branch to see where it goes" value={folder} onChange={onType} />
    </div>
  );
}

/** The three sources a worktree starts from, as a segmented choice. */
function SourcePicker({ source, onChoose }: { source: SourceKind; onChoose: (s: SourceKind) => void }) {
  return (
    <div className="wt-seg" role="radiogroup" aria-label="Start from">
      {SOURCES.map((s) => (
        <button
          key={s.id}
          type="button"
          role="radio"
          aria-checked={source === s.id}
          className={source === s.id ? 'on' : ''}
          onClick={() => onChoose(s.id)}
        >
          {s.label}
        </button>
      ))}
    </div>
  );
}

/** Whether the setup recipe runs, what it does, and the way to edit it. */
function RecipeChoice({
  recipe,
  run,
  onRun,
  onEdit,
}: {
  recipe: Recipe | null;
  run: boolean;
  onRun: (run: boolean) => void;
  onEdit: () => void;
}) {
  return (
    <>
      <label className="wt-check">
        <input type="checkbox" checked={run} onChange={(e) => onRun(e.target.checked)} /> Run the setup
        recipe
      </label>
      <p className="wt-hint wt-indent">
        {recipe ? recipeSummary(recipe) : 'Loading the recipe…'}{' '}
        <button type="button" className="link-btn" onClick={onEdit}>
          Edit recipe
        </button>
      </p>
    </>
  );
}

// The source and branch the sheet was opened with (a branch menu's "New worktree" names both).
function startSource(): SourceKind {
  const s = getState().newWorktree.source;
  return s === 'branch' || s === 'pr' ? s : 'newBranch';
}

function startBranch(): string {
  const b = getState().newWorktree.branch;
  return typeof b === 'string' ? b : '';
}

function NewWorktreeForm({ onCreated }: { onCreated: (w: Worktree) => void }) {
  const repo = useApp((s) => s.repo);
  const branches = useApp((s) => s.branches);
  const [source, setSource] = useState<SourceKind>(startSource);
  const [branch, setBranch] = useState(startBranch);
  const [name, setName] = useState('');
  const [start, setStart] = useState(() => getState().repo?.head.branch ?? '');
  const [pr, setPr] = useState('');
  const [typed, setTyped] = useState(false);
  const [runRecipe, setRunRecipe] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);

  const form = { source, branch, name, start, pr };
  const previewName = previewBranchName(form, branches);
  const recipe = useRecipe(repo);
  const [folder, setFolder] = useFolderPreview(repo, previewName, typed);

  const formRef = useRef<HTMLFormElement>(null);
  const chosen = useRef(false);
  // The field of a newly chosen source takes the focus (the sheet frame focuses the first one).
  useEffect(() => {
    if (!chosen.current) return;
    formRef.current?.querySelector<HTMLElement>('[data-autofocus]')?.focus();
  }, [source]);

  const choose = (s: SourceKind) => {
    chosen.current = true;
    setSource(s);
    setError(null);
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (creating) return;
    const src = sourceOf(form);
    if (typeof src === 'string') {
      setError(src);
      return;
    }
    setCreating(true);
    const path = typed && folder.trim() ? folder.trim() : null;
    const scope = repoScope();
    const result = await createWorktree({ source: src, path, runRecipe });
    setCreating(false);
    // Another repository is shown: this sheet and its notice are gone with the last one.
    if (!scope.current()) return;
    if (typeof result === 'string') {
      setError(result);
      return;
    }
    if (runRecipe) {
      onCreated(result);
      return;
    }
    closeAll();
    setTab('worktrees');
    showToast('info', `Created the ${worktreeLabel(result)} worktree in ${result.path}.`);
  };

  const editRecipe = () =>
    set({ sheet: 'worktreeSettings', newWorktree: { source, branch, back: true }, palette: false, menu: null });

  return (
    <SheetFrame label="New worktree" className="sheet narrow" onClose={closeAll}>
      <form ref={formRef} onSubmit={submit} noValidate>
        <div className="sheet-head">
          <h2>New worktree</h2>
          <p>Checks out a branch in its own folder, so this one stays as it is.</p>
        </div>
        <div className="sheet-body">
          <SourcePicker source={source} onChoose={choose} />
          <SourceFields
            source={source}
            values={form}
            onBranch={(v) => {
              setBranch(v);
              setError(null);
            }}
            onName={(v) => {
              setName(v);
              setError(null);
            }}
            onStart={setStart}
            onPr={(v) => {
              setPr(v);
              setError(null);
            }}
          />
          <FolderField
            folder={folder}
            typed={typed}
            onType={(v) => {
              setFolder(v);
              setTyped(true);
            }}
            onPattern={() => setTyped(false)}
          />
          <FieldError error={error} />
          <RecipeChoice recipe={recipe} run={runRecipe} onRun={setRunRecipe} onEdit={editRecipe} />
        </div>
        <div className="sheet-foot">
          <button type="button" className="btn ghost" onClick={closeAll}>
            Cancel
          </button>
          <button type="submit" className="btn primary" disabled={creating || !previewName}>
            {creating ? 'Creating…' : 'Create worktree'}
          </button>
        </div>
      </form>
    </SheetFrame>
  );
}

function SetupProgressView({ created }: { created: Worktree }) {
  const run = useApp((s) => s.setup[created.path]);
  const label = worktreeLabel(created);
  const failed = !!run?.steps.some((s) => s.status === 'failed');
  const done = !!run?.done;
  const heading = !done ? `Setting up ${label}` : failed ? 'Setup stopped' : 'Worktree ready';
  const finish = () => {
    closeAll();
    setTab('worktrees');
  };
  return (
    <SheetFrame label="Setting up the worktree" className="sheet narrow" onClose={closeAll}>
      <div className="sheet-head">
        <h2>{heading}</h2>
        <p className="wt-path mono" title={created.path}>
          {created.path}
        </p>
      </div>
      <div className="sheet-body">
        {run ? <SetupSteps run={run} /> : <p className="wt-muted">Starting the setup recipe…</p>}
        <FieldError
          error={failed ? 'A step failed. Open the worktree in Terminal and run it there to see the full output.' : null}
        />
        {!done ? <p className="wt-muted">You can close this. Setup carries on, and the board shows its progress.</p> : null}
      </div>
      <div className="sheet-foot">
        <button type="button" className="btn ghost" onClick={finish}>
          {done ? 'Done' : 'Close'}
        </button>
        <button
          type="button"
          className="btn primary"
          data-autofocus=""
          onClick={() => {
            closeAll();
            void openInNewWindow(created.path, label);
          }}
        >
          Open in a new window
        </button>
      </div>
    </SheetFrame>
  );
}
