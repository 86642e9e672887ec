// Waiting for the window to draw: an open shows its first rows before it reads
// anything else, so the other replies do not keep the page busy meanwhile.

/**
 * Resolves once the frame after this call has been drawn: a callback that
 * runs after the next animation frame's paint. A window that draws no frames
 * (hidden, minimised) resolves after a short while instead.
 */
function nextFrameDrawn(): Promise<void> {
  return new Promise((resolve) => {
    const cap = setTimeout(resolve, FRAME_CAP_MS);
    if (typeof requestAnimationFrame !== 'function') return;
    // After the frame's paint, and behind the tasks that frame's other
    // callbacks queued: what waits here is the next work, not the frame's.
    requestAnimationFrame(() =>
      setTimeout(
        () =>
          setTimeout(() => {
            clearTimeout(cap);
            resolve();
          }, 0),
        0,
      ),
    );
  });
}
const FRAME_CAP_MS = 250;
let frameWait: () => Promise<void> = nextFrameDrawn;

/** Waits for the frame after this call to be drawn. */
export function afterFrame(): Promise<void> {
  return frameWait();
}

/** Replaces the wait for a drawn frame (tests: the page's timers and frames are theirs). */
export function setFrameWait(wait: (() => Promise<void>) | null): void {
  frameWait = wait ?? nextFrameDrawn;
}
