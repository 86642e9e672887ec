// A line of code drawn as its highlighted tokens: the diff, the blame view
// and the conflict resolver draw their lines with these.
import { highlightCode } from './highlight';

/** Only this much of a line is coloured; a minified line stays plain text after it. */
export const COLOUR_CHARS = 2000;

/** The whole text as tokens: plain runs as text, coloured ones as spans. */
export function Tokens({ text }: { text: string }) {
  return (
    <>
      {highlightCode(text).map((t, i) =>
        typeof t === 'string' ? (
          t
        ) : (
          <span key={i} className={t.cls}>
            {t.text}
          </span>
        ),
      )}
    </>
  );
}

/** The line's text: its coloured start as tokens, the rest as one text node. */
export function CodeText({ text, colour }: { text: string; colour: boolean }) {
  if (!colour) return <>{text}</>;
  if (text.length <= COLOUR_CHARS) return <Tokens text={text} />;
  return (
    <>
      <Tokens text={text.slice(0, COLOUR_CHARS)} />
      {text.slice(COLOUR_CHARS)}
    </>
  );
}
