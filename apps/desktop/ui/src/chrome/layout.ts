// Pane widths and hidden states, stored whole for every window.
import { getState, set, type Layout } from '../store';
import { readKey, writeKey } from '../storage';

const KEY = 'corvalent-layout';
export const SIDE = { min: 180, max: 480 };
export const DETAIL = { min: 300, max: 760 };

export function defaultWidths(windowWidth: number): { side: number; detail: number } {
  if (windowWidth > 1240) return { side: 256, detail: 420 };
  if (windowWidth > 1120) return { side: 224, detail: 340 };
  return { side: 208, detail: 300 };
}

function update(patch: Partial<Layout>): void {
  const layout = { ...getState().layout, ...patch };
  set({ layout });
  writeKey(KEY, JSON.stringify(layout));
}

const clamp = (px: number, { min, max }: { min: number; max: number }) =>
  Math.min(max, Math.max(min, Math.round(px)));

export const setSidebarWidth = (px: number | null) =>
  update({ sideW: px === null ? null : clamp(px, SIDE) });
export const setInspectorWidth = (px: number | null) =>
  update({ detailW: px === null ? null : clamp(px, DETAIL) });
export const toggleSidebar = () => update({ sideHidden: !getState().layout.sideHidden });
export const toggleInspector = () => update({ detailHidden: !getState().layout.detailHidden });
export const hideSidebar = () => update({ sideHidden: true });
export const hideInspector = () => update({ detailHidden: true });

export function loadLayout(): void {
  const text = readKey(KEY);
  if (text === null) return;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return;
  const v = value as Record<string, unknown>;
  const width = (x: unknown) => (x === null || typeof x === 'number' ? x : undefined);
  const flag = (x: unknown) => (typeof x === 'boolean' ? x : undefined);
  const patch: Partial<Layout> = {};
  if (width(v.sideW) !== undefined) patch.sideW = width(v.sideW) as number | null;
  if (width(v.detailW) !== undefined) patch.detailW = width(v.detailW) as number | null;
  if (flag(v.sideHidden) !== undefined) patch.sideHidden = v.sideHidden as boolean;
  if (flag(v.detailHidden) !== undefined) patch.detailHidden = v.detailHidden as boolean;
  set({ layout: { ...getState().layout, ...patch } });
}
