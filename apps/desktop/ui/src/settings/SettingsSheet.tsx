// The Settings sheet: software updates and usage analytics.
import { useEffect, useState } from 'react';
import { useApp } from '../store';
import { closeAll } from '../page/overlays';
import { appVersion, isInsideShell } from '../bridge/bridge';
import { SheetFrame } from '../ui/SheetFrame';
import { checkUpdate, installUpdateNow, setAnalytics, type CheckResult } from './updates';
import { FieldError } from '../ui/FieldError';
import { DoneFoot } from '../ui/DoneFoot';

/** What the paragraph says when the backend names no service. */
const UNNAMED_SERVICE = 'the analytics service this build is set up for';

const NO_CHECKS = "This build of Corvalent doesn't check for updates.";

type CheckState = 'idle' | 'checking' | 'installing' | CheckResult;

export function SettingsSheet() {
  const update = useApp((s) => s.update);
  const analytics = useApp((s) => s.analytics);
  const checks = useApp((s) => s.updateChecks);
  const [version, setVersion] = useState(isInsideShell() ? '' : 'preview');
  const [state, setState] = useState<CheckState>('idle');
  const [installError, setInstallError] = useState<string | null>(null);

  useEffect(() => {
    if (!isInsideShell()) return;
    let live = true;
    appVersion().then(
      (v) => live && setVersion(v),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const checkNow = async () => {
    setInstallError(null);
    setState('checking');
    setState(await checkUpdate(false));
  };

  const install = async () => {
    setState('installing');
    const failure = await installUpdateNow();
    setState('idle');
    setInstallError(failure);
  };

  // A build that doesn't check says so in the one status line, not as an error beside it.
  const checkError = typeof state === 'object' && state.kind === 'error' && checks !== false ? state.message : null;
  const shownError = installError ?? checkError;
  const status =
    checks === false
      ? NO_CHECKS
      : state === 'checking'
        ? 'Checking…'
        : typeof state === 'object' && state.kind === 'none'
          ? 'You have the latest version.'
          : 'Corvalent checks for updates when it opens.';

  return (
    <SheetFrame label="Preferences" onClose={closeAll}>
      <div className="sheet-head">
        <h2>Preferences</h2>
        <p>Software updates, and what Corvalent shares.</p>
      </div>
      <div className="sheet-body scroll settings">
        <section className="set-section">
          <h3>Updates</h3>
          {update ? (
            <div className="set-row">
              <div className="grow">
                <b>{`Corvalent ${update.version} is available`}</b>
                <div className="set-p">{`You have ${update.currentVersion}.`}</div>
              </div>
              <button type="button" className="tool primary sm" disabled={state === 'installing'} onClick={() => void install()}>
                {state === 'installing' ? 'Installing…' : 'Install and relaunch'}
              </button>
            </div>
          ) : (
            <div className="set-row">
              <div className="grow">
                <b>{`Corvalent ${version}`}</b>
                <div className="set-p" aria-live="polite">
                  {status}
                </div>
              </div>
              <button
                type="button"
                className="ghost sm"
                disabled={state === 'checking' || checks === false}
                title={checks === false ? NO_CHECKS : undefined}
                onClick={() => void checkNow()}
              >
                Check now
              </button>
            </div>
          )}
          <FieldError error={shownError} />
          {update?.notes ? <p className="set-p notes">{update.notes}</p> : null}
        </section>
        <section className="set-section">
          <h3>Privacy</h3>
          <label className="follow">
            <input
              type="checkbox"
              checked={!!analytics?.enabled}
              disabled={analytics === null}
              onChange={(e) => void setAnalytics(e.target.checked)}
            />
            Share anonymous usage analytics
          </label>
          <p className="set-p">
            {`Off unless you turn it on. When on, Corvalent sends a few events (the app opened, a workspace or worktree was added, an update was installed) with a random install id, through ${analytics?.service || UNNAMED_SERVICE}. Never repo names, paths, branches, remotes or code, and no session recording.`}
            {analytics && !analytics.available ? ' This build has no analytics key, so it sends nothing.' : null}
          </p>
        </section>
      </div>
      <DoneFoot onDone={closeAll} />
    </SheetFrame>
  );
}
