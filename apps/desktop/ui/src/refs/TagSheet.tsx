// The sheet that tags a commit; a message makes the tag annotated.
import { useState } from 'react';
import { useApp } from '../store';
import { closeAll } from '../page/overlays';
import { SheetFrame } from '../ui/SheetFrame';
import { addTag } from './actions';
import './refs.css';
import { NameField } from './NameField';
import { CreateFoot, useNameForm } from './NameForm';
import { FieldError } from '../ui/FieldError';

export function TagSheet() {
  const sheet = useApp((s) => s.sheet);
  const target = useApp((s) => s.tagTarget);
  if (sheet !== 'tag' || !target) return null;
  return <TagForm key={target.oid} oid={target.oid} short={target.short} />;
}

function TagForm({ oid, short }: { oid: string; short: string }) {
  const [message, setMessage] = useState('');
  const { name, type, error, creating, submit } = useNameForm('Type a name for the tag, like v1.0.0.', (trimmed) =>
    addTag(trimmed, oid, message.trim() || null),
  );

  return (
    <SheetFrame label="Create tag" className="sheet narrow" onClose={closeAll}>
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
          <NameField placeholder="v1.0.0" value={name} error={error} onChange={type} />
          <label className="field">
            <span className="field-l">Message (optional)</span>
            <textarea className="text-input" rows={3} value={message} onChange={(e) => setMessage(e.target.value)} />
          </label>
          <FieldError error={error} />
        </div>
        <CreateFoot label="Create tag" name={name} creating={creating} />
      </form>
    </SheetFrame>
  );
}
