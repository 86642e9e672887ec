// Names cut in the middle: the start and the end stay, and for a name among
// others like it, the end that tells it apart.

const ELLIPSIS = '…';

export interface CutOptions {
  /** The names shown beside this one: the part where it starts to differ from them is kept. */
  siblings?: readonly string[];
  /** A path: the end kept is whole folders, the last ones. */
  path?: boolean;
}

/** Characters of text as the user sees them (a surrogate pair is one). */
const chars = (text: string) => Array.from(text);

function sharedStart(a: string[], b: string[]): number {
  let n = 0;
  while (n < a.length && n < b.length && a[n] === b[n]) n++;
  return n;
}

/**
 * `text` in at most `max` characters, the ellipsis counted: the start, "…",
 * and the end. With siblings, the end kept reaches back to where the text
 * first differs from the sibling closest to it, when that fits; for a path,
 * the end kept starts at a folder's "/" when one fits.
 */
export function cutMiddle(text: string, max: number, opts: CutOptions = {}): string {
  const c = chars(text);
  if (c.length <= max) return text;
  if (max <= 1) return ELLIPSIS;
  const budget = max - 1;
  // At least a few characters of the start stay, so the name still reads as itself.
  const minHead = Math.min(budget - 1, Math.max(1, Math.floor(budget / 4)));
  let tail = Math.ceil(budget / 2);
  const siblings = (opts.siblings ?? []).filter((s) => s !== text);
  if (siblings.length) {
    const differs = Math.max(...siblings.map((s) => sharedStart(c, chars(s))));
    // Where it differs is cut out by the even cut: move the cut before it.
    if (differs >= budget - tail && differs < c.length) tail = Math.max(tail, Math.min(c.length - differs, budget - minHead));
  }
  if (opts.path) {
    // The longest run of whole last folders that fits in what the start leaves.
    // In a room too small for the start as well, the last folder alone ("…/work").
    const fitting = (room: number) => {
      let best = 0;
      for (let i = c.length - 1; i > 0 && c.length - i <= room; i--) if (c[i] === '/') best = c.length - i;
      return best;
    };
    const best = fitting(budget - minHead) || fitting(budget);
    if (best > 0) {
      tail = best;
      return c.slice(0, budget - tail).join('') + ELLIPSIS + c.slice(c.length - tail).join('');
    }
  }
  tail = Math.max(1, Math.min(tail, budget - 1));
  const head = budget - tail;
  return c.slice(0, head).join('') + ELLIPSIS + c.slice(c.length - tail).join('');
}

/**
 * The longest cut of `text` (as `cutMiddle` makes it) for which `fits` holds;
 * `fits` measures a candidate, e.g. against the room a label has. The whole
 * text when it fits.
 */
export function fitMiddle(text: string, fits: (shown: string) => boolean, opts: CutOptions = {}): string {
  if (fits(text)) return text;
  let lo = 1;
  let hi = chars(text).length - 1;
  let best = cutMiddle(text, 1, opts);
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const shown = cutMiddle(text, mid, opts);
    if (fits(shown)) {
      best = shown;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return best;
}
