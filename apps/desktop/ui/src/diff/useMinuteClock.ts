import { useEffect, useState } from 'react';

const now = () => Math.floor(Date.now() / 1000);

/** The current Unix time in seconds, renewed every minute while the caller is shown. */
export function useMinuteClock(): number {
  const [t, setT] = useState(now);
  useEffect(() => {
    const id = setInterval(() => setT(now()), 60_000);
    return () => clearInterval(id);
  }, []);
  return t;
}
