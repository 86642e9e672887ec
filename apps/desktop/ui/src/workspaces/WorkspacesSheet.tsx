// The workspaces and identities sheet: the list, the workspace editor and the identity editor.
import { useRef, useState, type FormEvent } from 'react';
import { closeAll } from '../page/overlays';
import { baseName, displayPath, initials } from '../format';
import { useApp } from '../store';
import type { IdentityProfile, Workspace, WorkspaceRule } from '../types';
import { Icon } from '../ui/Icon';
import { SheetFrame } from '../ui/SheetFrame';
import { useFocusAddedRow } from '../ui/focus';
import {
  cleanRules,
  guessFormat,
  laneSwatches,
  newIdentity,
  newWorkspace,
  removeIdentity,
  removeWorkspace,
  ruleKinds,
  signingDescription,
  storeIdentity,
  storeWorkspace,
  usageCount,
  usageText,
  workspaceSummary,
} from './workspaces';
import '../refs/refs.css';
import './workspaces.css';
import { FieldError } from '../ui/FieldError';
import { Visible } from '../ui/Visible';
import { visibleText } from '../ui/visible';

type Face = { kind: 'list' } | { kind: 'workspace'; ws: Workspace } | { kind: 'identity'; identity: IdentityProfile };

export function WorkspacesSheet() {
  const sheet = useApp((s) => s.sheet);
  if (sheet !== 'workspaces') return null;
  return <Faces />;
}

function Faces() {
  const [face, setFace] = useState<Face>({ kind: 'list' });
  const back = () => setFace({ kind: 'list' });
  if (face.kind === 'workspace') return <WorkspaceEditor key="ws" initial={face.ws} onBack={back} />;
  if (face.kind === 'identity') return <IdentityEditor key="id" initial={face.identity} onBack={back} />;
  return (
    <ListFace
      onWorkspace={(ws) => setFace({ kind: 'workspace', ws })}
      onIdentity={(identity) => setFace({ kind: 'identity', identity })}
    />
  );
}

function ListFace({
  onWorkspace,
  onIdentity,
}: {
  onWorkspace: (ws: Workspace) => void;
  onIdentity: (identity: IdentityProfile) => void;
}) {
  const workspaces = useApp((s) => s.workspaces);
  const identities = useApp((s) => s.identities);
  const here = useApp((s) => s.workspace?.id ?? null);
  return (
    <SheetFrame key="list" label="Workspaces" onClose={closeAll}>
      <div className="sheet-head">
        <h2>Workspaces</h2>
        <p>Each workspace opens in its own window. Repos join the first workspace whose rule they match.</p>
      </div>
      <div className="sheet-body">
        {workspaces.length === 0 ? (
          <p className="muted">No workspaces yet. Add one to group repos and give them an identity.</p>
        ) : (
          <div className="ws-list">
            {workspaces.map((ws) => {
              const sum = workspaceSummary(ws);
              const identity = identities.find((i) => i.id === ws.identityId) ?? null;
              const shared = identity !== null && usageCount(identity.id, workspaces) > 1;
              const mine = ws.id === here;
              return (
                <button
                  key={ws.id}
                  type="button"
                  className={mine ? 'ws-row on' : 'ws-row'}
                  data-autofocus={mine ? '' : undefined}
                  onClick={() => onWorkspace(ws)}
                >
                  <span className="ws-swatch" style={{ background: ws.accent }} />
                  <span className="grow ws-row-t">
                    <span>
                      {ws.name}
                      {mine ? <span className="muted"> (this window)</span> : null}
                    </span>
                    <span className="ws-sum">
                      {sum.kind !== null ? (
                        <>
                          {`${sum.kind} `}
                          <span className="mono">{sum.pattern}</span>
                          {sum.rest}
                        </>
                      ) : (
                        sum.rest
                      )}
                    </span>
                  </span>
                  <span className={shared ? 'pill accent' : 'pill'}>
                    {identity ? `${identity.label} identity` : 'No identity'}
                  </span>
                </button>
              );
            })}
          </div>
        )}
        <div className="ws-subh">
          <h3>Identities</h3>
          <button type="button" className="link-btn" onClick={() => onIdentity(newIdentity())}>
            Add identity
          </button>
        </div>
        {identities.length === 0 ? (
          <p className="muted">No identities yet.</p>
        ) : (
          <div className="ws-list">
            {identities.map((id) => (
              <button key={id.id} type="button" className="ws-row" onClick={() => onIdentity(id)}>
                <span className="avatar">{initials(id.name)}</span>
                <span className="grow ws-row-t">
                  <span>{id.label}</span>
                  <span className="ws-sum">
                    <Visible text={`${id.name} <${id.email}>, ${signingDescription(id)}`} />
                  </span>
                </span>
                <span className="muted">{usageText(usageCount(id.id, workspaces))}</span>
              </button>
            ))}
          </div>
        )}
        <p className="note">
          <Icon name="key" />
          <span>Before each commit Corvalent checks the identity matches the workspace and warns you if it doesn't.</span>
        </p>
      </div>
      <div className="sheet-foot">
        <button type="button" className="btn ghost" onClick={closeAll}>
          Done
        </button>
        <button type="button" className="btn primary" onClick={() => onWorkspace(newWorkspace())}>
          <Icon name="plus" /> Add workspace
        </button>
      </div>
    </SheetFrame>
  );
}

/** The accent colour, one of the lane colours. */
function ColourField({ ws, edit }: { ws: Workspace; edit: (patch: Partial<Workspace>) => void }) {
  return (
    <div className="field">
      <span className="field-l" id="ws-colour">
        Colour
      </span>
      <div className="swatches" role="radiogroup" aria-labelledby="ws-colour">
        {laneSwatches.map((c, i) => (
          <button
            key={c}
            type="button"
            role="radio"
            aria-checked={ws.accent === c}
            aria-label={`Lane colour ${i + 1}`}
            className={ws.accent === c ? 'swatch on' : 'swatch'}
            style={{ background: c }}
            onClick={() => edit({ accent: c })}
          />
        ))}
      </div>
      <span className="field-hint">Shown as the edge along the top of the window.</span>
    </div>
  );
}

/** The rules that put a repository in the workspace, in order. */
function RulesField({ ws, edit }: { ws: Workspace; edit: (patch: Partial<Workspace>) => void }) {
  const setRule = (i: number, patch: Partial<WorkspaceRule>) =>
    edit({ rules: ws.rules.map((r, k) => (k === i ? { ...r, ...patch } : r)) });
  const box = useRef<HTMLDivElement>(null);
  const focusAdded = useFocusAddedRow(box, ws.rules.length, '.rule-row');
  return (
    <div className="field" ref={box}>
      <span className="field-l">Rules</span>
      {ws.rules.map((r, i) => (
        <div key={i} className="rule-row">
          <select
            className="text-input rule-kind"
            aria-label={`Rule ${i + 1} kind`}
            value={r.kind}
            onChange={(e) => setRule(i, { kind: e.target.value as WorkspaceRule['kind'] })}
          >
            {ruleKinds.map((k) => (
              <option key={k.kind} value={k.kind}>
                {k.label}
              </option>
            ))}
          </select>
          <input
            className="text-input mono grow"
            aria-label={`Rule ${i + 1} pattern`}
            placeholder={ruleKinds.find((k) => k.kind === r.kind)?.placeholder ?? ''}
            spellCheck={false}
            autoCorrect="off"
            autoCapitalize="off"
            value={r.pattern}
            onChange={(e) => setRule(i, { pattern: e.target.value })}
          />
          <button
            type="button"
            className="icon-btn sm"
            aria-label={`Remove rule ${i + 1}`}
            onClick={() => edit({ rules: ws.rules.filter((_, k) => k !== i) })}
          >
            <Icon name="close" />
          </button>
        </div>
      ))}
      <div>
        <button
          type="button"
          className="link-btn"
          onClick={() => {
            focusAdded();
            edit({ rules: [...ws.rules, { kind: 'folder', pattern: '' }] });
          }}
        >
          Add rule
        </button>
      </div>
      <span className="field-hint">The first workspace with a matching rule wins. Globs: * and **.</span>
    </div>
  );
}

/** The repositories pinned to the workspace; the open one can be pinned. */
function PinnedField({ ws, edit }: { ws: Workspace; edit: (patch: Partial<Workspace>) => void }) {
  const repo = useApp((s) => s.repo);
  return (
    <div className="field">
      <span className="field-l">Pinned repos</span>
      {ws.repos.map((p) => (
        <div key={p} className="rule-row">
          <span className="mono grow pin-path" title={p}>
            {displayPath(p)}
          </span>
          <button
            type="button"
            className="icon-btn sm"
            aria-label={`Unpin ${baseName(p)}`}
            onClick={() => edit({ repos: ws.repos.filter((x) => x !== p) })}
          >
            <Icon name="close" />
          </button>
        </div>
      ))}
      {repo && !ws.repos.includes(repo.path) ? (
        <div>
          <button type="button" className="link-btn" onClick={() => edit({ repos: [...ws.repos, repo.path] })}>
            {`Pin ${baseName(repo.path)}`}
          </button>
        </div>
      ) : null}
      {ws.repos.length === 0 && !repo ? <span className="field-hint">No pinned repos.</span> : null}
    </div>
  );
}

function WorkspaceEditor({ initial, onBack }: { initial: Workspace; onBack: () => void }) {
  const identities = useApp((s) => s.identities);
  const [ws, setWs] = useState<Workspace>(initial);
  const { error, setError, working, run } = useEditorRun(onBack);
  const isNew = !initial.id;
  const edit = (patch: Partial<Workspace>) => setWs((w) => ({ ...w, ...patch }));

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (working) return;
    const name = ws.name.trim();
    if (!name) {
      setError('Give the workspace a name.');
      return;
    }
    void run(() => storeWorkspace({ ...ws, name, rules: cleanRules(ws.rules) }));
  };

  return (
    <SheetFrame key="ws" label={isNew ? 'Add workspace' : `Edit ${initial.name}`} onClose={closeAll}>
      <form onSubmit={submit}>
        <div className="sheet-head">
          <h2>{isNew ? 'Add workspace' : initial.name}</h2>
          <p>Repos that match a rule open in this workspace's window and commit with its identity.</p>
        </div>
        <div className="sheet-body">
          <div className="field-row">
            <label className="field grow">
              <span className="field-l">Name</span>
              <input
                className="text-input"
                placeholder="Acme"
                data-autofocus=""
                value={ws.name}
                onChange={(e) => {
                  edit({ name: e.target.value });
                  setError(null);
                }}
              />
            </label>
            <label className="field grow">
              <span className="field-l">Identity</span>
              <select
                className="text-input"
                value={ws.identityId ?? ''}
                onChange={(e) => edit({ identityId: e.target.value || null })}
              >
                <option value="">None, use Git's settings</option>
                {identities.map((i) => (
                  <option key={i.id} value={i.id}>
                    {visibleText(`${i.label}, ${i.email}`)}
                  </option>
                ))}
              </select>
            </label>
          </div>
          <ColourField ws={ws} edit={edit} />
          <RulesField ws={ws} edit={edit} />
          <PinnedField ws={ws} edit={edit} />
          <FieldError error={error} />
        </div>
        <EditorFoot
          noun="workspace"
          isNew={isNew}
          working={working}
          onDelete={() => void run(() => removeWorkspace(initial.id))}
          onBack={onBack}
        />
      </form>
    </SheetFrame>
  );
}

/** The editor's error line and busy mark, and `run`, which saves or deletes and goes back once that worked. */
function useEditorRun(onBack: () => void) {
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const run = async (step: () => Promise<string | null>) => {
    setWorking(true);
    const failure = await step();
    setWorking(false);
    if (failure !== null) setError(failure);
    else onBack();
  };
  return { error, setError, working, run };
}

/** The identity's signing key and format, and its SSH key for remotes. */
function KeyFields({
  id,
  edit,
  formatPicked,
  onPickFormat,
}: {
  id: IdentityProfile;
  edit: (patch: Partial<IdentityProfile>) => void;
  formatPicked: boolean;
  onPickFormat: () => void;
}) {
  const key = id.signingKey ?? '';
  return (
    <>
    <div className="field-row">
      <label className="field grow2">
        <span className="field-l">Signing key</span>
        <input
          className="text-input mono"
          placeholder="Key ID, or an SSH public key"
          spellCheck={false}
          autoCorrect="off"
          autoCapitalize="off"
          value={key}
          onChange={(e) => {
            const v = e.target.value;
            edit({ signingKey: v, signingFormat: formatPicked ? id.signingFormat : guessFormat(v) });
          }}
        />
      </label>
      <label className="field grow">
        <span className="field-l">Format</span>
        <select
          className="text-input"
          disabled={key.trim() === ''}
          value={id.signingFormat ?? ''}
          onChange={(e) => {
            onPickFormat();
            edit({ signingFormat: (e.target.value || null) as IdentityProfile['signingFormat'] });
          }}
        >
          <option value="">Don't sign</option>
          <option value="openpgp">GPG</option>
          <option value="ssh">SSH</option>
        </select>
      </label>
    </div>
    <label className="field">
      <span className="field-l">SSH key for pushing and pulling</span>
      <input
        className="text-input mono"
        placeholder="~/.ssh/id_ed25519_acme"
        spellCheck={false}
        autoCorrect="off"
        autoCapitalize="off"
        value={id.sshKey ?? ''}
        onChange={(e) => edit({ sshKey: e.target.value })}
      />
      <span className="field-hint">Optional. Leave empty to use your SSH config.</span>
    </label>
    </>
  );
}

function IdentityEditor({ initial, onBack }: { initial: IdentityProfile; onBack: () => void }) {
  const workspaces = useApp((s) => s.workspaces);
  const [id, setId] = useState<IdentityProfile>(initial);
  const { error, setError, working, run } = useEditorRun(onBack);
  // A format picked in the selector (or saved before) stays; a guessed one follows the key as it is typed.
  const [formatPicked, setFormatPicked] = useState(initial.signingFormat !== null);
  const isNew = !initial.id;
  const users = isNew ? [] : workspaces.filter((w) => w.identityId === initial.id);
  const edit = (patch: Partial<IdentityProfile>) => {
    setId((x) => ({ ...x, ...patch }));
    setError(null);
  };
  const key = id.signingKey ?? '';

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (working) return;
    const label = id.label.trim();
    const name = id.name.trim();
    const email = id.email.trim();
    if (!label) return setError('Give the identity a label, like Work or Personal.');
    if (!name || !email) return setError('Fill in the name and email Git should commit with.');
    const signingKey = key.trim() || null;
    void run(() =>
      storeIdentity({
        ...id,
        label,
        name,
        email,
        signingKey,
        signingFormat: signingKey ? id.signingFormat : null,
        sshKey: id.sshKey?.trim() || null,
      }),
    );
  };

  return (
    <SheetFrame key="id" label={isNew ? 'Add identity' : `Edit ${initial.label}`} onClose={closeAll}>
      <form onSubmit={submit}>
        <div className="sheet-head">
          <h2>{isNew ? 'Add identity' : `${initial.label} identity`}</h2>
          <p>
            {users.length > 0
              ? `Used by ${users.map((w) => w.name).join(' and ')}. Changes apply to every repo there.`
              : 'One identity can serve several workspaces.'}
          </p>
        </div>
        <div className="sheet-body">
          <div className="field-row">
            <label className="field grow">
              <span className="field-l">Label</span>
              <input
                className="text-input"
                placeholder="Work"
                data-autofocus=""
                value={id.label}
                onChange={(e) => edit({ label: e.target.value })}
              />
            </label>
            <label className="field grow">
              <span className="field-l">Name</span>
              <input
                className="text-input"
                placeholder="Robin Example"
                value={id.name}
                onChange={(e) => edit({ name: e.target.value })}
              />
            </label>
          </div>
          <label className="field">
            <span className="field-l">Email</span>
            <input
              type="email"
              className="text-input"
              placeholder="robin@example.com"
              value={id.email}
              onChange={(e) => edit({ email: e.target.value })}
            />
          </label>
          <KeyFields id={id} edit={edit} formatPicked={formatPicked} onPickFormat={() => setFormatPicked(true)} />
          <FieldError error={error} />
        </div>
        <EditorFoot
          noun="identity"
          isNew={isNew}
          working={working}
          onDelete={() => void run(() => removeIdentity(initial.id))}
          onBack={onBack}
        />
      </form>
    </SheetFrame>
  );
}

/** The buttons under a workspace or identity editor. */
function EditorFoot(props: { noun: string; isNew: boolean; working: boolean; onDelete: () => void; onBack: () => void }) {
  const { noun, isNew, working } = props;
  return (
    <div className="sheet-foot">
      {isNew ? null : (
        <button type="button" className="btn ghost danger-t foot-left" disabled={working} onClick={props.onDelete}>
          {`Delete ${noun}`}
        </button>
      )}
      <button type="button" className="btn ghost" onClick={props.onBack}>
        Cancel
      </button>
      <button type="submit" className="btn primary" disabled={working}>
        {isNew ? `Add ${noun}` : 'Save'}
      </button>
    </div>
  );
}
