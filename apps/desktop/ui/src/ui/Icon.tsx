// The line icon set: each icon draws its own path.

const paths: Record<string, string> = {
  fetch: 'M8 2v8M4.5 6.5 8 10l3.5-3.5M3 13.5h10',
  pull: 'M8 2.5v11M4 9.5l4 4 4-4',
  push: 'M8 13.5v-11M4 6.5l4-4 4 4',
  stash: 'M2.5 5.5h11v8h-11zM2 3h12v2.5H2zM6.5 8.5h3',
  branch: 'M5 3v10M5 10c0-3 6-2 6-5M5 3.5a1.5 1.5 0 1 0 0-.01M11 5a1.5 1.5 0 1 0 0-.01M5 13a1.5 1.5 0 1 0 0-.01',
  search: 'M7 12A5 5 0 1 0 7 2a5 5 0 0 0 0 10zM10.5 10.5 14 14',
  sun: 'M8 11a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM8 1v1.5M8 13.5V15M1 8h1.5M13.5 8H15M3 3l1 1M12 12l1 1M3 13l1-1M12 4l1-1',
  paint: 'M8 2a6 6 0 0 0 0 12c1 0 1.5-.7 1.2-1.6-.4-1 .2-1.9 1.3-1.9H12a2 2 0 0 0 2-2A6 6 0 0 0 8 2zM5 7h.01M8 5h.01M11 7h.01',
  chev: 'M4 6l4 4 4-4',
  plus: 'M8 3v10M3 8h10',
  key: 'M6 10a3.5 3.5 0 1 1 2.5-1L14 14.5M11.5 12l1.5-1.5',
  repo: 'M3.5 2.5h8a1 1 0 0 1 1 1v10h-8a1 1 0 0 1-1-1zM3.5 11.5a1 1 0 0 1 1-1h8M6 5h4',
  window: 'M2 3h12v10H2zM2 6h12',
  trash: 'M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.5 9h6l.5-9',
  'side-left': 'M2 3h12v10H2zM6 3v10',
  'side-right': 'M2 3h12v10H2zM10 3v10',
  close: 'M4 4l8 8M12 4l-8 8',
  undo: 'M5 3 2 6l3 3M2 6h7a4 4 0 0 1 0 8H6',
  tag: 'M2.5 2.5h5l6 6-5 5-6-6zM5.5 5.5h.01',
  history: 'M8 14A6 6 0 1 0 8 2a6 6 0 0 0 0 12zM8 5v3l2 2',
  changes: 'M4 1.5h5.5l3 3v10H4zM9.5 1.5v3h3M8.25 7v4M6.25 9h4',
  worktree: 'M2 2h8v8H2zM6 6h8v8H6z',
  gear: 'M8 10a2 2 0 1 0 0-4 2 2 0 0 0 0 4zM8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4',
  terminal: 'M2 3h12v10H2zM4.5 6l2 2-2 2M8 10h3.5',
  folder: 'M1.5 4V13h13V5.5H8L6.5 3.5h-5z',
  merge: 'M5 2.5v11M5 6c0 3 6 3 6 6.5M5 2.5h.01M11 13h.01',
  check: 'M3 8.5 6.5 12 13 4.5',
  more: 'M3.5 8h.01M8 8h.01M12.5 8h.01',
  file: 'M4 1.5h5.5l3 3v10H4zM9.5 1.5v3h3M6 8h4.5M6 10.5h4.5',
  up: 'M4 10l4-4 4 4',
  down: 'M4 6l4 4 4-4',
  left: 'M10 4 6 8l4 4',
  right: 'M6 4l4 4-4 4',
};

export function Icon({ name, className }: { name: string; className?: string }) {
  return (
    <svg className={className ? `i ${className}` : 'i'} viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <path d={paths[name]} />
    </svg>
  );
}
