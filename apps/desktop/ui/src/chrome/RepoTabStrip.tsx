// The strip of this window's repositories under the title bar.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject, type WheelEvent } from 'react';
import { useApp, useBusy } from '../store';
import { openPalette } from '../page/overlays';
import { openRepository } from '../page/repository';
import { displayPath } from '../format';
import { keyHint } from '../platform';
import { Icon } from '../ui/Icon';
import { closeTab, moveTab, tabLabels, type TabLabel } from './repoTabs';

export function RepoTabStrip() {
  const stored = useApp((s) => s.repoTabs);
  // The start repository is drawn opening until a repository is shown.
  const starting = useApp((s) => (s.repo === null ? s.starting : null));
  const tabs = useMemo(() => (starting !== null && !stored.includes(starting) ? [...stored, starting] : stored), [stored, starting]);
  const open = useApp((s) => s.repo?.path ?? s.starting);
  const opening = useBusy('open');
  const [dragging, setDragging] = useState<string | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const overflow = useOverflow(list, tabs.length);

  // The selected tab is always in view: brought there when it changes or the strip is resized.
  useLayoutEffect(() => {
    const strip = list.current;
    const el = strip?.querySelector<HTMLElement>('.rt.on');
    if (!strip || !el) return;
    // Only the strip scrolls, never the page around it.
    const a = el.getBoundingClientRect();
    const b = strip.getBoundingClientRect();
    if (a.left < b.left) strip.scrollLeft -= b.left - a.left;
    else if (a.right > b.right) strip.scrollLeft += a.right - b.right;
  }, [open, tabs, overflow.width]);

  if (tabs.length === 0) return null;
  const labels = tabLabels(tabs);

  return (
    <nav className="repo-tabs" aria-label="Open repositories">
      {overflow.more ? (
        <ScrollButton side="left" disabled={!overflow.left} onClick={() => scrollTabs(list.current, -1)} />
      ) : null}
      <div className="rt-list" role="tablist" ref={list} onWheel={(e) => wheelTabs(e, list.current)}>
        {tabs.map((path, i) => {
          const label = labels[i];
          const on = path === open;
          const classes = ['rt', on ? 'on' : '', dragging === path ? 'dragging' : ''].filter(Boolean).join(' ');
          return (
            <div
              key={path}
              className={classes}
              draggable
              onDragStart={(e) => {
                e.dataTransfer.effectAllowed = 'move';
                e.dataTransfer.setData('text/plain', path);
                setDragging(path);
              }}
              onDragEnd={() => setDragging(null)}
              onDragOver={(e) => {
                if (dragging !== null) e.preventDefault();
              }}
              onDrop={(e) => {
                e.preventDefault();
                if (dragging !== null) moveTab(dragging, i);
                setDragging(null);
              }}
              onAuxClick={(e) => {
                if (e.button === 1) {
                  e.preventDefault();
                  void closeTab(path);
                }
              }}
            >
              <button
                type="button"
                className="rt-open"
                role="tab"
                aria-selected={on}
                title={displayPath(path)}
                onClick={() => {
                  if (!on) void openRepository(path);
                }}
              >
                <Icon name="repo" />
                <TabName label={label} />
                {on && opening ? <span className="rt-busy" aria-label="Opening" /> : null}
              </button>
              <button
                type="button"
                className="rt-close icon-btn sm"
                aria-label={`Close ${label.text}`}
                title={keyHint('Close tab (⌘W)')}
                onClick={() => void closeTab(path)}
              >
                <Icon name="close" />
              </button>
            </div>
          );
        })}
      </div>
      {overflow.more ? (
        <ScrollButton side="right" disabled={!overflow.right} onClick={() => scrollTabs(list.current, 1)} />
      ) : null}
      <button
        type="button"
        className="rt-add icon-btn sm"
        aria-label="Open another repository"
        title={keyHint('Switch or open a repository (⌘P)')}
        onClick={() => openPalette('repos')}
      >
        <Icon name="plus" />
      </button>
    </nav>
  );
}

/**
 * A tab's label: the name (and host) are never cut; a long run of parent
 * folders in front is, at its end.
 */
function TabName({ label }: { label: TabLabel }) {
  const { parent, name, host } = label;
  const joint = parent === '' || parent.endsWith('/') ? '' : '/';
  return (
    <span className="rt-name">
      {parent ? <span className="rt-parent">{parent}</span> : null}
      <span className="rt-base">{`${joint}${name}${host === null ? '' : ` on ${host}`}`}</span>
    </span>
  );
}

/** Whether the tabs overflow the strip, and which ends have tabs out of view. */
function useOverflow(ref: RefObject<HTMLDivElement | null>, count: number) {
  const [state, setState] = useState({ more: false, left: false, right: false, width: 0 });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      const more = el.scrollWidth > el.clientWidth + 1;
      const left = el.scrollLeft > 1;
      const right = el.scrollLeft + el.clientWidth < el.scrollWidth - 1;
      const width = el.clientWidth;
      setState((s) => (s.more === more && s.left === left && s.right === right && s.width === width ? s : { more, left, right, width }));
    };
    measure();
    el.addEventListener('scroll', measure, { passive: true });
    const seen = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    seen?.observe(el);
    return () => {
      el.removeEventListener('scroll', measure);
      seen?.disconnect();
    };
  }, [ref, count]);
  return state;
}

/** The wheel, either way, moves the strip sideways. */
function wheelTabs(e: WheelEvent<HTMLDivElement>, el: HTMLDivElement | null): void {
  if (!el || el.scrollWidth <= el.clientWidth) return;
  const delta = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
  if (delta === 0) return;
  // Lines and pages of wheel movement as pixels.
  const unit = e.deltaMode === 1 ? 40 : e.deltaMode === 2 ? el.clientWidth : 1;
  el.scrollLeft += delta * unit;
}

/** A scroll button moves the strip by most of its width. */
/** The arrow at one end of an overflowing strip. */
function ScrollButton({ side, disabled, onClick }: { side: 'left' | 'right'; disabled: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      className="rt-scroll icon-btn sm"
      aria-label={`Scroll tabs ${side}`}
      title={`Scroll tabs ${side}`}
      disabled={disabled}
      onClick={onClick}
    >
      <Icon name={side} />
    </button>
  );
}

function scrollTabs(el: HTMLDivElement | null, dir: 1 | -1): void {
  if (el) el.scrollBy({ left: dir * Math.max(96, el.clientWidth * 0.8), behavior: 'auto' });
}
