// The context menu drawn while the page state holds one.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useApp, type MenuItem, type MenuState } from '../store';
import { closeMenu } from './menu';
import { restoreFocus } from './focus';
import { Icon } from './Icon';
import { Visible } from './Visible';
import { keyHint } from '../platform';

type Action = Extract<MenuItem, { label: string; run: () => void }>;

const isAction = (item: MenuItem): item is Action => 'run' in item;
const enabled = (item: MenuItem) => isAction(item) && !item.disabled;

export function ContextMenu() {
  const menu = useApp((s) => s.menu);
  if (!menu) return null;
  // A menu with another position or label replaces the previous one.
  return <MenuBox key={`${menu.x},${menu.y},${menu.label}`} menu={menu} />;
}

/** Where the menu goes: inside the window with a 6 px margin, upwards near the bottom. */
export function placeMenu(
  x: number,
  y: number,
  w: number,
  h: number,
  winW: number,
  winH: number,
): { left: number; top: number } {
  const left = Math.max(6, Math.min(x, winW - w - 6));
  const top = Math.max(6, y + h > winH - 6 ? y - h : y);
  return { left, top };
}

function MenuBox({ menu }: { menu: MenuState }) {
  const box = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const [on, setOn] = useState(() => menu.items.findIndex(enabled));

  useLayoutEffect(() => {
    const before = document.activeElement;
    const el = box.current;
    if (el) {
      const r = el.getBoundingClientRect();
      setPos(placeMenu(menu.x, menu.y, r.width, r.height, window.innerWidth, window.innerHeight));
      el.focus({ preventScroll: true });
    }
    return () => restoreFocus(before);
  }, [menu.x, menu.y]);

  useEffect(() => {
    const onPress = (e: Event) => {
      if (box.current && e.target instanceof Node && box.current.contains(e.target)) return;
      closeMenu();
    };
    window.addEventListener('mousedown', onPress, true);
    window.addEventListener('blur', closeMenu);
    window.addEventListener('resize', closeMenu);
    return () => {
      window.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('blur', closeMenu);
      window.removeEventListener('resize', closeMenu);
    };
  }, []);

  const run = (item: MenuItem) => {
    if (!enabled(item)) return;
    closeMenu();
    (item as Action).run();
  };

  const step = (dir: 1 | -1) => {
    const n = menu.items.length;
    for (let k = 1; k <= n; k++) {
      const start = on >= 0 ? on : dir > 0 ? -1 : n;
      const i = (((start + dir * k) % n) + n) % n;
      if (enabled(menu.items[i])) return setOn(i);
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') step(e.key === 'ArrowDown' ? 1 : -1);
    else if (e.key === 'Enter' || e.key === ' ') {
      if (on >= 0) run(menu.items[on]);
    } else if (e.key === 'Escape' || e.key === 'Tab') closeMenu();
    else return;
    e.preventDefault();
    e.stopPropagation();
  };

  return (
    <div
      ref={box}
      className="menu"
      role="menu"
      aria-label={menu.label}
      tabIndex={-1}
      onKeyDown={onKeyDown}
      style={
        pos
          ? { left: pos.left, top: pos.top }
          : { left: menu.x, top: menu.y, visibility: 'hidden' }
      }
    >
      {menu.items.map((item, i) => {
        if ('kind' in item && item.kind === 'sep') return <div key={i} className="menu-sep" role="separator" />;
        if ('kind' in item && item.kind === 'label')
          return (
            <div key={i} className="menu-l" role="presentation">
              <Visible text={item.label} />
            </div>
          );
        const a = item as Action;
        const radio = a.checked !== undefined;
        return (
          <div
            key={i}
            role={radio ? 'menuitemradio' : 'menuitem'}
            aria-checked={radio ? a.checked : undefined}
            aria-disabled={a.disabled || undefined}
            className={['menu-i', i === on ? 'on' : '', a.danger ? 'danger' : ''].filter(Boolean).join(' ')}
            onMouseDown={(e) => e.preventDefault()}
            onMouseEnter={() => {
              if (!a.disabled) setOn(i);
            }}
            onClick={() => run(a)}
          >
            <span className="menu-check">{a.checked ? <Icon name="check" /> : null}</span>
            <span className="grow">
              <Visible text={a.label} />
            </span>
            {a.reason ? <span className="hint menu-reason">{a.reason}</span> : null}
            {a.hint ? <span className="hint">{keyHint(a.hint)}</span> : null}
          </div>
        );
      })}
    </div>
  );
}
