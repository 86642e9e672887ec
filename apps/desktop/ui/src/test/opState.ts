// A paused operation for tests: a merge of topic into main stopped on conflicts, with the given fields over it.
import type { OpState } from '../types';

export const opState = (over: Partial<OpState> = {}): OpState => ({
  kind: 'merge',
  step: null,
  total: null,
  ours: 'main',
  theirs: 'topic',
  stoppedAt: null,
  reason: 'conflicts',
  conflicts: [],
  message: null,
  running: false,
  ...over,
});
