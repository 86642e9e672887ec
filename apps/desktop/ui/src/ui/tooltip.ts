// The page draws the tooltips of its `title` attributes itself (the shell
// turns the web view's own off): one box, kept off open menus and dialogs,
// gone when its control's text changes. Characters that would hide in it
// show as escapes; its line breaks stay.
import { visibleParts } from './visible';

/** How long the pointer rests on a control before its tooltip shows. */
export const TIP_DELAY_MS = 500;
const MARGIN = 6;

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

const overlaps = (a: Box, b: Box) =>
  a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;

/**
 * Whether the tooltip of `target` may be drawn: while a menu is open only a
 * menu's own items have tooltips; while a sheet or dialog is open only the
 * controls of the topmost one (the last in the document) have them.
 */
export function tipAllowed(target: Element, doc: Document = target.ownerDocument): boolean {
  if (doc.querySelector('[role="menu"]')) return target.closest('[role="menu"]') !== null;
  const dialogs = doc.querySelectorAll('[role="dialog"], [role="alertdialog"]');
  return dialogs.length === 0 || dialogs[dialogs.length - 1].contains(target);
}

/**
 * Where a tooltip `w` × `h` goes for a pointer at (x, y) in a window
 * `winW` × `winH`: below the pointer, else above it, inside the window; never
 * over `avoid` (an open menu): beside it, else below or above it.
 */
export function placeTip(x: number, y: number, w: number, h: number, winW: number, winH: number, avoid: Box | null = null): { left: number; top: number } {
  const clampX = (l: number) => Math.max(MARGIN, Math.min(l, winW - w - MARGIN));
  const clampY = (t: number) => Math.max(MARGIN, Math.min(t, winH - h - MARGIN));
  const below = y + 20;
  let top = below + h <= winH - MARGIN ? below : clampY(y - h - 8);
  let left = clampX(x);
  if (!avoid || !overlaps({ left, top, width: w, height: h }, avoid)) return { left, top };
  top = clampY(y - h / 2);
  if (avoid.left + avoid.width + MARGIN + w <= winW - MARGIN) return { left: avoid.left + avoid.width + MARGIN, top };
  if (avoid.left - MARGIN - w >= MARGIN) return { left: avoid.left - MARGIN - w, top };
  left = clampX(x);
  if (avoid.top + avoid.height + MARGIN + h <= winH - MARGIN) return { left, top: avoid.top + avoid.height + MARGIN };
  return { left, top: Math.max(MARGIN, avoid.top - MARGIN - h) };
}

/** The control a pointer on `node` shows the tooltip of: the nearest with a title. */
function titled(node: EventTarget | null): Element | null {
  const el = node instanceof Element ? node : node instanceof Node ? node.parentElement : null;
  const found = el?.closest('[title]') ?? null;
  return found && found.getAttribute('title') ? found : null;
}

/** What a change of the control is measured by: its tooltip and its text. */
const look = (el: Element) => `${el.getAttribute('title') ?? ''}\u0000${el.textContent ?? ''}`;

/**
 * Draws tooltips for the document's titled controls; returns the function
 * that stops it. The box is `.tooltip` (role tooltip) under `doc.body`; a
 * tooltip held back for an overlay leaves its text in the box's `data-held`.
 */
export function installTooltips(doc: Document = document, delay = TIP_DELAY_MS): () => void {
  const win = doc.defaultView!;
  const box = doc.createElement('div');
  box.className = 'tooltip';
  box.setAttribute('role', 'tooltip');
  box.hidden = true;
  doc.body.appendChild(box);

  let target: Element | null = null;
  let seen = '';
  // Quiet: a click, a key or a change put the tooltip away until the pointer moves.
  let quiet = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let x = 0;
  let y = 0;

  const watch = new MutationObserver(() => {
    if (!target) return;
    if (!target.isConnected) return leave();
    if (look(target) !== seen) return hush();
    if (!box.hidden && !tipAllowed(target, doc)) hush();
  });

  const hide = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    box.hidden = true;
  };
  const hush = () => {
    hide();
    quiet = true;
  };
  const leave = () => {
    hide();
    delete box.dataset.held;
    watch.disconnect();
    target = null;
    quiet = false;
  };

  const show = () => {
    timer = null;
    if (!target || !target.isConnected) return;
    const text = target.getAttribute('title') ?? '';
    if (!text) return;
    // Held back for an open menu or dialog; marked so that a look at the page can tell.
    if (!tipAllowed(target, doc)) {
      box.dataset.held = text;
      return;
    }
    delete box.dataset.held;
    seen = look(target);
    box.replaceChildren(
      ...visibleParts(text, '\n').map((p) => {
        if (!p.hidden) return p.text;
        const esc = doc.createElement('span');
        esc.className = 'esc';
        esc.textContent = p.text;
        return esc;
      }),
    );
    box.hidden = false;
    box.style.left = '0px';
    box.style.top = '0px';
    const r = box.getBoundingClientRect();
    const menu = doc.querySelector('[role="menu"]')?.getBoundingClientRect() ?? null;
    const at = placeTip(x, y, r.width, r.height, win.innerWidth, win.innerHeight, menu);
    box.style.left = `${Math.round(at.left)}px`;
    box.style.top = `${Math.round(at.top)}px`;
  };
  const arm = () => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(show, delay);
  };

  const onOver = (e: MouseEvent) => {
    x = e.clientX;
    y = e.clientY;
    const el = titled(e.target);
    if (el === target) return;
    leave();
    if (!el) return;
    target = el;
    seen = look(el);
    watch.observe(doc.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['title', 'role'] });
    arm();
  };
  const onMove = (e: MouseEvent) => {
    x = e.clientX;
    y = e.clientY;
    if (!target || !box.hidden) return;
    if (quiet) {
      quiet = false;
      seen = look(target);
    }
    arm();
  };
  const onOut = (e: MouseEvent) => {
    if (e.relatedTarget === null) leave();
  };

  doc.addEventListener('mouseover', onOver, true);
  doc.addEventListener('mousemove', onMove, true);
  doc.addEventListener('mouseout', onOut, true);
  doc.addEventListener('mousedown', hush, true);
  doc.addEventListener('keydown', hush, true);
  doc.addEventListener('wheel', hush, { capture: true, passive: true });
  doc.addEventListener('scroll', hush, true);
  win.addEventListener('blur', leave);
  return () => {
    leave();
    doc.removeEventListener('mouseover', onOver, true);
    doc.removeEventListener('mousemove', onMove, true);
    doc.removeEventListener('mouseout', onOut, true);
    doc.removeEventListener('mousedown', hush, true);
    doc.removeEventListener('keydown', hush, true);
    doc.removeEventListener('wheel', hush, true);
    doc.removeEventListener('scroll', hush, true);
    win.removeEventListener('blur', leave);
    box.remove();
  };
}
