// A new worktree's setup steps as the backend reports them, and the notice
// when one fails.
import { getState, set } from '../store';
import { showToast } from '../ui/toasts';
import { baseName } from '../format';
import type { SetupEvent } from '../types';
import { refresh } from './refresh';

export function applySetupProgress(e: SetupEvent): void {
  const old = getState().setup[e.worktree] ?? { worktree: e.worktree, steps: [], done: false };
  const step = { step: e.step, status: e.status, output: e.output };
  const at = old.steps.findIndex((s) => s.step === e.step);
  const steps = at < 0 ? [...old.steps, step] : old.steps.map((s, i) => (i === at ? step : s));
  const entry = { worktree: e.worktree, steps, done: e.done };
  set((s) => ({ setup: { ...s.setup, [e.worktree]: entry } }));
  if (!e.done) return;
  const failed = steps.filter((s) => s.status === 'failed').pop();
  if (failed) {
    showToast(
      'error',
      `Setting up ${baseName(e.worktree)} failed at “${failed.step}”. Run it in Terminal to see why.`,
    );
  }
  void refresh();
}
