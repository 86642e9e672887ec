// The one-line input of names, refs and folders in the worktree sheets.
import type { RefObject } from 'react';

/** A monospace input that neither checks spelling nor completes; `autoFocus` marks it for the sheet's first focus. */
export function NameInput({
  value,
  onChange,
  id,
  list,
  placeholder,
  autoFocus = false,
  input,
}: {
  value: string;
  onChange: (value: string) => void;
  id?: string;
  list?: string;
  placeholder?: string;
  autoFocus?: boolean;
  input?: RefObject<HTMLInputElement | null>;
}) {
  return (
    <input
      ref={input}
      id={id}
      className="text-input mono"
      list={list}
      placeholder={placeholder}
      spellCheck={false}
      autoComplete="off"
      data-autofocus={autoFocus ? '' : undefined}
      value={value}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}
