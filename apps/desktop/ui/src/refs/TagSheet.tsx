// The sheet that tags a commit; a message makes the tag annotated.
import { useState, type FormEvent } from 'react';
import { closeAll } from '../page/overlays';
import { useApp } from '../store';
import { repoScope } from '../scope';
import { SheetFrame } from '../ui/SheetFrame';
import { addTag } from './actions';
import './refs.css';
import { NameField } from './NameField';
import { FieldError } from '../ui/FieldError';

export function TagSheet() {
  const sheet = useApp((s) => s.sheet);
  const target = useApp((s) => s.tagTarget);
  if (sheet !== 'tag' || !target) return null;
  return <TagForm key={target.oid} oid={target.oid} short={target.short} />;
}

function TagForm({ oid, short }: { oid: string; short: string }) {
  const [name, setName] = useState('');
  const [message, setMessage] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (creating) return;
    const trimmed = name.trim();
    if (!trimmed) {
      setError('Type a name for the tag, like v1.0.0.');
      return;
    }
    setCreating(true);
    const scope = repoScope();
    const failure = await addTag(trimmed, oid, message.trim() || null);
    setCreating(false);
    if (!scope.current()) return;
    if (failure !== null) setError(failure);
    else closeAll();
  };

  return (
    <SheetFrame label="Create tag" className="sheet narrow">
      <form onSubmit={submit}>
        <div className="sheet-head">
          <h2>Create tag</h2>
          <p>
            {'On '}
            <span className="mono">{short}</span>
            {'. Add a message to make it an annotated tag.'}
          </p>
        </div>
        <div className="sheet-body">
          <NameField
            placeholder="v1.0.0"
            value={name}
            error={error}
            onChange={(v) => {
              setName(v);
              setError(null);
            }}
          />
          <label className="field">
            <span className="field-l">Message (optional)</span>
            <textarea className="text-input" rows={3} value={message} onChange={(e) => setMessage(e.target.value)} />
          </label>
          <FieldError error={error} />
        </div>
        <div className="sheet-foot">
          <button type="button" className="btn ghost" onClick={closeAll}>
            Cancel
          </button>
          <button type="submit" className="btn primary" disabled={creating || name.trim() === ''}>
            Create tag
          </button>
        </div>
      </form>
    </SheetFrame>
  );
}
