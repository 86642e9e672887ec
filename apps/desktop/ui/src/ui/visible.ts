// Characters that hide in a name: they draw nothing (zero-width, direction
// marks and overrides), break the line (U+2028, U+2029, controls) or draw a
// box (C1 controls). Names keep them; what is drawn shows each as an escape.

// eslint-disable-next-line no-control-regex
const HIDDEN = /[\u0000-\u001f\u007f-\u009f\u00ad\u061c\u180e\u200b-\u200f\u2028-\u202e\u2060-\u2064\u2066-\u206f\ufeff]/g;

/** The escape drawn for a hidden character: "\u" and four hex digits. */
export function escapeOf(ch: string): string {
  return `\\u${ch.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}`;
}

export interface VisiblePart {
  text: string;
  /** An escape standing for a hidden character. */
  hidden: boolean;
}

/**
 * `text` cut into runs of plain text and escapes, in order; `keep` names
 * characters left as they are (a tooltip keeps its line breaks).
 */
export function visibleParts(text: string, keep = ''): VisiblePart[] {
  const parts: VisiblePart[] = [];
  let at = 0;
  for (const m of text.matchAll(HIDDEN)) {
    if (keep.includes(m[0])) continue;
    if (m.index > at) parts.push({ text: text.slice(at, m.index), hidden: false });
    parts.push({ text: escapeOf(m[0]), hidden: true });
    at = m.index + 1;
  }
  if (at < text.length || parts.length === 0) parts.push({ text: text.slice(at), hidden: false });
  return parts;
}

/** `text` with every hidden character as its escape, for places that take plain text only. */
export function visibleText(text: string, keep = ''): string {
  return visibleParts(text, keep)
    .map((p) => p.text)
    .join('');
}
