// The sheet that creates a branch at HEAD.
import { useState } from 'react';
import { useApp } from '../store';
import { closeAll } from '../page/overlays';
import { SheetFrame } from '../ui/SheetFrame';
import { addBranch } from './actions';
import './refs.css';
import { NameField } from './NameField';
import { CreateFoot, useNameForm } from './NameForm';
import { FieldError } from '../ui/FieldError';

export function BranchSheet() {
  const sheet = useApp((s) => s.sheet);
  if (sheet !== 'branch') return null;
  return <BranchForm />;
}

function BranchForm() {
  const head = useApp((s) => s.repo?.head ?? null);
  const [switchTo, setSwitchTo] = useState(true);
  const { name, type, error, creating, submit } = useNameForm('Type a name for the branch.', (trimmed) =>
    addBranch(trimmed, switchTo),
  );
  const start = head?.branch ?? (head?.oid ? head.oid.slice(0, 7) : null);

  return (
    <SheetFrame label="New branch" className="sheet narrow" onClose={closeAll}>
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
            onChange={type}
          />
          <FieldError error={error} id="branch-error" />
          <label className="check-row">
            <input type="checkbox" checked={switchTo} onChange={(e) => setSwitchTo(e.target.checked)} />
            Switch to the new branch
          </label>
        </div>
        <CreateFoot label="Create branch" name={name} creating={creating} />
      </form>
    </SheetFrame>
  );
}
