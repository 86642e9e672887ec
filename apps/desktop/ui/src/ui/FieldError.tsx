// A sheet's error line: announced as an alert, drawn only while there is one.
export function FieldError({
  error,
  id,
  className = 'field-error',
}: {
  error: string | null | undefined;
  id?: string;
  className?: string;
}) {
  if (!error) return null;
  return (
    <div id={id} className={className} role="alert">
      {error}
    </div>
  );
}
