// Rules of the match list, the detail panel and the edits.

import { errorOf, lowerKey, recordForRow } from '../app/state';
import type { FileMetadata, MarkerData, MatchResult, MatchStatus } from '../app/types';

export type RowState = 'modified' | 'embedded' | 'ready' | 'nomatch' | 'error' | 'unknown';

export function rowState(row: MatchResult, dirtyFiles: ReadonlySet<string>): RowState {
  if (dirtyFiles.has(row.filename)) return 'modified';
  const st: MatchStatus = row.status;
  if (st === 'Embedded') return 'embedded';
  if (st === 'Ready') return 'ready';
  if (st === 'NoMatch') return 'nomatch';
  if (typeof st === 'object' && st !== null && typeof st.Error === 'string') return 'error';
  return 'unknown';
}

export { errorOf };

export function rowIcon(state: RowState): string {
  return { modified: '●', embedded: '✓', ready: '●', nomatch: '⊘', error: '✗', unknown: '?' }[state];
}

export function rowLabel(state: RowState, row: MatchResult): string {
  switch (state) {
    case 'modified':
      return 'Embed';
    case 'embedded':
      return 'Done';
    case 'ready':
      return 'Ready';
    case 'nomatch':
      return 'No CSV';
    case 'error':
      return errorOf(row.status) ?? '';
    default:
      return '';
  }
}

export function embedButtonText(
  isProcessing: boolean,
  dirtyFiles: ReadonlySet<string>,
  matches: readonly MatchResult[],
): string {
  if (isProcessing) return 'Embedding…';
  if (dirtyFiles.size > 0) return `${dirtyFiles.size} Modified — Embed All`;
  const done = matches.filter((m) => m.status === 'Embedded').length;
  if (done > 0) return `✓ ${done} Done — Embed Remaining`;
  return 'Embed All';
}

export function embedButtonDisabled(
  isProcessing: boolean,
  dirtyFiles: ReadonlySet<string>,
  matches: readonly MatchResult[],
): boolean {
  // A file that failed can be embedded again once the cause is fixed.
  return (
    isProcessing || (dirtyFiles.size === 0 && !matches.some((m) => m.status === 'Ready' || errorOf(m.status) !== null))
  );
}

/** Second line of a row: fx_name, then "category / sub", or the "Needs UCS" warning. */
export function previewParts(rec: FileMetadata): { fxName: string; category: string | null } {
  const category =
    rec.category === '' ? null : rec.sub_category !== '' ? `${rec.category} / ${rec.sub_category}` : rec.category;
  return { fxName: rec.fx_name, category };
}

/** Rows with metadata, the ones that can be checked. */
export function checkableFiles(matches: readonly MatchResult[]): string[] {
  return matches.filter((m) => m.has_metadata).map((m) => m.filename);
}

export function allChecked(matches: readonly MatchResult[], selected: ReadonlySet<string>): boolean {
  const files = checkableFiles(matches);
  return files.length > 0 && files.every((f) => selected.has(f));
}

export function toggled<T>(set: ReadonlySet<T>, item: T): Set<T> {
  const next = new Set(set);
  if (next.has(item)) next.delete(item);
  else next.add(item);
  return next;
}

/** GPS as "lat, lon" with five decimals; a text that is no number is shown as it is. */
export function gpsText(latitude: string, longitude: string): string {
  const fmt = (t: string) => {
    const n = Number(t.trim());
    return t.trim() !== '' && Number.isFinite(n) ? n.toFixed(5) : t;
  };
  return `${fmt(latitude)}, ${fmt(longitude)}`;
}

function leadingInt(part: string): number {
  const n = parseInt(part, 10);
  return Number.isNaN(n) ? 0 : n;
}

/** Sample position of an "hh:mm:ss:ff" text; fewer than four parts count as 0. */
export function timecodeSamples(tc: string, fps: number, sampleRate: number): number {
  const parts = tc.split(':');
  if (parts.length < 4) return 0;
  const [h, m, s, f] = parts.slice(0, 4).map(leadingInt);
  const seconds = 3600 * h + 60 * m + s + f / fps;
  return Math.floor(seconds * sampleRate);
}

/** x positions (0..width) of the markers that fall inside the file. */
export function markerPositions(
  markers: readonly MarkerData[],
  timecodeStart: string,
  fps: number,
  sampleRate: number,
  totalSamples: number,
  width: number,
): number[] {
  if (markers.length === 0 || totalSamples <= 0) return [];
  const s0 = timecodeSamples(timecodeStart === '' ? '00:00:00:00' : timecodeStart, fps, sampleRate);
  const out: number[] = [];
  for (const m of markers) {
    const p = (timecodeSamples(m.timecode, fps, sampleRate) - s0) / totalSamples;
    if (p >= 0 && p <= 1) out.push(p * width);
  }
  return out;
}

export type TextField =
  | 'fx_name'
  | 'description'
  | 'category'
  | 'sub_category'
  | 'cat_id'
  | 'recordist'
  | 'source'
  | 'library'
  | 'location'
  | 'full_location'
  | 'microphone'
  | 'mic_perspective'
  | 'notes'
  | 'session_notes'
  | 'open_tier';

export interface EditState {
  metadata: ReadonlyMap<string, FileMetadata>;
  matches: readonly MatchResult[];
  dirtyFiles: ReadonlySet<string>;
}

/**
 * Writes the values into the file's record: under its own lower-cased name, else a copy of
 * the record under its csv_key is stored under that name. Returns null when it has none.
 */
function writeRecord(
  metadata: Map<string, FileMetadata>,
  row: MatchResult | undefined,
  filename: string,
  values: Partial<Record<TextField, string>>,
): boolean {
  const key = lowerKey(filename);
  const own = metadata.get(key);
  if (own) {
    metadata.set(key, { ...own, ...values });
    return true;
  }
  const viaCsv = row?.csv_key != null ? metadata.get(row.csv_key) : undefined;
  if (viaCsv) {
    metadata.set(key, { ...viaCsv, ...values });
    return true;
  }
  return false;
}

/** A single field of one file changed in the detail panel. */
export function storeFieldChange<S extends EditState>(s: S, filename: string, field: TextField, value: string): S {
  const row = s.matches.find((m) => m.filename === filename);
  const metadata = new Map(s.metadata);
  if (!writeRecord(metadata, row, filename, { [field]: value })) return s;
  const dirtyFiles = row?.status === 'Embedded' ? new Set([...s.dirtyFiles, filename]) : s.dirtyFiles;
  return { ...s, metadata, dirtyFiles };
}

/** The batch editor's non-empty inputs, trimmed. */
export function batchValues(inputs: Partial<Record<TextField, string>>): Partial<Record<TextField, string>> {
  const out: Partial<Record<TextField, string>> = {};
  for (const [k, v] of Object.entries(inputs)) {
    const t = (v ?? '').trim();
    if (t !== '') out[k as TextField] = t;
  }
  return out;
}

export function batchApply<S extends EditState>(
  s: S,
  selected: ReadonlySet<string>,
  inputs: Partial<Record<TextField, string>>,
): S {
  const values = batchValues(inputs);
  if (Object.keys(values).length === 0) return s;
  const metadata = new Map(s.metadata);
  const dirty = new Set(s.dirtyFiles);
  for (const f of selected) {
    // A check mark left over from another session names no row here.
    const row = s.matches.find((m) => m.filename === f);
    if (!row) continue;
    writeRecord(metadata, row, f, values);
    if (row.status === 'Embedded') dirty.add(f);
  }
  return { ...s, metadata, dirtyFiles: dirty };
}

export { recordForRow };
