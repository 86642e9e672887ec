// What the branch and tag sheets share: the typed name with its error line,
// the submit that creates the ref (the sheet closes once it is made), and
// the foot with Cancel and the create button.
import { useState, type FormEvent } from 'react';
import { closeAll } from '../page/overlays';
import { repoScope } from '../scope';

/**
 * `create` makes the ref from the trimmed name and answers the error to show,
 * or null. A reply that comes after the repository changed is dropped.
 */
export function useNameForm(emptyError: string, create: (name: string) => Promise<string | null>) {
  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (creating) return;
    const trimmed = name.trim();
    if (!trimmed) {
      setError(emptyError);
      return;
    }
    setCreating(true);
    const scope = repoScope();
    const failure = await create(trimmed);
    setCreating(false);
    if (!scope.current()) return;
    if (failure !== null) setError(failure);
    else closeAll();
  };

  /** Typing clears the error. */
  const type = (value: string) => {
    setName(value);
    setError(null);
  };

  return { name, type, error, creating, submit };
}

export function CreateFoot({ label, name, creating }: { label: string; name: string; creating: boolean }) {
  return (
    <div className="sheet-foot">
      <button type="button" className="btn ghost" onClick={closeAll}>
        Cancel
      </button>
      <button type="submit" className="btn primary" disabled={creating || name.trim() === ''}>
        {label}
      </button>
    </div>
  );
}
