// The page's module graph, read from its sources: the command client and the
// records sit below every feature, so no feature's import leads back to them;
// the modules point one way (no circle), the folders stand in layers (the
// page's flow below the features, which give it what it needs from them), the
// shared widgets take the page's flow from their callers, and features share
// through their own modules.
import { describe, expect, it } from 'vitest';

const sources = import.meta.glob(['./**/*.ts', './**/*.tsx', '!./**/*.test.*', '!./test/**', '!./mock/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

/** The browser preview's simulated shell, which the bridge loads outside the desktop app. */
const preview = import.meta.glob(['./mock/**/*.ts', '!./**/*.test.*'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

/** The one circle allowed: the bridge loads the preview, which implements the bridge's types. */
const PREVIEW_CIRCLE = ['./bridge/bridge.ts', './mock/mock.ts'];

function resolve(from: string, spec: string, known: Record<string, string> = sources): string | null {
  if (!spec.startsWith('.')) return null;
  const parts = from.split('/').slice(0, -1);
  for (const p of spec.split('/')) {
    if (p === '..') parts.pop();
    else if (p !== '.') parts.push(p);
  }
  const base = parts.join('/');
  for (const c of [`${base}.ts`, `${base}.tsx`, `${base}/index.ts`]) if (c in known) return c;
  return null;
}

/**
 * Each module's imports of page modules, type-only ones and re-exports
 * included; with `all`, also the preview's modules and imports at run time.
 */
function graph(all = false): Map<string, string[]> {
  const known = all ? { ...sources, ...preview } : sources;
  const g = new Map<string, string[]>();
  for (const [name, text] of Object.entries(known)) {
    const deps: string[] = [];
    const specs = [...text.matchAll(/^(?:import|export)\b[^'";]*?\bfrom\s+'([^']+)'/gms)];
    if (all) specs.push(...text.matchAll(/\bimport\(\s*'([^']+)'\s*\)/g));
    for (const [, spec] of specs) {
      const to = resolve(name, spec, known);
      if (to) deps.push(to);
    }
    g.set(name, deps);
  }
  return g;
}

/** The graph's circles: each set of modules that import each other, sorted. */
function circles(g: Map<string, string[]>): string[][] {
  const order = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const found: string[][] = [];
  const visit = (m: string) => {
    order.set(m, order.size);
    low.set(m, order.get(m)!);
    stack.push(m);
    onStack.add(m);
    for (const to of g.get(m) ?? []) {
      if (!order.has(to)) {
        visit(to);
        low.set(m, Math.min(low.get(m)!, low.get(to)!));
      } else if (onStack.has(to)) {
        low.set(m, Math.min(low.get(m)!, order.get(to)!));
      }
    }
    if (low.get(m) !== order.get(m)) return;
    const group: string[] = [];
    let top: string;
    do {
      top = stack.pop()!;
      onStack.delete(top);
      group.push(top);
    } while (top !== m);
    if (group.length > 1 || (g.get(m) ?? []).includes(m)) found.push(group.sort());
  };
  for (const m of g.keys()) if (!order.has(m)) visit(m);
  return found;
}

/** The modules reachable from a start, by import. */
function reach(g: Map<string, string[]>, start: string): Set<string> {
  const seen = new Set<string>();
  const todo = [...(g.get(start) ?? [])];
  while (todo.length) {
    const m = todo.pop()!;
    if (seen.has(m)) continue;
    seen.add(m);
    todo.push(...(g.get(m) ?? []));
  }
  return seen;
}

/**
 * Where each module stands, lowest first: a module imports only from its own
 * layer or one below. A place is a folder (`page/`), a file of the root
 * (`./App.tsx`), or the root's other files (`./`).
 */
const LAYERS: string[][] = [
  // The bridge to the backend.
  ['bridge/'],
  // The records, the command client, the store and the window's state.
  ['./'],
  // Shared widgets and the drawing of diffs and paths.
  ['ui/', 'diff/'],
  // The page's flow: start-up, opening, refreshing, what lies over the views.
  ['page/'],
  // The features.
  ['changes/', 'chrome/', 'history/', 'open/', 'ops/', 'refs/', 'settings/', 'sidebar/', 'toolbar/', 'workspaces/', 'worktrees/', './AppearanceSheet.tsx'],
  // What reaches every feature: the menus, the keys and the palette.
  ['commands/', 'palette/'],
  // The window put together.
  ['./App.tsx', './wiring.tsx', './main.tsx'],
];

/** The layer a module stands in (-1: a place no layer names). */
function layerOf(module: string): number {
  const slash = module.indexOf('/', 2);
  const place = slash < 0 ? module : `${module.slice(2, slash)}/`;
  const named = LAYERS.findIndex((l) => l.includes(place));
  return named >= 0 || slash >= 0 ? named : LAYERS.findIndex((l) => l.includes('./'));
}

describe('module graph', () => {
  it('reads the sources it checks', () => {
    expect(graph().get('./api.ts')).toContain('./types.ts');
    expect(graph(true).get('./bridge/bridge.ts')).toContain('./mock/mock.ts');
  });

  it('has no import circle but the browser preview’s', () => {
    const same = (c: string[]) => c.join() === PREVIEW_CIRCLE.join();
    expect(circles(graph(true)).filter((c) => !same(c))).toEqual([]);
  });

  it('places every module in a layer, and no import runs up from one', () => {
    const g = graph();
    expect([...g.keys()].filter((m) => layerOf(m) < 0)).toEqual([]);
    const upward = [...g].flatMap(([m, deps]) => deps.filter((d) => layerOf(d) > layerOf(m)).map((d) => `${m} -> ${d}`));
    expect(upward).toEqual([]);
  });

  // A shared widget takes the page's flow from its caller; features share
  // through their own modules or the records.
  it.each([
    ['./ui/', './page/'],
    ['./workspaces/', './sidebar/'],
    ['./ops/', './changes/'],
  ])('nothing under %s leads to %s', (from, to) => {
    const g = graph();
    const reaches = [...g.keys()]
      .filter((m) => m.startsWith(from))
      .flatMap((m) => [...reach(g, m)].filter((d) => d.startsWith(to)).map((d) => `${m} -> ${d}`));
    expect(reaches).toEqual([]);
  });

  it.each(['./api.ts', './types.ts'])('%s imports nothing that leads back to it', (start) => {
    const g = graph();
    const below = reach(g, start);
    expect(below.has(start)).toBe(false);
    // And it names no feature module at all.
    expect([...below].filter((m) => m !== './types.ts' && !m.startsWith('./bridge/'))).toEqual([]);
  });
});
