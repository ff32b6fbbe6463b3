import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import type { FileMetadata } from '../app/types';
import { gpsText, type TextField } from './rules';

interface FieldDef {
  label: string;
  field: TextField | 'timecode' | 'gps';
  wide?: boolean;
}

const FIELDS: readonly FieldDef[] = [
  { label: 'FX Name', field: 'fx_name', wide: true },
  { label: 'Description', field: 'description', wide: true },
  { label: 'Category', field: 'category' },
  { label: 'Sub Category', field: 'sub_category' },
  { label: 'Recordist', field: 'recordist' },
  { label: 'Source', field: 'source' },
  { label: 'Library', field: 'library' },
  { label: 'Location', field: 'location' },
  { label: 'Full Location', field: 'full_location', wide: true },
  { label: 'Microphone', field: 'microphone' },
  { label: 'Mic Perspective', field: 'mic_perspective' },
  { label: 'Timecode', field: 'timecode' },
  { label: 'GPS', field: 'gps', wide: true },
  { label: 'Notes', field: 'notes', wide: true },
  { label: 'Session Notes', field: 'session_notes', wide: true },
  { label: 'Open Tier', field: 'open_tier' },
];

/** A field's editing: Enter or leaving the input stores, Escape reverts. */
function useFieldEdit(value: string, onCommit: (v: string) => void) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(value);
  const input = useRef<HTMLInputElement>(null);
  // Escape ends editing too; the blur that follows must not store.
  const cancelled = useRef(false);

  useEffect(() => {
    if (!editing) setText(value);
  }, [value, editing]);
  useEffect(() => {
    if (editing) input.current?.focus();
  }, [editing]);

  const begin = () => {
    setText(value);
    setEditing(true);
  };
  const finish = () => {
    if (!cancelled.current && text !== value) onCommit(text);
    cancelled.current = false;
    setEditing(false);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      input.current?.blur();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      cancelled.current = true;
      setText(value);
      input.current?.blur();
    }
  };
  return { editing, text, setText, input, begin, finish, onKeyDown };
}

/** One editable field: a click opens the input; Enter or leaving stores, Escape reverts. */
function EditableField({ label, value, wide, onCommit }: {
  label: string;
  value: string;
  wide?: boolean;
  onCommit: (v: string) => void;
}) {
  const { editing, text, setText, input, begin, finish, onKeyDown } = useFieldEdit(value, onCommit);
  if (!editing && value === '') return null;
  return (
    <div className={`field editable${wide ? ' wide' : ''}`} data-field={label}>
      <div className="field-label label">
        {label} <span className="field-pencil">✎</span>
      </div>
      {editing ? (
        <input
          ref={input}
          className="field-input"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onBlur={finish}
          onKeyDown={onKeyDown}
        />
      ) : (
        <div className="field-value" onClick={begin}>
          {value}
        </div>
      )}
    </div>
  );
}

export function FieldGrid({ record, onCommit }: {
  record: FileMetadata;
  onCommit: (field: TextField, value: string) => void;
}) {
  return (
    <div className="field-grid">
      {FIELDS.map((f) => {
        if (f.field === 'timecode') {
          if (record.timecode_start === '') return null;
          return (
            <div key={f.label} className="field" data-field={f.label}>
              <div className="field-label label">{f.label}</div>
              <div className="field-value mono">{record.timecode_start}</div>
            </div>
          );
        }
        if (f.field === 'gps') {
          if (record.latitude === '' || record.longitude === '') return null;
          return (
            <div key={f.label} className="field wide" data-field={f.label}>
              <div className="field-label label">{f.label}</div>
              <div className="field-value mono">{gpsText(record.latitude, record.longitude)}</div>
            </div>
          );
        }
        const field = f.field;
        return (
          <EditableField
            key={f.label}
            label={f.label}
            value={record[field]}
            wide={f.wide}
            onCommit={(v) => onCommit(field, v)}
          />
        );
      })}
    </div>
  );
}
