// The confirmation's state: one question at a time, which belongs to the
// repository shown when it was asked.
import { getState, set, type Answer, type Ask } from '../store';

const shownRepo = (): string | null => getState().repo?.path ?? null;

/** Asks the user; the question belongs to the repository open now. */
export function askConfirm(ask: Omit<Ask, 'repo'>): void {
  set({ ask: { ...ask, repo: shownRepo() }, menu: null, palette: false });
}

/** Runs an answer, unless another repository has been opened since the question. */
export function answerAsk(answer: Answer): void {
  const ask = getState().ask;
  set({ ask: null });
  if (ask && ask.repo !== undefined && ask.repo !== shownRepo()) return;
  answer.run();
}
