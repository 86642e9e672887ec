// An editable list of short texts: one input per row, a remove button each, and Add.
import { useRef } from 'react';
import { Icon } from '../ui/Icon';
import { useFocusAddedRow } from '../ui/focus';

export interface ListEditorProps {
  label: string;
  hint: string;
  items: string[];
  placeholder: string;
  onChange: (items: string[]) => void;
}

export function ListEditor({ label, hint, items, placeholder, onChange }: ListEditorProps) {
  const box = useRef<HTMLDivElement>(null);
  const focusAdded = useFocusAddedRow(box, items.length, '.le-row');
  return (
    <div className="list-editor" role="group" aria-label={label} ref={box}>
      <div className="wt-label">{label}</div>
      <div className="wt-hint">{hint}</div>
      {items.map((item, i) => (
        // Rows are identified by their position.
        <div className="le-row" key={i}>
          <input
            className="text-input mono sm"
            placeholder={placeholder}
            aria-label={`${label} ${i + 1}`}
            spellCheck={false}
            autoComplete="off"
            value={item}
            onChange={(e) => onChange(items.map((x, k) => (k === i ? e.target.value : x)))}
          />
          <button
            type="button"
            className="icon-btn sm"
            aria-label={`Remove ${item === '' ? 'this row' : item}`}
            onClick={() => onChange(items.filter((_, k) => k !== i))}
          >
            <Icon name="close" />
          </button>
        </div>
      ))}
      <button type="button" className="link-btn le-add" onClick={() => {
          focusAdded();
          onChange([...items, '']);
        }}
      >
        Add
      </button>
    </div>
  );
}
