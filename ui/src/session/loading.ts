// How a chosen, dropped, imported or recent session changes the application state.

import { lowerKey, type AppState } from '../app/state';
import type { FileMetadata, MatchResult, ZipImportResult } from '../app/types';
import { outputFolderFor } from '../app/paths';
import type { RecentSession } from './recent';

/** A CSV chosen by hand or dropped: a new session with no name and no photos yet. */
export function csvChosen(s: AppState, csvPath: string): AppState {
  return {
    ...s,
    csvPath,
    settings: { ...s.settings, csv_path: csvPath, session_name: null, photos_dir: null },
    error: null,
    hint: null,
    displayName: '',
    photoCount: 0,
  };
}

/** A WAV folder, written into the sibling output folder. `error` is left to the caller. */
export function wavFolderSet(s: AppState, folder: string): AppState {
  return {
    ...s,
    wavFolder: folder,
    noWavFiles: false,
    settings: { ...s.settings, wav_folder: folder, output_folder: outputFolderFor(folder) },
  };
}

export function folderChosen(s: AppState, folder: string): AppState {
  return { ...wavFolderSet(s, folder), error: null };
}

/** A scan succeeded: its rows, and whether the folder held no WAV file at all. */
export function scanned(s: AppState, matches: MatchResult[]): AppState {
  return { ...s, matches, noWavFiles: matches.length === 0 };
}

/** A scan from the file selector succeeded. */
export function selectorScanned(s: AppState, matches: MatchResult[]): AppState {
  return { ...scanned(s, matches), error: null, selectedFile: null };
}

export function zipLoaded(s: AppState, r: ZipImportResult): AppState {
  let next: AppState = {
    ...s,
    csvPath: r.csv_path,
    settings: {
      ...s.settings,
      csv_path: r.csv_path,
      photos_dir: r.photos_dir ?? null,
      session_name: r.session_name === '' ? null : r.session_name,
    },
    displayName: r.session_name,
    photoCount: r.photo_count,
    error: null,
  };
  if (r.wav_dir != null) next = wavFolderSet(next, r.wav_dir);
  return next;
}

export function recentLoaded(s: AppState, e: RecentSession): AppState {
  return {
    ...s,
    csvPath: e.csvPath,
    wavFolder: e.wavFolder,
    settings: {
      ...s.settings,
      csv_path: e.csvPath,
      wav_folder: e.wavFolder,
      output_folder: outputFolderFor(e.wavFolder),
      photos_dir: e.photosDir,
      session_name: e.name === '' ? null : e.name,
    },
    displayName: e.name,
    photoCount: 0,
    error: null,
  };
}

/**
 * Another session's CSV takes over with its own records: the earlier session's rows and
 * modified marks go with it, so no row of one session stands beside the records of another.
 */
export function sessionSwitched(s: AppState, records: ReadonlyMap<string, FileMetadata>): AppState {
  return { ...s, metadata: records, matches: [], noWavFiles: false, selectedFile: null, dirtyFiles: new Set() };
}

/** The CSV's records keyed by lower-cased recorder file name; a later record wins. */
export function metadataMap(records: readonly FileMetadata[]): Map<string, FileMetadata> {
  const map = new Map<string, FileMetadata>();
  for (const r of records) map.set(lowerKey(r.recorder_filename), r);
  return map;
}

export const WAV_ONLY_HINT =
  'WAV audio detected! You can embed with a session CSV, or switch to Library Organizer above to organize directly.';

export const CLOUD_MARKER = '__cloud__';
