// A name drawn with its hidden characters shown (see visible.ts).
import { visibleParts } from './visible';

/**
 * `text` as it is, except that each hidden character shows as a marked
 * escape; `keep` names characters left as they are (a message's line breaks).
 */
export function Visible({ text, keep }: { text: string; keep?: string }) {
  const parts = visibleParts(text, keep);
  if (parts.length === 1 && !parts[0].hidden) return text;
  return (
    <>
      {parts.map((p, i) =>
        p.hidden ? (
          <span key={i} className="esc">
            {p.text}
          </span>
        ) : (
          p.text
        ),
      )}
    </>
  );
}
