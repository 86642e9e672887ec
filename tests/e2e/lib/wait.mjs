// Bounds for the journeys' waits. A wait polls for the state it needs and
// ends as soon as that holds; its bound only catches a hang, and grows on a
// slow machine by CORVALENT_TEST_SLOWDOWN (set by the test run from the
// machine's cores and load; 1 when unset).
import { setTimeout as sleep } from 'node:timers/promises';

export const SLOWDOWN = Math.max(1, Number(process.env.CORVALENT_TEST_SLOWDOWN) || 1);

/** `ms` on this machine. */
export const scaled = (ms) => Math.round(ms * SLOWDOWN);

/** The bound of a wait for the program to reach a state (before scaling). */
export const WAIT_MS = 30000;

/** A value shown in a failure, cut short. */
export function shown(v) {
  let s;
  try {
    s = typeof v === 'string' ? v : JSON.stringify(v);
  } catch {
    s = String(v);
  }
  s ??= String(v);
  return s.length > 600 ? `${s.slice(0, 600)}…` : s;
}

/**
 * Polls `check` (in this process) until it returns something truthy, and
 * returns that. After `timeout` ms (scaled) fails naming `message` and what
 * it saw last: `seen()` when given, else what `check` returned (or threw).
 */
export async function poll(check, { message = 'a condition', timeout = WAIT_MS, interval = 50, seen = null } = {}) {
  const limit = scaled(timeout);
  const end = Date.now() + limit;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e.message;
    }
    if (Date.now() > end) {
      let state = last;
      if (seen) {
        try {
          state = await seen();
        } catch (e) {
          state = `(${e.message})`;
        }
      }
      throw new Error(`waited ${limit} ms for ${message}; last saw ${shown(state)}`);
    }
    await sleep(interval);
  }
}
