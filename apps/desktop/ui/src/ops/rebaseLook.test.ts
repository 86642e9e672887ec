// The interactive rebase sheet's width and its joined rows, read from the style sheets the page ships.
import { describe, expect, it } from 'vitest';
// @ts-expect-error: the page has no Node types; the test runner runs on Node.
import { readFileSync } from 'node:fs';

const read = (name: string): string => readFileSync(new URL(name, import.meta.url).pathname, 'utf8');
const page = read('../styles.css');
const ops = read('./ops.css');

/** The declarations of the rule whose selector list is exactly `selector`. */
function rule(css: string, selector: string): Record<string, string> {
  const plain = css.replace(/\/\*[\s\S]*?\*\//g, '');
  for (const m of plain.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    if (m[1].trim() !== selector) continue;
    return Object.fromEntries(
      m[2]
        .split(';')
        .map((d) => d.split(':'))
        .filter((d) => d.length >= 2)
        .map(([k, ...v]) => [k.trim(), v.join(':').trim()]),
    );
  }
  return {};
}

describe('the interactive rebase sheet', () => {
  it('is at most 760 px wide, or 94% of the window', () => {
    expect(rule(page, '.sheet.wide').width).toBe('min(760px, 94vw)');
  });

  it('draws joined rows dashed and indented, with a connector to the row above', () => {
    expect(rule(ops, '.todo-i.joined')).toMatchObject({ 'border-style': 'dashed', 'margin-left': '28px', position: 'relative' });
    const connector = rule(ops, '.todo-i.joined::before');
    expect(connector).toMatchObject({ content: "''", position: 'absolute' });
    // It starts inside the row above (negative top) and reaches this row's left edge from the indent.
    expect(parseFloat(connector.top)).toBeLessThan(0);
    expect(parseFloat(connector.left) + parseFloat(connector.width)).toBeGreaterThanOrEqual(-1);
    expect(parseFloat(connector.left)).toBeGreaterThan(-28);
    expect(connector['border-left']).toMatch(/dashed/);
  });
});
