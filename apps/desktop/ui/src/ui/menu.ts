// Opening and closing the context menu.
import type { MouseEvent } from 'react';
import { set, type MenuItem } from '../store';

export function openMenu(x: number, y: number, items: MenuItem[], label: string): void {
  set({ menu: { x, y, items, label } });
}

export function closeMenu(): void {
  set({ menu: null });
}

/** A right-click: the menu opens at the pointer instead of the browser's own. */
export function contextMenuAt(e: MouseEvent, items: MenuItem[], label: string): void {
  e.preventDefault();
  openMenu(e.clientX, e.clientY, items, label);
}

/**
 * A menu button: under the button when the event has no pointer position
 * (the keyboard) or when asked, else at the pointer.
 */
export function menuAnchor(e: MouseEvent, items: MenuItem[], label: string, underButton = false): void {
  e.preventDefault();
  if (underButton || (e.clientX === 0 && e.clientY === 0)) {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    openMenu(r.left, r.bottom + 4, items, label);
  } else {
    openMenu(e.clientX, e.clientY, items, label);
  }
}
