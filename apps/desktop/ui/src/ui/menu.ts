// Opening and closing the context menu.
import type { MouseEvent } from 'react';
import { set, type MenuItem } from '../store';

// The titles taken from the element a menu was opened on and its ancestors,
// given back when it closes: the web view would otherwise draw that element's
// tooltip over the menu.
let quieted: [Element, string][] = [];

function quietTitles(from: EventTarget | null): void {
  giveTitlesBack();
  for (let el = from instanceof Element ? from : null; el; el = el.parentElement) {
    const title = el.getAttribute('title');
    if (title === null) continue;
    quieted.push([el, title]);
    el.removeAttribute('title');
  }
}

function giveTitlesBack(): void {
  // A title the page set meanwhile is the newer one.
  for (const [el, title] of quieted) if (!el.hasAttribute('title')) el.setAttribute('title', title);
  quieted = [];
}

/** Opens a menu at a point; `from` is what it was opened on (else what lies under the point). */
export function openMenu(x: number, y: number, items: MenuItem[], label: string, from?: EventTarget | null): void {
  quietTitles(from !== undefined ? from : typeof document.elementFromPoint === 'function' ? document.elementFromPoint(x, y) : null);
  set({ menu: { x, y, items, label } });
}

export function closeMenu(): void {
  giveTitlesBack();
  set({ menu: null });
}

/** A right-click: the menu opens at the pointer instead of the browser's own. */
export function contextMenuAt(e: MouseEvent, items: MenuItem[], label: string): void {
  e.preventDefault();
  openMenu(e.clientX, e.clientY, items, label, e.target);
}

/**
 * A menu button: under the button when the event has no pointer position
 * (the keyboard) or when asked, else at the pointer.
 */
export function menuAnchor(e: MouseEvent, items: MenuItem[], label: string, underButton = false): void {
  e.preventDefault();
  if (underButton || (e.clientX === 0 && e.clientY === 0)) {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    openMenu(r.left, r.bottom + 4, items, label, e.target);
  } else {
    openMenu(e.clientX, e.clientY, items, label, e.target);
  }
}
