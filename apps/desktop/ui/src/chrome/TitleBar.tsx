// The title bar under the window manager's frame: pane toggles, workspace, update pill, appearance, settings.
import type { MouseEvent } from 'react';
import { getState, useApp, type MenuItem } from '../store';
import { openPalette, openSheet } from '../page/overlays';
import { startDragging, toggleMaximize } from '../bridge/bridge';
import { keyHint } from '../platform';
import { Icon } from '../ui/Icon';
import { toggleInspector, toggleSidebar } from './layout';
import { menuAnchor } from '../ui/menu';
import { switchWorkspace } from '../workspaces/workspaces';

/** The switcher's menu: every workspace, this window's checked, then the sheet. */
export function workspaceMenuItems(): MenuItem[] {
  const { workspaces, workspace } = getState();
  return [
    { kind: 'label', label: 'Workspaces' },
    ...workspaces.map((w) => ({
      label: w.name,
      checked: w.id === workspace?.id,
      run: () => void switchWorkspace(w.id),
    })),
    { kind: 'sep' },
    { label: 'Manage workspaces…', run: () => openSheet('workspaces') },
  ];
}

/** A pane's show/hide button, pressed while the pane shows. */
function PaneToggle(props: { pane: string; shown: boolean; keys: string; icon: string; onClick: () => void }) {
  const words = `${props.shown ? 'Hide' : 'Show'} the ${props.pane}`;
  return (
    <button
      type="button"
      className={props.shown ? 'icon-btn on' : 'icon-btn'}
      aria-pressed={props.shown}
      aria-label={words}
      title={keyHint(`${words} (${props.keys})`)}
      onClick={props.onClick}
    >
      <Icon name={props.icon} />
    </button>
  );
}

/** A press on the bar itself (not on a control) moves the window; a double press maximises it. */
function onBarPress(e: MouseEvent<HTMLElement>) {
  if (e.button !== 0) return;
  const target = e.target as HTMLElement;
  if (target.closest('button, input, a, [role="button"]')) return;
  e.preventDefault();
  if (e.detail >= 2) void toggleMaximize().catch(() => {});
  else void startDragging().catch(() => {});
}

export function TitleBar() {
  const repo = useApp((s) => s.repo);
  const tab = useApp((s) => s.tab);
  const layout = useApp((s) => s.layout);
  const workspace = useApp((s) => s.workspace);
  const update = useApp((s) => s.update);
  const sideShown = !!repo && !layout.sideHidden;
  const detailShown = !!repo && tab === 'history' && !layout.detailHidden;

  return (
    <header className="titlebar" onMouseDown={onBarPress}>
      {repo ? (
        <PaneToggle pane="sidebar" shown={sideShown} keys="⌥⌘S" icon="side-left" onClick={toggleSidebar} />
      ) : null}
      <button
        type="button"
        className="ws-switch"
        aria-haspopup="menu"
        aria-label={`Workspace: ${workspace?.name ?? 'none'}. Switch workspace`}
        onClick={(e) => menuAnchor(e, workspaceMenuItems(), 'Workspaces', true)}
      >
        <span className="ws-dot" />
        {workspace?.name ?? 'Corvalent'}
        <Icon name="chev" />
      </button>
      <button type="button" className="search" aria-label="Search or run a command" onClick={() => openPalette('commands')}>
        <Icon name="search" />
        <span className="search-t">Search or run a command</span>
        <span className="kbd">{keyHint('⌘K')}</span>
      </button>
      <div className="tb-right">
        {update ? (
          <button
            type="button"
            className="tb-pill update"
            title={`Corvalent ${update.version} is available`}
            onClick={() => openSheet('settings')}
          >
            Update
          </button>
        ) : null}
        {repo && tab === 'history' ? (
          <PaneToggle pane="inspector" shown={detailShown} keys="⌥⌘I" icon="side-right" onClick={toggleInspector} />
        ) : null}
        <button type="button" className="icon-btn" aria-label="Appearance" title="Appearance" onClick={() => openSheet('appearance')}>
          <Icon name="paint" />
        </button>
        <button type="button" className="icon-btn" aria-label="Preferences" title="Preferences" onClick={() => openSheet('settings')}>
          <Icon name="gear" />
        </button>
      </div>
    </header>
  );
}
