// The sheet that creates a branch at HEAD.
import { useState, type FormEvent } from 'react';
import { closeAll } from '../page/overlays';
import { useApp } from '../store';
import { repoScope } from '../scope';
import { SheetFrame } from '../ui/SheetFrame';
import { addBranch } from './actions';
import './refs.css';
import { NameField } from './NameField';
import { FieldError } from '../ui/FieldError';

export function BranchSheet() {
  const sheet = useApp((s) => s.sheet);
  if (sheet !== 'branch') return null;
  return <BranchForm />;
}

function BranchForm() {
  const head = useApp((s) => s.repo?.head ?? null);
  const [name, setName] = useState('');
  const [switchTo, setSwitchTo] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const start = head?.branch ?? (head?.oid ? head.oid.slice(0, 7) : null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (creating) return;
    const trimmed = name.trim();
    if (!trimmed) {
      setError('Type a name for the branch.');
      return;
    }
    setCreating(true);
    const scope = repoScope();
    const failure = await addBranch(trimmed, switchTo);
    setCreating(false);
    if (!scope.current()) return;
    if (failure !== null) setError(failure);
    else closeAll();
  };

  return (
    <SheetFrame label="New branch" className="sheet narrow">
      <form onSubmit={submit}>
        <div className="sheet-head">
          <h2>New branch</h2>
          {start ? (
            <p>
              {'Starts from '}
              <span className="mono">{start}</span>
              {head?.branch && head.oid ? <span className="mono muted">{` (${head.oid.slice(0, 7)})`}</span> : null}
              {'.'}
            </p>
          ) : (
            <p>There are no commits yet, so the branch starts empty.</p>
          )}
        </div>
        <div className="sheet-body">
          <NameField
            placeholder="feat/something"
            value={name}
            error={error}
            describedBy="branch-error"
            onChange={(v) => {
              setName(v);
              setError(null);
            }}
          />
          <FieldError error={error} id="branch-error" />
          <label className="check-row">
            <input type="checkbox" checked={switchTo} onChange={(e) => setSwitchTo(e.target.checked)} />
            Switch to the new branch
          </label>
        </div>
        <div className="sheet-foot">
          <button type="button" className="btn ghost" onClick={closeAll}>
            Cancel
          </button>
          <button type="submit" className="btn primary" disabled={creating || name.trim() === ''}>
            Create branch
          </button>
        </div>
      </form>
    </SheetFrame>
  );
}
