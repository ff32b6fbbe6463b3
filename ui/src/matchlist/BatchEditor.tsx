import { useState } from 'react';
import { plural } from '../app/state';
import { useApp } from '../app/store';
import { batchApply, batchValues, type TextField } from './rules';
import './matchlist.css';

const FIELDS: readonly { label: string; field: TextField; wide?: boolean }[] = [
    { label: 'Recordist', field: 'recordist' },
    { label: 'Source', field: 'source' },
    { label: 'Library', field: 'library' },
    { label: 'Category', field: 'category' },
    { label: 'Sub Category', field: 'sub_category' },
    { label: 'Cat ID', field: 'cat_id' },
    { label: 'Location', field: 'location' },
    { label: 'Full Location', field: 'full_location', wide: true },
    { label: 'Microphone', field: 'microphone' },
    { label: 'Mic Perspective', field: 'mic_perspective' },
    { label: 'Description', field: 'description', wide: true },
    { label: 'Notes', field: 'notes', wide: true },
    { label: 'Session Notes', field: 'session_notes', wide: true },
    { label: 'Open Tier', field: 'open_tier' },
];

export function BatchEditor() {
  const { state, update } = useApp();
  const [inputs, setInputs] = useState<Partial<Record<TextField, string>>>({});
  const [applied, setApplied] = useState(false);
  const n = state.selectedFiles.size;
  const k = Object.keys(batchValues(inputs)).length;

  const apply = () => {
    if (k === 0) return;
    update((s) => batchApply(s, s.selectedFiles, inputs));
    setApplied(true);
  };
  return (
    <div className="detail-panel batch-editor">
      <div className="detail-head">
        <div className="detail-titles">
          <h2 className="detail-heading">Batch Edit</h2>
          <div className="detail-filename">{n} files selected</div>
        </div>
        <button type="button" className="detail-close" onClick={() => update((s) => ({ ...s, selectedFiles: new Set() }))}>
          ×
        </button>
      </div>
      <div className="detail-body">
        <p className="batch-note">Only fields you fill in will be applied. Empty fields are left unchanged.</p>
        <div className="batch-grid">
              {FIELDS.map((f) => (
                <label key={f.field} className={`batch-field${f.wide ? ' wide' : ''}`}>
                  <span className="label">{f.label}</span>
                  <input
                    className="field-input"
                    data-field={f.label}
                    placeholder={`Set for all ${n} files…`}
                    value={inputs[f.field] ?? ''}
                    onChange={(e) => {
                      const v = e.target.value;
                      setInputs((old) => ({ ...old, [f.field]: v }));
                      setApplied(false);
                    }}
                    onKeyDown={(e) => {
                      if (e.key === 'Enter') apply();
                    }}
                  />
                </label>
              ))}
        </div>
        <button type="button" className="batch-apply" disabled={k === 0} onClick={apply}>
          {applied ? `✓ Applied to ${n} files` : `Apply ${k} field${plural(k)} to ${n} files`}
        </button>
      </div>
    </div>
  );
}
