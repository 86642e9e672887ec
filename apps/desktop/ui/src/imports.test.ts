// The page's module graph, read from its sources: the command client and the
// records sit below every feature, so no feature's import leads back to them.
import { describe, expect, it } from 'vitest';

const sources = import.meta.glob(['./**/*.ts', './**/*.tsx', '!./**/*.test.*', '!./test/**', '!./mock/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

function resolve(from: string, spec: string): string | null {
  if (!spec.startsWith('.')) return null;
  const parts = from.split('/').slice(0, -1);
  for (const p of spec.split('/')) {
    if (p === '..') parts.pop();
    else if (p !== '.') parts.push(p);
  }
  const base = parts.join('/');
  for (const c of [`${base}.ts`, `${base}.tsx`, `${base}/index.ts`]) if (c in sources) return c;
  return null;
}

/** Each module's imports of page modules, type-only ones and re-exports included. */
function graph(): Map<string, string[]> {
  const g = new Map<string, string[]>();
  for (const [name, text] of Object.entries(sources)) {
    const deps: string[] = [];
    for (const [, spec] of text.matchAll(/^(?:import|export)\b[^'";]*?\bfrom\s+'([^']+)'/gms)) {
      const to = resolve(name, spec);
      if (to) deps.push(to);
    }
    g.set(name, deps);
  }
  return g;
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

describe('module graph', () => {
  it('reads the sources it checks', () => {
    expect(graph().get('./api.ts')).toContain('./types.ts');
  });

  it.each(['./api.ts', './types.ts'])('%s imports nothing that leads back to it', (start) => {
    const g = graph();
    const below = reach(g, start);
    expect(below.has(start)).toBe(false);
    // And it names no feature module at all.
    expect([...below].filter((m) => m !== './types.ts' && !m.startsWith('./shell/'))).toEqual([]);
  });
});
