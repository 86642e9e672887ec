// The palette's list of entries as the state gives it: short lists of
// ready entries, and for branches, tags and paths (tens of thousands in a
// large repository) a list of names with a few label templates, whose
// entries are made only when drawn or run. Searching looks at each name once.

export interface Entry {
  id: string;
  group: string;
  icon: string;
  label: string;
  /** A shortcut as the menu writes it (⌘ and friends) or a location. */
  hint?: string;
  keywords: string;
  run: () => void;
}

/** One entry per name: "before" + name + "after", with its id prefix, keywords and action. */
export interface Template {
  idPrefix: string;
  before: string;
  after: string;
  keywords: string;
  act: (name: string) => void;
}

/** For each name, one entry per template, in template order. */
export interface NamedSource {
  kind: 'named';
  group: string;
  icon: string;
  names: string[];
  templates: Template[];
}

export interface FixedSource {
  kind: 'fixed';
  entries: Entry[];
}

export type Source = NamedSource | FixedSource;

const countOf = (s: Source) => (s.kind === 'fixed' ? s.entries.length : s.names.length * s.templates.length);

export function namedEntry(src: NamedSource, name: string, t: Template): Entry {
  return {
    id: t.idPrefix + name,
    group: src.group,
    icon: src.icon,
    label: t.before + name + t.after,
    hint: undefined,
    keywords: t.keywords,
    run: () => t.act(name),
  };
}

/** Whether every word occurs in one of the texts (lower-cased). */
function allIn(words: string[], texts: string[]): boolean {
  return words.every((w) => texts.some((t) => t.includes(w)));
}

export class PaletteList {
  readonly count: number;
  private readonly starts: number[] = [];
  private lowerFixed = new Map<FixedSource, string[][]>();
  private lowerNames = new Map<string[], string[]>();

  constructor(readonly sources: Source[]) {
    let n = 0;
    for (const s of sources) {
      this.starts.push(n);
      n += countOf(s);
    }
    this.count = n;
  }

  private sourceAt(i: number): number {
    let lo = 0;
    let hi = this.sources.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.starts[mid] <= i) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  entry(i: number): Entry {
    const k = this.sourceAt(i);
    const s = this.sources[k];
    const j = i - this.starts[k];
    if (s.kind === 'fixed') return s.entries[j];
    const t = s.templates.length;
    return namedEntry(s, s.names[Math.floor(j / t)], s.templates[j % t]);
  }

  /** The group of entry i, without making the entry. */
  group(i: number): string {
    const k = this.sourceAt(i);
    const s = this.sources[k];
    return s.kind === 'fixed' ? s.entries[i - this.starts[k]].group : s.group;
  }

  all(): Entry[] {
    return Array.from({ length: this.count }, (_, i) => this.entry(i));
  }

  /** Lower-cases what searching needs; done once, on the first search or ahead of it. */
  prepare(): void {
    for (const s of this.sources) {
      if (s.kind === 'fixed') {
        if (!this.lowerFixed.has(s))
          this.lowerFixed.set(
            s,
            s.entries.map((e) => [e.label.toLowerCase(), `${e.group} ${e.keywords}`.toLowerCase()]),
          );
      } else if (!this.lowerNames.has(s.names)) {
        this.lowerNames.set(s.names, s.names.map((n) => n.toLowerCase()));
      }
    }
  }

  /**
   * The positions of the entries every word occurs in (in the label, or in
   * the group and keywords). A word never spans two of these, as they are
   * joined by spaces; within a label it may span the name and a template
   * text that does not meet it with a space. `among`, when given, holds the
   * matches of a query this one extends: only those are looked at.
   */
  match(words: string[], among?: Int32Array): Int32Array {
    this.prepare();
    const out = new Int32Array(among ? among.length : this.count);
    let k = 0;
    const plans: ((name: string) => boolean)[][] = [];
    const plansOf = (n: number, s: NamedSource) =>
      (plans[n] ??= s.templates.map((t) => wordPlan(words, s.group, t)));
    const at = (n: number, j: number): boolean => {
      const s = this.sources[n];
      if (s.kind === 'fixed') return allIn(words, this.lowerFixed.get(s)![j]);
      const tn = s.templates.length;
      return plansOf(n, s)[j % tn](this.lowerNames.get(s.names)![Math.floor(j / tn)]);
    };
    if (among) {
      // Positions are in list order, so the source only ever moves on.
      let n = 0;
      for (let m = 0; m < among.length; m++) {
        const i = among[m];
        while (n + 1 < this.sources.length && this.starts[n + 1] <= i) n++;
        if (at(n, i - this.starts[n])) out[k++] = i;
      }
      return out.subarray(0, k);
    }
    for (let n = 0; n < this.sources.length; n++) {
      const s = this.sources[n];
      const start = this.starts[n];
      if (s.kind === 'fixed') {
        const low = this.lowerFixed.get(s)!;
        for (let j = 0; j < low.length; j++) if (allIn(words, low[j])) out[k++] = start + j;
        continue;
      }
      const names = this.lowerNames.get(s.names)!;
      const tn = s.templates.length;
      const p = plansOf(n, s);
      for (let j = 0; j < names.length; j++) {
        for (let t = 0; t < tn; t++) if (p[t](names[j])) out[k++] = start + j * tn + t;
      }
    }
    return out.subarray(0, k);
  }
}

/**
 * For one template, which words it settles by itself; the rest must be
 * found in the (lower-cased) name, or across the name and a template text
 * that joins it without a space.
 */
function wordPlan(words: string[], group: string, t: Template): (name: string) => boolean {
  const before = t.before.toLowerCase();
  const after = t.after.toLowerCase();
  const rest = `${group} ${t.keywords}`.toLowerCase();
  const joinBefore = before !== '' && !before.endsWith(' ');
  const joinAfter = after !== '' && !after.startsWith(' ');
  const open = words.filter((w) => !before.includes(w) && !after.includes(w) && !rest.includes(w));
  if (open.length === 0) return () => true;
  if (!joinBefore && !joinAfter) return (name) => open.every((w) => name.includes(w));
  return (name) => {
    const label = (joinBefore ? before : '') + name + (joinAfter ? after : '');
    return open.every((w) => label.includes(w));
  };
}
