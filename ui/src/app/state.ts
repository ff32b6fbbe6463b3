// The application state shared by the regions, and the values worked out from it.

import type {
  BeamServerStatus,
  EmbedSettings,
  FileMetadata,
  MatchResult,
  MatchStatus,
} from './types';

export type View = 'embed' | 'organize';

export interface BeamArrival {
  sender: string;
  sessionName: string;
  wavCount: number;
  photoCount: number;
}

/** Contents of the embed summary dialog. */
export interface EmbedSummary {
  embeddedCount: number;
  totalCount: number;
  errorCount: number;
  photoCount: number;
  sessionName: string | null;
  outputFolder: string | null;
}

export interface AppState {
  csvPath: string;
  wavFolder: string;
  matches: MatchResult[];
  /** The last scan of the chosen folder succeeded and found no WAV file. */
  noWavFiles: boolean;
  /** Keyed by lower-cased recorder file name (and, after renames or edits, file name). */
  metadata: ReadonlyMap<string, FileMetadata>;
  settings: EmbedSettings;
  isProcessing: boolean;
  error: string | null;
  hint: string | null;
  embedStatusText: string | null;
  displayName: string;
  photoCount: number;
  selectedFile: string | null;
  selectedFiles: ReadonlySet<string>;
  /** Insertion-ordered (a Set keeps insertion order). */
  dirtyFiles: ReadonlySet<string>;
  view: View;
  organizerSource: string;
  isDragging: boolean;
  beamStatus: BeamServerStatus | null;
  beamArrival: BeamArrival | null;
  embedSummary: EmbedSummary | null;
}

export function defaultSettings(): EmbedSettings {
  return {
    csv_path: '',
    wav_folder: '',
    output_folder: null,
    photos_dir: null,
    fps: 24,
    session_name: null,
    metadata_strategy: 'Merge',
    rename_files: true,
  };
}

export function initialState(): AppState {
  return {
    csvPath: '',
    wavFolder: '',
    matches: [],
    noWavFiles: false,
    metadata: new Map(),
    settings: defaultSettings(),
    isProcessing: false,
    error: null,
    hint: null,
    embedStatusText: null,
    displayName: '',
    photoCount: 0,
    selectedFile: null,
    selectedFiles: new Set(),
    dirtyFiles: new Set(),
    view: 'embed',
    organizerSource: '',
    isDragging: false,
    beamStatus: null,
    beamArrival: null,
    embedSummary: null,
  };
}

/** Full Unicode lower case, as the back end keys its records. */
export function lowerKey(s: string): string {
  return s.toLowerCase();
}

/** The session came from cloud sync: records without a CSV. */
export function hasCloudMetadata(s: Pick<AppState, 'csvPath' | 'metadata'>): boolean {
  return s.csvPath === '' && s.metadata.size > 0;
}

/** A row's record: under its lower-cased file name, else under its csv_key. */
export function recordForRow(
  metadata: ReadonlyMap<string, FileMetadata>,
  row: Pick<MatchResult, 'filename' | 'csv_key'>,
): FileMetadata | null {
  const own = metadata.get(lowerKey(row.filename));
  if (own) return own;
  if (row.csv_key != null) return metadata.get(row.csv_key) ?? null;
  return null;
}

/** The text of an error status; none for every other status. */
export function errorOf(status: MatchStatus): string | null {
  return typeof status === 'object' && status !== null && typeof status.Error === 'string' ? status.Error : null;
}

export function embeddedCount(matches: readonly MatchResult[]): number {
  return matches.filter((m) => m.status === 'Embedded').length;
}

export function matchedCount(matches: readonly MatchResult[]): number {
  return matches.filter((m) => m.has_metadata).length;
}

/** "✕ Clear": back to an empty session; hint, view, organizer source and progress stay. */
export function cleared(s: AppState): AppState {
  return {
    ...s,
    csvPath: '',
    wavFolder: '',
    matches: [],
    noWavFiles: false,
    metadata: new Map(),
    selectedFiles: new Set(),
    dirtyFiles: new Set(),
    settings: { ...defaultSettings(), rename_files: false },
    isProcessing: false,
    error: null,
    displayName: '',
    photoCount: 0,
    selectedFile: null,
  };
}

export function showsClear(s: Pick<AppState, 'csvPath' | 'wavFolder' | 'matches'>): boolean {
  return s.csvPath !== '' || s.wavFolder !== '' || s.matches.length > 0;
}

/** "{s}" of the quoted texts: "s" unless the number is 1. */
export function plural(n: number): string {
  return n === 1 ? '' : 's';
}

export type Sidebar = 'batch' | 'detail' | null;

export function sidebarFor(s: Pick<AppState, 'selectedFiles' | 'selectedFile' | 'matches'>): Sidebar {
  if (s.selectedFiles.size >= 2) return 'batch';
  if (s.selectedFile !== null && s.matches.some((m) => m.filename === s.selectedFile)) return 'detail';
  return null;
}

/** Source folder handed to the organizer: the first non-empty candidate. */
export function organizerSourceFor(s: Pick<AppState, 'organizerSource' | 'settings' | 'wavFolder'>): string {
  return s.organizerSource || s.settings.output_folder || s.wavFolder || '';
}

export type EmbedRegion =
  | 'file-selector'
  | 'settings-panel'
  | 'match-list'
  | 'import-session'
  | 'select-wav-folder'
  | 'no-wav-files'
  | 'organizer-collapsed';

/** A session and a WAV folder are chosen, and the folder held no WAV file (a failed scan shows its error instead). */
export function scannedEmpty(s: Pick<AppState, 'matches' | 'wavFolder' | 'noWavFiles'>): boolean {
  return s.noWavFiles && s.matches.length === 0 && s.wavFolder !== '';
}

/** Regions of the "Session Embedder" view, top to bottom. */
export function embedRegions(s: AppState): EmbedRegion[] {
  const out: EmbedRegion[] = ['file-selector', 'settings-panel'];
  const empty = s.matches.length === 0;
  if (!empty) out.push('match-list');
  if (empty && s.csvPath === '') out.push('import-session');
  if (empty && s.csvPath !== '' && s.wavFolder === '') out.push('select-wav-folder');
  if (scannedEmpty(s)) out.push('no-wav-files');
  if (embeddedCount(s.matches) > 0 && (s.csvPath !== '' || hasCloudMetadata(s))) {
    out.push('organizer-collapsed');
  }
  return out;
}
