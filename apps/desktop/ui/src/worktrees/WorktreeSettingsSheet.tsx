// Where new worktrees go and how each one is set up.
import { useEffect, useRef, useState, type FormEvent, type RefObject } from 'react';
import { api, errorMessage } from '../api';
import { closeAll } from '../page/overlays';
import { getState, set, useApp } from '../store';
import { repoScope } from '../scope';
import { SheetFrame } from '../ui/SheetFrame';
import { showToast } from '../ui/toasts';
import { baseName } from '../format';
import { ListEditor } from './ListEditor';
import { NameInput } from './NameInput';
import { cleanSettings, patternExample, saveWorktreeSettings, type Recipe, type WorktreeSettings } from './create';
import { FieldError } from '../ui/FieldError';

/** Back to the new-worktree sheet when it sent the user here, else every sheet closes. */
export function closeWorktreeSettings(): void {
  const nw = getState().newWorktree;
  if (nw.back) set({ sheet: 'newWorktree', newWorktree: { ...nw, back: undefined } });
  else closeAll();
}

/** The folder pattern of new worktrees, with an example of where one goes. */
function PatternField({
  input,
  pattern,
  folder,
  onChange,
}: {
  input: RefObject<HTMLInputElement | null>;
  pattern: string;
  folder: string;
  onChange: (pattern: string) => void;
}) {
  return (
    <div className="wt-field">
      <label>
        <span className="wt-label">Folder pattern</span>
        <NameInput input={input} autoFocus value={pattern} onChange={onChange} />
      </label>
      <span className="wt-hint">
        <span className="mono">{'<repo>'}</span> is the folder name, <span className="mono">{'<branch>'}</span>{' '}
        the branch with slashes turned into dashes. Relative to the main folder. For example{' '}
        <span className="mono wt-example">{patternExample(pattern, folder)}</span>
      </span>
    </div>
  );
}

/** The setup recipe's lists, in the order they run. */
const RECIPE_LISTS: { key: keyof Recipe; label: string; hint: string; placeholder: string }[] = [
  { key: 'copy', label: 'Copy', hint: "Files that aren't in Git, copied from the main folder.", placeholder: '.env' },
  { key: 'symlink', label: 'Link', hint: 'Folders shared with the main folder through a symlink.', placeholder: 'node_modules' },
  { key: 'run', label: 'Run', hint: 'Commands run in the new folder, in order.', placeholder: 'pnpm install' },
];

/** The setup recipe: files copied, folders linked, commands run. */
function RecipeEditor({ recipe, onChange }: { recipe: Recipe; onChange: (key: keyof Recipe) => (items: string[]) => void }) {
  return (
    <div className="wt-recipe">
      {RECIPE_LISTS.map(({ key, label, hint, placeholder }) => (
        <ListEditor key={key} label={label} hint={hint} placeholder={placeholder} items={recipe[key]} onChange={onChange(key)} />
      ))}
    </div>
  );
}

export function WorktreeSettingsSheet() {
  const repoPath = useApp((s) => s.repo?.path ?? null);
  const folder = useApp((s) => {
    const main = s.worktrees.find((w) => w.isMain);
    return main ? baseName(main.path) : s.repo ? baseName(s.repo.path) : 'repo';
  });
  const [settings, setSettings] = useState<WorktreeSettings | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const patternInput = useRef<HTMLInputElement>(null);
  const loaded = settings !== null;

  // The pattern takes the focus once there is something to edit.
  useEffect(() => {
    if (loaded) patternInput.current?.focus();
  }, [loaded]);

  // Loaded when the sheet opens and when another repository is opened, never on a refresh.
  useEffect(() => {
    if (repoPath === null) return;
    let live = true;
    setSettings(null);
    setError(null);
    api.worktreeSettings(repoPath).then(
      (s) => {
        if (live) setSettings(s);
      },
      (e) => {
        if (live) setError(errorMessage(e));
      },
    );
    return () => {
      live = false;
    };
  }, [repoPath]);

  const setRecipe = (key: keyof Recipe) => (items: string[]) =>
    setSettings((s) => (s ? { ...s, recipe: { ...s.recipe, [key]: items } } : s));

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!settings || saving) return;
    setSaving(true);
    const scope = repoScope();
    const failure = await saveWorktreeSettings(cleanSettings(settings));
    setSaving(false);
    if (!scope.current()) return;
    if (failure !== null) {
      setError(failure);
      return;
    }
    showToast('info', 'Saved the worktree settings.');
    closeWorktreeSettings();
  };

  return (
    <SheetFrame label="Worktree settings" onClose={closeAll}>
      <form onSubmit={submit} noValidate className="wt-form">
        <div className="sheet-head">
          <h2>Worktree settings</h2>
          <p>{`Where new worktrees of ${folder} go, and how each one is set up.`}</p>
        </div>
        <div className="sheet-body">
          {settings === null ? (
            <p className="wt-muted">{error ?? 'Loading…'}</p>
          ) : (
            <>
              <PatternField
                input={patternInput}
                pattern={settings.pathPattern}
                folder={folder}
                onChange={(pathPattern) => setSettings((s) => (s ? { ...s, pathPattern } : s))}
              />
              <RecipeEditor recipe={settings.recipe} onChange={setRecipe} />
              <FieldError error={error} />
            </>
          )}
        </div>
        <div className="sheet-foot">
          <button type="button" className="btn ghost" onClick={closeWorktreeSettings}>
            Cancel
          </button>
          <button type="submit" className="btn primary" disabled={saving || settings === null}>
            Save
          </button>
        </div>
      </form>
    </SheetFrame>
  );
}
