// The window grid: title bar, repository tabs, then sidebar, main column and inspector.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { useApp } from '../store';
import { registry } from '../registry';
import { EmptyScreen } from '../open/EmptyScreen';
import { TitleBar } from './TitleBar';
import { RepoTabStrip } from './RepoTabStrip';
import { ViewTabs } from './ViewTabs';
import { PaneResizer } from './PaneResizer';
import { DETAIL, SIDE, defaultWidths, hideInspector, hideSidebar, setInspectorWidth, setSidebarWidth } from './layout';

function useWindowWidth(): number {
  const [w, setW] = useState(() => window.innerWidth);
  useEffect(() => {
    const on = () => setW(window.innerWidth);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return w;
}

/** A workspace accent as a colour: one of the lane variables, or a plain hex colour. */
export function accentColour(accent: string | undefined | null): string | null {
  if (!accent) return null;
  if (/^--lane-[1-8]$/.test(accent)) return `var(${accent})`;
  if (/^var\(--lane-[1-8]\)$/.test(accent)) return accent;
  if (/^#[0-9a-fA-F]{3,8}$/.test(accent)) return accent;
  return null;
}

/**
 * A kept view: drawn from the first time it is shown, then kept while others
 * show. A view never shown costs the window's first draw nothing.
 */
function ShownOnce({ active, draw }: { active: boolean; draw: ((active: boolean) => ReactNode) | undefined }) {
  const [shown, setShown] = useState(active);
  if (active && !shown) setShown(true);
  return shown || active ? (draw?.(active) ?? null) : null;
}

export function Window() {
  const panes = registry().panes;
  const repo = useApp((s) => s.repo);
  const booted = useApp((s) => s.booted);
  const drawn = useApp((s) => s.drawn);
  const tab = useApp((s) => s.tab);
  const gone = useApp((s) => s.gone);
  const layout = useApp((s) => s.layout);
  const hasTabs = useApp((s) => s.repoTabs.length > 0 || (s.repo === null && s.starting !== null));
  const accent = useApp((s) => accentColour(s.workspace?.accent));
  const width = useWindowWidth();
  const side = useRef<HTMLElement>(null);
  const detail = useRef<HTMLElement>(null);

  const defaults = defaultWidths(width);
  const sideShown = !!repo && !layout.sideHidden;
  const detailShown = !!repo && tab === 'history' && !layout.detailHidden;
  const classes = ['window', repo ? '' : 'no-repo', repo && tab !== 'history' ? 'no-detail' : '', hasTabs ? 'has-tabs' : '']
    .filter(Boolean)
    .join(' ');
  const columns = [
    sideShown ? 'var(--side-w, var(--side-default))' : null,
    'minmax(0, 1fr)',
    detailShown ? 'var(--detail-w, var(--detail-default))' : null,
  ].filter(Boolean);
  const style = {
    '--side-default': `${defaults.side}px`,
    '--detail-default': `${defaults.detail}px`,
    ...(layout.sideW !== null ? { '--side-w': `${layout.sideW}px` } : {}),
    ...(layout.detailW !== null ? { '--detail-w': `${layout.detailW}px` } : {}),
    ...(accent ? { '--ws': accent } : {}),
    gridTemplateColumns: columns.join(' '),
    gridTemplateRows: hasTabs ? '46px 34px minmax(0, 1fr)' : '46px minmax(0, 1fr)',
  } as CSSProperties;

  // The start repository's open has not answered yet: its window is drawn once it has.
  if (drawn === 'none') return <div className={classes} style={style} />;
  return (
    <div className={classes} style={style}>
      <TitleBar />
      {hasTabs ? <RepoTabStrip /> : null}
      {repo ? (
        <>
          {sideShown ? (
            <aside ref={side} className="side-col" aria-label="Repository">
              {drawn === 'all' ? panes.sidebar() : null}
              <PaneResizer
                edge="right"
                label="Resize the sidebar"
                min={SIDE.min}
                width={() => side.current?.getBoundingClientRect().width || 256}
                onResize={setSidebarWidth}
                onHide={hideSidebar}
              />
            </aside>
          ) : null}
          <main className="main-col" aria-busy={!booted}>
            {gone !== null ? (
              <div className="pane-note folder-gone" role="status">
                This folder is gone: {gone}.
              </div>
            ) : null}
            {gone !== null ? null : panes.head()}
            {gone !== null ? null : <ViewTabs />}
            {(gone !== null ? [] : (['changes', 'history', 'worktrees'] as const)).map((v) => (
              <section
                key={v}
                id={`view-${v}`}
                role="tabpanel"
                aria-labelledby={`tab-${v}`}
                className="view"
                hidden={tab !== v}
              >
                <ShownOnce active={tab === v} draw={panes.kept[v]} />
              </section>
            ))}
          </main>
          {detailShown ? (
            <aside ref={detail} className="detail-col" aria-label="Inspector">
              <PaneResizer
                edge="left"
                label="Resize the inspector"
                min={DETAIL.min}
                width={() => detail.current?.getBoundingClientRect().width || 420}
                onResize={setInspectorWidth}
                onHide={hideInspector}
              />
              {drawn === 'all' ? panes.inspector() : null}
            </aside>
          ) : null}
        </>
      ) : (
        <main className="main-col" aria-busy={!booted}>
          <EmptyScreen />
        </main>
      )}
    </div>
  );
}
