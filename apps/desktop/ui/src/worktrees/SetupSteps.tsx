// The steps of one set-up run, with the last output that came with them.
import type { SetupProgress } from '../store';

const SPOKEN = { running: ', running', ok: ', done', failed: ', failed' } as const;
const CLASS = { running: 'run', ok: 'done', failed: 'failed' } as const;

/** The last four lines of the newest step that had something to say. */
export function lastOutput(run: SetupProgress): string | null {
  const step = run.steps.filter((s) => s.output).pop();
  return step?.output ? step.output.split('\n').slice(-4).join('\n') : null;
}

export function SetupSteps({ run }: { run: SetupProgress }) {
  const rows =
    run.steps.length === 0 && !run.done
      ? [{ step: 'Starting the setup recipe…', status: 'running' as const, output: null }]
      : run.steps;
  const output = lastOutput(run);
  return (
    <div className="setup">
      <ul className="setup-steps">
        {rows.map((s) => (
          <li key={s.step} className={CLASS[s.status] ?? 'failed'}>
            <span className="mark" aria-hidden="true" />
            <span className="setup-t">{s.step}</span>
            <span className="wt-sr">{SPOKEN[s.status] ?? ', failed'}</span>
          </li>
        ))}
      </ul>
      <pre className="setup-out" aria-live="polite">
        {output ?? ''}
      </pre>
    </div>
  );
}
