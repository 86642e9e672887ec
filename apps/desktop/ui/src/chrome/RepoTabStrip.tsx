// The strip of this window's repositories under the title bar.
import { useState } from 'react';
import { useApp } from '../store';
import { openPalette } from '../page/overlays';
import { openRepository } from '../page/repository';
import { displayPath } from '../format';
import { keyHint } from '../platform';
import { Icon } from '../ui/Icon';
import { closeTab, moveTab, tabLabel } from './repoTabs';

export function RepoTabStrip() {
  const tabs = useApp((s) => s.repoTabs);
  const open = useApp((s) => s.repo?.path ?? null);
  const opening = useApp((s) => !!s.busy.open);
  const [dragging, setDragging] = useState<string | null>(null);
  if (tabs.length === 0) return null;

  return (
    <nav className="repo-tabs" aria-label="Open repositories">
      <div className="rt-list" role="tablist">
        {tabs.map((path, i) => {
          const label = tabLabel(path, tabs);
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
                <span className="rt-name">{label}</span>
                {on && opening ? <span className="rt-busy" aria-label="Opening" /> : null}
              </button>
              <button
                type="button"
                className="rt-close icon-btn sm"
                aria-label={`Close ${label}`}
                title={keyHint('Close tab (⌘W)')}
                onClick={() => void closeTab(path)}
              >
                <Icon name="close" />
              </button>
            </div>
          );
        })}
      </div>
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
