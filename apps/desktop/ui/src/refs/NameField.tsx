// The name field of the branch and tag sheets: code font, no corrections,
// focused on open, marked invalid while the sheet shows an error.
export function NameField(props: {
  placeholder: string;
  value: string;
  error: string | null;
  describedBy?: string;
  onChange: (value: string) => void;
}) {
  const { error } = props;
  return (
    <label className="field">
      <span className="field-l">Name</span>
      <input
        className={error ? 'text-input mono bad' : 'text-input mono'}
        placeholder={props.placeholder}
        spellCheck={false}
        autoCorrect="off"
        autoCapitalize="off"
        autoComplete="off"
        data-autofocus=""
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? props.describedBy : undefined}
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
      />
    </label>
  );
}
