// Keeping only the replies that still count. A call takes a ticket before it
// awaits and stores its reply only while the ticket is current, so a reply
// that comes after a newer call's (or after a reset) is dropped.

/** Anything that tells whether a reply may still be stored. */
export interface Guard {
  current(): boolean;
}

/** One call's ticket: `round` is the round it was taken in. */
export interface Ticket extends Guard {
  readonly round: number;
}

export interface Latest {
  /** A ticket for a new call: every ticket taken before it stops being current. */
  take(): Ticket;
  /** A ticket for the calls under way, current until the next `take` or `drop`. */
  join(): Ticket;
  /** Every ticket taken so far stops being current. */
  drop(): void;
  /**
   * For replies that may be stored in any order but never over a newer one:
   * true (and noted) unless a later ticket's reply was kept already or the
   * ticket was dropped.
   */
  keep(ticket: Ticket): boolean;
}

export function latest(): Latest {
  // Each ticket carries the round it was taken in; a take or a drop starts a new round.
  let round = 0;
  // Tickets of a round below this were dropped.
  let floor = 0;
  // The newest round whose reply was kept.
  let kept = 0;
  const ticket = (n: number): Ticket => ({ round: n, current: () => n === round });
  return {
    take: () => ticket(++round),
    join: () => ticket(round),
    drop() {
      floor = ++round;
    },
    keep(t) {
      if (t.round < floor || t.round < kept) return false;
      kept = t.round;
      return true;
    },
  };
}

/** Current while every one of `guards` is. */
export function both(...guards: Guard[]): Guard {
  return { current: () => guards.every((g) => g.current()) };
}
