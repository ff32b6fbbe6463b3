import { runEmbed } from '../embed/run';
import { useCtx } from '../app/ctx';
import { matchedCount, recordForRow } from '../app/state';
import { useApp } from '../app/store';
import type { MatchResult } from '../app/types';
import {
  allChecked,
  checkableFiles,
  embedButtonDisabled,
  embedButtonText,
  previewParts,
  rowIcon,
  rowLabel,
  rowState,
  toggled,
} from './rules';
import './matchlist.css';

function Row({ row }: { row: MatchResult }) {
  const { state, update } = useApp();
  const st = rowState(row, state.dirtyFiles);
  const record = recordForRow(state.metadata, row);
  const selected = state.selectedFile === row.filename;
  const checked = state.selectedFiles.has(row.filename);
  const classes = ['match-row', `row-${st}`];
  if (selected) classes.push('selected');
  if (checked) classes.push('checked');
  const preview = record ? previewParts(record) : null;
  return (
    <div
      className={classes.join(' ')}
      data-filename={row.filename}
      onClick={() => update((s) => ({ ...s, selectedFile: s.selectedFile === row.filename ? null : row.filename }))}
    >
      <span className="row-check">
        {row.has_metadata && (
          <input
            type="checkbox"
            checked={checked}
            onClick={(e) => e.stopPropagation()}
            onChange={() => update((s) => ({ ...s, selectedFiles: toggled(s.selectedFiles, row.filename) }))}
          />
        )}
      </span>
      <span className="row-icon">{rowIcon(st)}</span>
      <div className="row-main">
        <div className="row-filename mono">{row.filename}</div>
        {preview && (
          <div className="row-preview">
            {preview.fxName !== '' && <span className="row-fx">{preview.fxName}</span>}
            {preview.category !== null ? (
              <span className="row-category">{preview.category}</span>
            ) : (
              <span className="row-needs-ucs">● Needs UCS</span>
            )}
          </div>
        )}
      </div>
      <div className="row-badges">
        {record && record.category === '' && (
          <span className="badge badge-warning" title="Missing UCS Category">
            Needs UCS
          </span>
        )}
        {record && record.photo_filename !== '' && (
          <span className="badge" title="Has photo">
            IMG
          </span>
        )}
        {record && record.latitude !== '' && record.longitude !== '' && (
          <span className="badge" title="Has GPS">
            GPS
          </span>
        )}
        {row.marker_count > 0 && (
          <span className="badge" title={`${row.marker_count} markers`}>
            {row.marker_count} mkr
          </span>
        )}
      </div>
      <span className="row-label">{rowLabel(st, row)}</span>
    </div>
  );
}

export function MatchList() {
  const { state, update } = useApp();
  const ctx = useCtx();
  const onEmbed = () => void runEmbed(ctx);
  const { matches, selectedFiles, dirtyFiles, isProcessing } = state;
  const m = matchedCount(matches);
  const everyChecked = allChecked(matches, selectedFiles);
  return (
    <section className="match-list panel">
      <div className="match-header">
        <div className="match-title">
          <span className="label">Matched Files</span>
          <span className="match-counts">
            {m}/{matches.length}
            {selectedFiles.size > 1 && ` · ${selectedFiles.size} selected`}
          </span>
        </div>
        <button
          type="button"
          className="embed-button"
          disabled={embedButtonDisabled(isProcessing, dirtyFiles, matches)}
          onClick={onEmbed}
        >
          {embedButtonText(isProcessing, dirtyFiles, matches)}
        </button>
      </div>
      {m > 1 && (
        <label className="select-all">
          <input
            type="checkbox"
            checked={everyChecked}
            onChange={() =>
              update((s) => ({
                ...s,
                selectedFiles: allChecked(s.matches, s.selectedFiles) ? new Set() : new Set(checkableFiles(s.matches)),
              }))
            }
          />
          Select all for batch edit
        </label>
      )}
      <div className="match-rows">
        {matches.map((row) => (
          <Row key={row.filename} row={row} />
        ))}
      </div>
    </section>
  );
}
