import { memo, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { runEmbed } from '../embed/run';
import { useCtx } from '../app/ctx';
import { matchedCount, recordForRow } from '../app/state';
import { useApp, type Update } from '../app/store';
import type { FileMetadata, MatchResult } from '../app/types';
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
  type RowState,
} from './rules';
import { rowOffsets, visibleRows } from './rowWindow';
import './matchlist.css';

interface RowProps {
  row: MatchResult;
  st: RowState;
  record: FileMetadata | null;
  selected: boolean;
  checked: boolean;
  update: Update;
}

// A row draws from its own props only, so a change elsewhere does not redraw it.
const Row = memo(function Row({ row, st, record, selected, checked, update }: RowProps) {
  const classes = ['match-row', `row-${st}`];
  if (selected) classes.push('selected');
  if (checked) classes.push('checked');
  const preview = record ? previewParts(record) : null;
  return (
    <div
      className={classes.join(' ')}
      data-filename={row.filename}
      data-preview={preview !== null}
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
});

// Only the rows in view (and a margin) are in the DOM; the others are stood for by their
// height. Heights are measured as rows are drawn; a row not drawn yet counts as tall as the
// last drawn row of its kind (with or without the preview line).
const MARGIN_PX = 600;
const UNMEASURED_VIEWPORT_PX = 2000; // no layout (as under test): draw the first rows
const GUESS_PX = { preview: 48, plain: 34 };

function MatchRows({
  matches,
  metadata,
  dirtyFiles,
  selectedFile,
  selectedFiles,
  update,
}: {
  matches: readonly MatchResult[];
  metadata: ReadonlyMap<string, FileMetadata>;
  dirtyFiles: ReadonlySet<string>;
  selectedFile: string | null;
  selectedFiles: ReadonlySet<string>;
  update: Update;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(0);
  const measured = useRef(new Map<string, number>());
  const guess = useRef({ ...GUESS_PX });
  const [version, setVersion] = useState(0);

  const records = useMemo(() => matches.map((row) => recordForRow(metadata, row)), [matches, metadata]);
  const offsets = useMemo(() => {
    const heights = new Float64Array(matches.length);
    for (let i = 0; i < matches.length; i++) {
      heights[i] =
        measured.current.get(matches[i].filename) ?? (records[i] ? guess.current.preview : guess.current.plain);
    }
    return rowOffsets(heights);
    // `version` stands for the measurements kept in the refs.
  }, [matches, records, version]);

  const { first, end } = visibleRows(offsets, scrollTop, viewport > 0 ? viewport : UNMEASURED_VIEWPORT_PX, MARGIN_PX);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const read = () => setViewport(el.clientHeight);
    read();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(read);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // Measure the drawn rows; a height that differs from the one counted moves the rows below.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    let changed = false;
    for (const child of Array.from(el.children)) {
      const row = child as HTMLElement;
      const name = row.dataset.filename;
      if (name === undefined) continue;
      const h = row.offsetHeight;
      if (h <= 0) continue; // no layout
      if (measured.current.get(name) !== h) {
        measured.current.set(name, h);
        changed = true;
      }
      const kind = row.dataset.preview === 'true' ? 'preview' : 'plain';
      if (guess.current[kind] !== h) {
        guess.current[kind] = h;
        changed = true;
      }
    }
    if (changed) setVersion((v) => v + 1);
  });

  const rows = [];
  for (let i = first; i < end; i++) {
    const row = matches[i];
    rows.push(
      <Row
        key={row.filename}
        row={row}
        st={rowState(row, dirtyFiles)}
        record={records[i]}
        selected={selectedFile === row.filename}
        checked={selectedFiles.has(row.filename)}
        update={update}
      />,
    );
  }
  const total = offsets[matches.length];
  return (
    <div className="match-rows" ref={scroller} onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}>
      {first > 0 && <div aria-hidden="true" style={{ height: offsets[first] }} />}
      {rows}
      {end < matches.length && <div aria-hidden="true" style={{ height: total - offsets[end] }} />}
    </div>
  );
}

export function MatchList() {
  const { state, update } = useApp();
  const ctx = useCtx();
  const onEmbed = () => void runEmbed(ctx);
  const { matches, selectedFiles, dirtyFiles, isProcessing } = state;
  const m = useMemo(() => matchedCount(matches), [matches]);
  const everyChecked = useMemo(() => allChecked(matches, selectedFiles), [matches, selectedFiles]);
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
      <MatchRows
        matches={matches}
        metadata={state.metadata}
        dirtyFiles={dirtyFiles}
        selectedFile={state.selectedFile}
        selectedFiles={selectedFiles}
        update={update}
      />
    </section>
  );
}
