// The handle on a side pane's inner edge: drag to resize, far enough to hide, double-click to reset.
import { useRef, type PointerEvent } from 'react';

export interface PaneResizerProps {
  edge: 'right' | 'left';
  label: string;
  min: number;
  width: () => number;
  onResize: (px: number | null) => void;
  onHide: () => void;
}

export function PaneResizer({ edge, label, min, width, onResize, onHide }: PaneResizerProps) {
  const drag = useRef<{ id: number; x: number; w: number; now: number } | null>(null);

  const end = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || d.id !== e.pointerId) return;
    drag.current = null;
    document.body.classList.remove('resizing');
    e.currentTarget.classList.remove('on');
    if (d.now < min - 80) onHide();
  };

  return (
    <div
      className={`resizer ${edge}`}
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      title="Drag to resize. Double-click to reset."
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        e.currentTarget.setPointerCapture?.(e.pointerId);
        const w = width();
        drag.current = { id: e.pointerId, x: e.clientX, w, now: w };
        document.body.classList.add('resizing');
        e.currentTarget.classList.add('on');
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (!d || d.id !== e.pointerId) return;
        const dx = e.clientX - d.x;
        d.now = edge === 'right' ? d.w + dx : d.w - dx;
        onResize(Math.max(min, d.now));
      }}
      onPointerUp={end}
      onPointerCancel={end}
      onDoubleClick={() => onResize(null)}
    />
  );
}
