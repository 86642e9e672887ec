// The sheet that opens a local path, host:path or ssh:// location.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { api } from '../api';
import { closeAll } from '../page/overlays';
import { getState, useBusy } from '../store';
import { SheetFrame } from '../ui/SheetFrame';
import { Icon } from '../ui/Icon';
import type { SshHost } from '../types';
import { openFromFolderDialog, openLocation, remoteTarget } from './open';
import { systemWords } from '../platform';
import { FieldError } from '../ui/FieldError';

/** The hosts of the SSH config, marked when connected; picking one starts a `host:` location. */
function HostList({
  hosts,
  connected,
  picked,
  onPick,
}: {
  hosts: SshHost[];
  connected: Set<string>;
  picked: string | null;
  onPick: (alias: string) => void;
}) {
  return hosts.length ? (
    <div className="list open-hosts">
      {hosts.map((h) => {
        const on = connected.has(h.alias);
        const sub = [h.user, h.hostname].filter(Boolean).join('@');
        return (
          <button
            key={h.alias}
            type="button"
            className={picked === h.alias ? 'li on' : 'li'}
            onClick={() => onPick(h.alias)}
          >
            <span className={on ? 'host-dot' : 'host-dot off'} />
            <span className="grow">
              {h.alias}
              {sub ? <span className="sub mono">{sub}</span> : null}
            </span>
            {on ? <span className="hint">Connected</span> : null}
          </button>
        );
      })}
    </div>
  ) : (
    <p className="note">
      <span>
        There are no hosts in ~/.ssh/config. Type <span className="mono">user@host:path</span> to reach any machine.
      </span>
    </p>
  );
}

export function OpenLocationSheet() {
  const [draft, setDraft] = useState(() => getState().openDraft);
  const [hosts, setHosts] = useState<SshHost[]>([]);
  const [connected, setConnected] = useState<Set<string>>(new Set());
  const [error, setError] = useState<string | null>(null);
  const opening = useBusy('open');
  const input = useRef<HTMLInputElement>(null);

  const focusEnd = () => {
    const el = input.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  };

  useEffect(() => {
    focusEnd();
    let live = true;
    api.sshHosts().then(
      (h) => live && setHosts(h),
      () => {},
    );
    api.remoteHosts().then(
      (r) => live && setConnected(new Set(r.map((x) => x.host))),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const target = remoteTarget(draft);
  const empty = draft.trim() === '';

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (empty || opening) return;
    setError(null);
    await openLocation(draft, setError);
  };

  return (
    <SheetFrame label="Open a repository" onClose={closeAll}>
      <form onSubmit={submit}>
        <div className="sheet-head">
          <h2>Open a repository</h2>
          <p>
            Type a path on {systemWords().thisComputer}, or <span className="mono">host:path</span> for a machine you reach over SSH.
          </p>
        </div>
        <div className="sheet-body">
          <input
            ref={input}
            className={error ? 'text-input mono bad' : 'text-input mono'}
            aria-label="Repository location"
            aria-invalid={error ? true : undefined}
            placeholder="~/src/api or dev-box:~/src/infra"
            spellCheck={false}
            autoCorrect="off"
            autoCapitalize="off"
            autoComplete="off"
            data-autofocus=""
            value={draft}
            onChange={(e) => {
              setDraft(e.target.value);
              setError(null);
            }}
          />
          <FieldError error={error} />
          {!error && target ? (
            <div className="open-hint">
              {`Opens ${target.path} on ${target.host}, ${
                connected.has(target.host) ? 'already connected.' : 'connecting over SSH as you.'
              }`}
            </div>
          ) : null}
          <h3 className="list-h">Hosts from ~/.ssh/config</h3>
          <HostList
            hosts={hosts}
            connected={connected}
            picked={target?.host ?? null}
            onPick={(alias) => {
              setDraft(alias + ':');
              setError(null);
              // After React has written the new value, so the cursor lands at its end.
              setTimeout(focusEnd, 0);
            }}
          />
          <p className="note">
            <Icon name="key" />
            <span>
              On first connect Corvalent copies <b>vand-agent</b> to the host. It runs Git there as your SSH user and opens
              no ports.
            </span>
          </p>
        </div>
        <div className="sheet-foot">
          <button type="button" className="ghost foot-left" disabled={opening} onClick={() => void openFromFolderDialog()}>
            Choose folder…
          </button>
          <button type="button" className="btn ghost" onClick={closeAll}>
            Cancel
          </button>
          <button
            type="submit"
            className="btn primary"
            disabled={empty || opening}
            title={empty && !opening ? 'Type a folder or an SSH location first.' : undefined}
          >
            {opening ? (target ? 'Connecting…' : 'Opening…') : 'Open repository'}
          </button>
        </div>
      </form>
    </SheetFrame>
  );
}
