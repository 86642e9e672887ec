// Bounds for the waits of the page's tests. They only catch a hang: a wait
// polls for the state it needs and ends as soon as that holds.
import { inject } from 'vitest';

declare module 'vitest' {
  export interface ProvidedContext {
    /** How much slower than usual this machine runs the tests (>= 1). */
    slowdown: number;
  }
}

export const SLOWDOWN = Math.max(1, inject('slowdown') ?? 1);

/** The longest any wait for the page to settle may take before it counts as a hang. */
export const WAIT_MS = 15_000 * SLOWDOWN;
