// What a window shows with no repository open.
import { useApp, useBusy } from '../store';
import { openRepository } from '../page/repository';
import { displayPath, relativeTime } from '../format';
import { keyHint, systemWords } from '../platform';
import { useMinuteClock } from '../diff/useMinuteClock';
import { Icon } from '../ui/Icon';
import { MiddleText } from '../ui/MiddleText';
import { openLocationSheet } from './open';

export function EmptyScreen() {
  const booted = useApp((s) => s.booted);
  const recent = useApp((s) => s.recent);
  const names = recent.map((r) => r.name);
  const opening = useBusy('open');
  const now = useMinuteClock();
  // Until start-up has finished nothing shows, so a window reopening its repository never flashes this.
  if (!booted) return <div className="empty" aria-busy="true" />;
  return (
    <div className="empty">
      <div className="empty-in">
        <h1>Open a repository</h1>
        <p>
          Open a Git repository on {systemWords().thisComputer}, or on a machine you reach over SSH. Corvalent shows its history and lets
          you stage and commit its changes.
        </p>
        <button type="button" className="tool primary big" disabled={opening} onClick={() => openLocationSheet('')}>
          <Icon name="repo" />
          <span className="grow">{opening ? 'Opening…' : 'Open repository…'}</span>
          <span className="hint">{keyHint('⌘O')}</span>
        </button>
        {recent.length > 0 ? (
          <>
            <h2 className="list-h">Recent</h2>
            <div className="list">
              {recent.map((r) => (
                <button key={r.path} type="button" className="li" title={r.path} onClick={() => void openRepository(r.path)}>
                  <Icon name="repo" />
                  <span className="grow">
                    <MiddleText className="name" text={r.name} siblings={names} />
                    <MiddleText className="sub mono" text={displayPath(r.path)} path />
                  </span>
                  <span className="when">{relativeTime(r.openedAt, now)}</span>
                </button>
              ))}
            </div>
          </>
        ) : null}
      </div>
    </div>
  );
}
