import { memo, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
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
import { rowHeight, rowOffsets, visibleRows } from './rowWindow';
import './matchlist.css';

interface RowProps {
  row: MatchResult;
  st: RowState;
  record: FileMetadata | null;
  selected: boolean;
  checked: boolean;
  update: Update;
}

// A plain function the row calls, not a component: it adds nothing to draw per row.
function rowBadges(row: MatchResult, record: FileMetadata | null) {
  return (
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
  );
}

// A row draws from its own props only, so a change elsewhere does not redraw it.
const Row = memo(function Row({ row, st, record, selected, checked, update }: RowProps) {
  const classes = ['match-row', `row-${st}`];
  if (selected) classes.push('selected');
  if (checked) classes.push('checked');
  const preview = record ? previewParts(record) : null;
  const label = rowLabel(st, row);
  return (
    <div
      className={classes.join(' ')}
      style={{ height: rowHeight(preview !== null) }}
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
        <div className="row-filename mono" title={row.filename}>
          {row.filename}
        </div>
        {preview && (
          <div className="row-preview">
            {preview.fxName !== '' && (
              <span className="row-fx" title={preview.fxName}>
                {preview.fxName}
              </span>
            )}
            {preview.category !== null ? (
              <span className="row-category" title={preview.category}>
                {preview.category}
              </span>
            ) : (
              <span className="row-needs-ucs">● Needs UCS</span>
            )}
          </div>
        )}
      </div>
      {rowBadges(row, record)}
      <span className="row-label" title={label || undefined}>
        {label}
      </span>
    </div>
  );
});

// Only the rows in view (and a margin) are in the DOM; the others are stood for by their
// height. Every row is drawn at the fixed height of its kind (with or without the preview
// line, its texts cut to one line each), so the list's height is known exactly before any row
// is drawn: the end of the scrollbar is the end of the list, however it is reached.
const MARGIN_PX = 600;
const UNMEASURED_VIEWPORT_PX = 2000; // no layout (as under test): draw the first rows
const MIN_ROWS_PX = 240;

/**
 * The height the rows may take: the room the main area has below their top, so that the end
 * of the list is in view when the list is scrolled to it (however the panels above it wrap);
 * never less than a few rows, and a panel below the list makes the main area scroll instead.
 * None until laid out (the style sheet's bound applies then).
 */
function useRowsRoom(scroller: RefObject<HTMLDivElement>, layoutKey: unknown): number | null {
  const [room, setRoom] = useState<number | null>(null);
  useLayoutEffect(() => {
    const el = scroller.current;
    const main = el?.closest('.main-area');
    const panel = el?.parentElement;
    if (!el || !main || !panel || typeof ResizeObserver === 'undefined') return;
    const measure = () => {
      const top = el.getBoundingClientRect().top - main.getBoundingClientRect().top + main.scrollTop;
      const below = parseFloat(getComputedStyle(main).paddingBottom) + parseFloat(getComputedStyle(panel).borderBottomWidth);
      const r = Math.floor(main.clientHeight - top - (below || 0));
      setRoom(Math.max(MIN_ROWS_PX, r));
    };
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(main);
    return () => ro.disconnect();
  }, [scroller, layoutKey]);
  return room;
}

/** The scroller's height as laid out, followed as it changes; 0 until measured. */
function useViewportHeight(scroller: RefObject<HTMLDivElement>): number {
  const [viewport, setViewport] = useState(0);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const read = () => setViewport(el.clientHeight);
    read();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(read);
    ro.observe(el);
    return () => ro.disconnect();
  }, [scroller]);
  return viewport;
}

interface MatchRowsProps {
  matches: readonly MatchResult[];
  metadata: ReadonlyMap<string, FileMetadata>;
  dirtyFiles: ReadonlySet<string>;
  selectedFile: string | null;
  selectedFiles: ReadonlySet<string>;
  update: Update;
  /** Changes whenever what lies above the rows in the list changes. */
  layoutKey: unknown;
}

function MatchRows({ matches, metadata, dirtyFiles, selectedFile, selectedFiles, update, layoutKey }: MatchRowsProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const room = useRowsRoom(scroller, layoutKey);
  const viewport = useViewportHeight(scroller);

  const records = useMemo(() => matches.map((row) => recordForRow(metadata, row)), [matches, metadata]);
  const offsets = useMemo(() => rowOffsets(records.map((r) => rowHeight(r !== null))), [records]);

  const { first, end } = visibleRows(offsets, scrollTop, viewport > 0 ? viewport : UNMEASURED_VIEWPORT_PX, MARGIN_PX);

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
    <div
      className="match-rows"
      ref={scroller}
      style={room === null ? undefined : { maxHeight: room }}
      onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
    >
      {first > 0 && <div aria-hidden="true" style={{ height: offsets[first] }} />}
      {rows}
      {end < matches.length && <div aria-hidden="true" style={{ height: total - offsets[end] }} />}
    </div>
  );
}

/** `onEmbed` is the embed run, handed in by the page. */
export function MatchList({ onEmbed }: { onEmbed: () => void }) {
  const { state, update } = useApp();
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
        layoutKey={m > 1}
      />
    </section>
  );
}
