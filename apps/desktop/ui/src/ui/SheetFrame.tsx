// The modal frame every sheet, the palette and the confirmation render into.
import { useLayoutEffect, useRef, type KeyboardEvent, type ReactNode } from 'react';
import { firstFocus, restoreFocus, tabbables } from './focus';

export interface SheetFrameProps {
  label: string;
  className?: string;
  /** A press on the scrim. */
  onClose: () => void;
  top?: boolean;
  /** Keys pressed anywhere in the sheet, before the frame's own. */
  onKeys?: (e: KeyboardEvent<HTMLDivElement>) => void;
  children: ReactNode;
}

export function SheetFrame({ label, className = 'sheet', onClose, top, onKeys, children }: SheetFrameProps) {
  const box = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const before = document.activeElement;
    if (box.current) firstFocus(box.current)?.focus();
    return () => restoreFocus(before);
  }, []);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    onKeys?.(e);
    if (e.defaultPrevented) return;
    // Only Tab and Shift+Tab move the focus; Ctrl+Tab (next repository tab) goes on to the window.
    if (e.key !== 'Tab' || e.ctrlKey || e.metaKey || e.altKey || !box.current) return;
    const items = tabbables(box.current);
    if (items.length === 0) {
      e.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    const inside = active instanceof Node && box.current.contains(active);
    if (e.shiftKey && (active === first || !inside)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (active === last || !inside)) {
      e.preventDefault();
      first.focus();
    }
  };

  return (
    <div
      className={top ? 'scrim top' : 'scrim'}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={box}
        className={className}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        onKeyDown={onKeyDown}
      >
        {children}
      </div>
    </div>
  );
}
