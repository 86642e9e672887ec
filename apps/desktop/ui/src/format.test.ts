import { afterEach, describe, expect, it } from 'vitest';
import { baseName, byteSize, displayPath, hostOf, plural, relativeTime, splitPath } from './format';
import { keyHint, setHomeFolder, systemWords } from './platform';

afterEach(() => setHomeFolder(null));

describe('formatters', () => {
  it.each([
    [plural(1, 'file'), '1 file'],
    [plural(3, 'file'), '3 files'],
    [plural(0, 'file'), '0 files'],
    [plural(2, 'file has', 'files have'), '2 files have'],
    [byteSize(0), '0 B'],
    [byteSize(1023), '1023 B'],
    [byteSize(1536), '2 KB'],
    [byteSize(1024 * 1023), '1023 KB'],
    [byteSize(1_572_864), '1.5 MB'],
    [byteSize(104_857_600), '100 MB'],
    [byteSize(1024 ** 4 * 2048), '2048 TB'],
    [hostOf('ssh://dev-box/~/src'), 'dev-box'],
    [hostOf('ssh://dev-box'), 'dev-box'],
    [hostOf('/opt/src'), null],
    [baseName('/src/app/'), 'app'],
    [baseName('app'), 'app'],
    [splitPath('src/ui/App.tsx'), ['src/ui/', 'App.tsx']],
    [splitPath('README'), ['', 'README']],
  ])('%j is %j', (got, want) => {
    expect(got).toEqual(want);
  });
});

describe('displayPath', () => {
  it.each([
    ['ssh://dev-box/~/src/infra', 'dev-box:~/src/infra'],
    ['ssh://dev-box', 'dev-box:/'],
    ['ssh://dev-box/srv/git', 'dev-box:/srv/git'],
    ['/Users/me/src/app', '~/src/app'],
    ['/Users/me', '~'],
    ['/opt/src/app', '/opt/src/app'],
    ['/home/ada/src/app', '~/src/app'],
    ['/home/ada', '~'],
    ['/home/adam/src', '/home/adam/src'],
  ])('%s → %s', (path, shown) => {
    setHomeFolder('/home/ada/');
    expect(displayPath(path)).toBe(shown);
  });

  it('leaves local paths alone when the home folder is unknown', () => {
    setHomeFolder('');
    expect(displayPath('/home/ada/src')).toBe('/home/ada/src');
  });
});

describe('relativeTime', () => {
  const now = 1_750_000_000;
  it.each([
    [0, 'Just now'],
    [59, 'Just now'],
    [60, '1 min ago'],
    [3599, '59 min ago'],
    [3600, '1 hour ago'],
    [7200, '2 hours ago'],
    [47 * 3600, 'Yesterday'],
    [48 * 3600, '2 days ago'],
    [7 * 86400, '1 week ago'],
    [27 * 86400, '3 weeks ago'],
    [-500, 'Just now'],
  ])('%i seconds ago reads %s', (ago, text) => {
    expect(relativeTime(now - ago, now)).toBe(text);
  });

  it('shows a date from 28 days on, with the year only when it differs', () => {
    const sameYear = relativeTime(now - 28 * 86400, now);
    expect(sameYear).toMatch(/\d/);
    expect(sameYear).not.toMatch(/ago/);
    expect(sameYear).not.toContain('2025');
    expect(relativeTime(now - 400 * 86400, now)).toContain('2024');
  });
});

describe('keyHint', () => {
  // Every hint text the page has, as it reads off macOS.
  it.each([
    ['⌘N', 'Ctrl+N'],
    ['⌘⇧N', 'Ctrl+Shift+N'],
    ['⇧⌘N', 'Ctrl+Shift+N'],
    ['⇧⌘B', 'Ctrl+Shift+B'],
    ['⇧⌘R', 'Ctrl+Shift+R'],
    ['⇧⌘[', 'Ctrl+Shift+['],
    ['⇧⌘]', 'Ctrl+Shift+]'],
    ['⌘⇟', 'Ctrl+Page Down'],
    ['⌘⇞', 'Ctrl+Page Up'],
    ['⇧⌘↑', 'Ctrl+Shift+Up'],
    ['⇧⌘↓', 'Ctrl+Shift+Down'],
    ['⌘,', 'Ctrl+,'],
    ['⌘1', 'Ctrl+1'],
    ['⌘2', 'Ctrl+2'],
    ['⌘3', 'Ctrl+3'],
    ['⌘F', 'Ctrl+F'],
    ['⌘K', 'Ctrl+K'],
    ['⌘O', 'Ctrl+O'],
    ['⌘P', 'Ctrl+P'],
    ['⌘W', 'Ctrl+W'],
    ['⌘↵', 'Ctrl+Enter'],
    ['⌘⏎', 'Ctrl+Enter'],
    ['⌥↑', 'Alt+Up'],
    ['⌥↓', 'Alt+Down'],
    ['⌥⌘F', 'Ctrl+Alt+F'],
    ['⌥⌘I', 'Ctrl+Alt+I'],
    ['⌥⌘S', 'Ctrl+Alt+S'],
    ['⌥⌘T', 'Ctrl+Alt+T'],
    ['Close tab (⌘W)', 'Close tab (Ctrl+W)'],
    ['Commit (⌘↵)', 'Commit (Ctrl+Enter)'],
    ['Hide the inspector (⌥⌘I)', 'Hide the inspector (Ctrl+Alt+I)'],
    ['Show the inspector (⌥⌘I)', 'Show the inspector (Ctrl+Alt+I)'],
    ['Hide the sidebar (⌥⌘S)', 'Hide the sidebar (Ctrl+Alt+S)'],
    ['Show the sidebar (⌥⌘S)', 'Show the sidebar (Ctrl+Alt+S)'],
    ['New worktree (⌘N)', 'New worktree (Ctrl+N)'],
    ['Switch or open a repository (⌘P)', 'Switch or open a repository (Ctrl+P)'],
    ['~/src/app. Switch repository (⌘P)', '~/src/app. Switch repository (Ctrl+P)'],
    ['Next match (⏎)', 'Next match (Enter)'],
    ['Previous match (⇧⏎)', 'Previous match (Shift+Enter)'],
    ['⏎ to run', 'Enter to run'],
    ['/w/app. Click to open here, ⌘-click for a new window.', '/w/app. Click to open here, Ctrl+click for a new window.'],
    ['no shortcut ↑ 2', 'no shortcut ↑ 2'],
  ])('%s reads %s off macOS', (hint, shown) => {
    expect(keyHint(hint, false)).toBe(shown);
    expect(keyHint(hint, true)).toBe(hint);
  });

  // A hint written anywhere in the page leaves no macOS symbol and no key
  // read as "-" off macOS.
  it('formats every symbol text in the page', () => {
    const sources = import.meta.glob(['./**/*.{ts,tsx}', '!./**/*.test.{ts,tsx}', '!./platform.ts'], {
      query: '?raw',
      import: 'default',
      eager: true,
    }) as Record<string, string>;
    const texts = Object.values(sources).flatMap((src) => src.match(/(['"`])[^'"`\n]*[⌘⌥⇧⌃⏎↵][^'"`\n]*\1/g) ?? []);
    // The scan sees the page: the context menu's hint is among the texts.
    expect(texts).toContain("'⌘⏎'");
    for (const text of texts) {
      const shown = keyHint(text.slice(1, -1), false);
      expect(shown, text).not.toMatch(/[⌘⌥⇧⌃⏎↵]|\+-/);
    }
  });
});

describe('systemWords', () => {
  it.each([
    ['fileManager', 'the file manager', 'Finder'],
    ['FileManager', 'File Manager', 'Finder'],
    ['thisComputer', 'this computer', 'this Mac'],
    ['system', 'the system', 'macOS'],
    ['systemPossessive', "the system's", 'macOS'],
    ['installLfs', 'sudo apt install git-lfs', 'brew install git-lfs'],
  ] as const)('%s reads %s, on macOS %s', (word, other, mac) => {
    expect(systemWords(false)[word]).toBe(other);
    expect(systemWords(true)[word]).toBe(mac);
  });
});
