// Focus helpers shared by sheets, menus and lists.
import { useLayoutEffect, useRef, type RefObject } from 'react';

const TABBABLE =
  'input:not([disabled]), textarea:not([disabled]), select:not([disabled]), button:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** Elements Tab reaches inside a box, in document order. */
export function tabbables(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(TABBABLE)].filter((el) => el.tabIndex >= 0);
}

export function firstFocus(box: HTMLElement): HTMLElement | null {
  return (
    box.querySelector<HTMLElement>('[data-autofocus]') ??
    box.querySelector<HTMLElement>('input, textarea, button, [tabindex="0"]')
  );
}

/** Gives focus back to an element that had it, when it is still in the document. */
export function restoreFocus(el: Element | null): void {
  if (el instanceof HTMLElement && el.isConnected) el.focus({ preventScroll: true });
}

/**
 * For a list whose Add button makes a row: call the returned function from
 * Add, and once the list has more rows the focus is in the last row's text
 * field (else its first field), so that typing goes into the new row and a
 * space doesn't press Add again.
 */
export function useFocusAddedRow(box: RefObject<HTMLElement | null>, rows: number, rowSelector: string): () => void {
  const wanted = useRef<number | null>(null);
  useLayoutEffect(() => {
    const from = wanted.current;
    if (from === null || rows <= from) return;
    wanted.current = null;
    const all = box.current?.querySelectorAll(rowSelector);
    const row = all?.[all.length - 1];
    const field =
      row?.querySelector<HTMLElement>('input:not([type="checkbox"]):not([type="radio"]), textarea') ??
      row?.querySelector<HTMLElement>('select, button');
    field?.focus();
  }, [box, rows, rowSelector]);
  return () => {
    wanted.current = rows;
  };
}
