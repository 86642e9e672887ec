// The find bar at the top of the History view.
import type { KeyboardEvent } from 'react';
import { useApp } from '../store';
import { Icon } from '../ui/Icon';
import {
  FIND_FIELD_ID,
  closeFind,
  dateFieldSeconds,
  dateFieldValue,
  setFindFilter,
  setOnlyMatches,
  stepMatch,
} from './find';
import { keyHint } from '../platform';

function countText(busy: boolean, matches: number[] | null): string {
  if (busy) return 'Searching…';
  if (matches === null) return '';
  if (matches.length === 0) return 'No matches';
  return matches.length === 1 ? '1 match' : `${matches.length} matches`;
}

export function FindBar() {
  const search = useApp((s) => s.search);
  const { filter, busy, matches, only } = search;

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      stepMatch(e.shiftKey ? -1 : 1);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      e.nativeEvent.stopImmediatePropagation();
      closeFind();
    }
  };

  const none = !busy && matches !== null && matches.length === 0;
  return (
    <div className="find" role="search" aria-label="Find commits" onKeyDown={onKeyDown}>
      <div className="find-row">
        <Icon name="search" className="find-icon" />
        <input
          id={FIND_FIELD_ID}
          className="find-text"
          type="text"
          placeholder="Message or commit hash"
          spellCheck={false}
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          value={filter.text ?? ''}
          onChange={(e) => setFindFilter({ text: e.target.value })}
        />
        <span className={none ? 'find-count none' : 'find-count'} aria-live="polite">
          {countText(busy, matches)}
        </span>
        <button type="button" className="icon-btn sm" aria-label="Previous match" title={keyHint('Previous match (⇧⏎)')} onClick={() => stepMatch(-1)}>
          <Icon name="up" />
        </button>
        <button type="button" className="icon-btn sm" aria-label="Next match" title={keyHint('Next match (⏎)')} onClick={() => stepMatch(1)}>
          <Icon name="down" />
        </button>
        <button type="button" className="icon-btn sm" aria-label="Close search" title="Close (esc)" onClick={closeFind}>
          <Icon name="close" />
        </button>
      </div>
      <div className="find-filters">
        <input
          className="find-field"
          type="text"
          aria-label="Author"
          placeholder="Author"
          value={filter.author ?? ''}
          onChange={(e) => setFindFilter({ author: e.target.value })}
        />
        <input
          className="find-field mono"
          type="text"
          aria-label="Path"
          placeholder="Path"
          spellCheck={false}
          autoComplete="off"
          value={filter.path ?? ''}
          onChange={(e) => setFindFilter({ path: e.target.value })}
        />
        <label className="find-date">
          From
          <input
            type="date"
            value={dateFieldValue(filter.since)}
            data-empty={dateFieldValue(filter.since) === '' || undefined}
            onChange={(e) => setFindFilter({ since: dateFieldSeconds(e.target.value, false) })}
          />
        </label>
        <label className="find-date">
          To
          <input
            type="date"
            value={dateFieldValue(filter.until)}
            data-empty={dateFieldValue(filter.until) === '' || undefined}
            onChange={(e) => setFindFilter({ until: dateFieldSeconds(e.target.value, true) })}
          />
        </label>
        <label className="find-only">
          <input type="checkbox" checked={only} onChange={(e) => setOnlyMatches(e.target.checked)} /> Only matches
        </label>
      </div>
    </div>
  );
}
