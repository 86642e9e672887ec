// A name cut in the middle to the room its place gives it.
import { useLayoutEffect, useRef, useState } from 'react';
import { fitMiddle, type CutOptions } from './middle';
import { Visible } from './Visible';
import { visibleText } from './visible';

let measureBox: CanvasRenderingContext2D | null | undefined;

/** The width of `text` in `font`, or null where nothing can be measured. */
function textWidth(text: string, font: string): number | null {
  if (measureBox === undefined) measureBox = document.createElement('canvas').getContext('2d');
  if (!measureBox) return null;
  measureBox.font = font;
  return measureBox.measureText(text).width;
}

export interface MiddleTextProps extends CutOptions {
  text: string;
  className?: string;
  title?: string;
}

/**
 * The element is as wide as the whole text would make it (its hidden
 * `data-full` sizes it), so the room is that of the place, not of the cut
 * text; the text shown is the longest middle cut that fits that room.
 * Characters that would hide show as escapes, measured as drawn; the cut
 * never splits one.
 */
export function MiddleText({ text, className, title, siblings, path }: MiddleTextProps) {
  const box = useRef<HTMLSpanElement>(null);
  const [room, setRoom] = useState(0);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver !== 'function') return;
    // The room in fractions of a pixel: an element sized by its whole text
    // is exactly as wide as that text, which whole pixels would round away.
    const ro = new ResizeObserver((entries) => setRoom(entries[0]?.contentRect.width ?? el.getBoundingClientRect().width));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  // Widths change once the page's fonts have loaded.
  const [fonts, setFonts] = useState(0);
  useLayoutEffect(() => {
    const set = typeof document !== 'undefined' ? document.fonts : undefined;
    if (!set || typeof set.addEventListener !== 'function') return;
    const again = () => setFonts((n) => n + 1);
    set.addEventListener('loadingdone', again);
    // Fonts already loaded cost no second measure.
    if (set.status === 'loading') void set.ready.then(again);
    return () => set.removeEventListener('loadingdone', again);
  }, []);
  const key = siblings?.join('\u0000');
  const [shown, setShown] = useState(text);
  useLayoutEffect(() => {
    const el = box.current?.firstElementChild;
    if (!el || room <= 0) return setShown(text);
    const cs = getComputedStyle(el);
    const font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    // The canvas and the layout may differ by a fraction of a pixel.
    const fits = (s: string) => {
      const w = textWidth(visibleText(s), font);
      return w === null || w <= room + 0.5;
    };
    setShown(fitMiddle(text, fits, { siblings, path }));
    // The siblings by content, not by the array that carries them.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [text, room, key, path, fonts]);
  return (
    <span ref={box} className={className} data-full={visibleText(text)} title={title}>
      <span className="mid-t">
        <Visible text={shown} />
      </span>
    </span>
  );
}
