// The Cloud Sync panel's state and the pure rules behind it: provider names, labels, dates,
// and how a synced session becomes the application's records.

import { lowerKey, plural, type AppState } from '../app/state';
import type { CloudEntry, CloudManifest, CloudManifestSession, CloudSession, FileMetadata } from '../app/types';

export type CloudMode = 'none' | 'local' | 'dropbox' | 'google';
export type Provider = 'dropbox' | 'google';

export interface PanelState {
  mode: CloudMode;
  folderPath: string | null;
  manifest: CloudManifest | null;
  selectedSessionId: string | null;
  loading: boolean;
  open: boolean;
}

export function initialPanel(): PanelState {
  return { mode: 'none', folderPath: null, manifest: null, selectedSessionId: null, loading: false, open: false };
}

export const PROVIDER_NAMES: Record<Exclude<CloudMode, 'none'>, string> = {
  dropbox: 'Dropbox',
  google: 'Google Drive',
  local: 'Local Folder',
};

export const TOGGLE_TOOLTIP = 'Cloud Sync — Load sessions from Velquora iOS';
export const DIALOG_TITLE = 'Select Velquora Sync Folder';
export const STORE_KEY = 'cloud_sync_folder';

/** The toggle: "{n} session{s} · {provider}" while a manifest is loaded, else "Cloud Sync". */
export function toggleLabel(p: Pick<PanelState, 'mode' | 'manifest'>): string {
  if (p.manifest === null || p.mode === 'none') return 'Cloud Sync';
  const n = p.manifest.sessions.length;
  return `${n} session${plural(n)} · ${PROVIDER_NAMES[p.mode]}`;
}

/** The last part of a path split at "/" or "\" (a trailing separator ignored). */
export function lastPart(path: string): string {
  const parts = path.split(/[\\/]/).filter((x) => x !== '');
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

/** Abbreviated month, day, hour and minute in the system's locale; unreadable dates as written. */
export function shortDate(text: string, locale?: string): string {
  const d = new Date(text);
  if (text === '' || Number.isNaN(d.getTime())) return text;
  return d.toLocaleString(locale, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

/** "{project} · " when there is a project, then "{n} file{s} · {date}". */
export function sessionLine(s: CloudManifestSession, locale?: string): string {
  const project = s.project !== '' ? `${s.project} · ` : '';
  return `${project}${s.file_count} file${plural(s.file_count)} · ${shortDate(s.last_modified_at, locale)}`;
}

const text = (v: string | null | undefined): string => v ?? '';
const num = (v: number | null | undefined): string => (v === null || v === undefined ? '' : String(v));

/** One synced take as the record the embedder uses. */
export function entryToMetadata(e: CloudEntry): FileMetadata {
  const photo = text(e.photoPath);
  return {
    recorder_filename: e.recorderFilename,
    take: e.take,
    scene: text(e.scene),
    project: text(e.project),
    category: text(e.category),
    sub_category: text(e.subCategory),
    cat_id: text(e.catID),
    fx_name: text(e.fxName),
    description: text(e.descriptionText),
    recordist: text(e.creatorID),
    source: text(e.sourceID),
    library: text(e.sourceID),
    location: text(e.location),
    full_location: text(e.fullLocation),
    latitude: num(e.latitude),
    longitude: num(e.longitude),
    user_category: text(e.userCategory),
    vendor_category: text(e.vendorCategory),
    notes: text(e.userData),
    open_tier: text(e.uid),
    microphone: text(e.microphone),
    mic_perspective: text(e.micPerspective),
    session_notes: text(e.notes),
    wild_track: e.isWild,
    timecode_start: e.timecodeStart,
    markers: (e.markers ?? []).map((m) => ({ name: m.name, timecode: m.timestamp, comment: m.comment })),
    photo_filename: photo === '' ? '' : photo.split('/').pop() ?? '',
    altitude: num(e.altitude),
    creation_date: e.createdAt,
  };
}

/** The session's records keyed by lower-cased recorder file name; a later entry wins. */
export function sessionRecords(session: CloudSession): Map<string, FileMetadata> {
  const map = new Map<string, FileMetadata>();
  for (const e of session.entries) map.set(lowerKey(e.recorderFilename), entryToMetadata(e));
  return map;
}

/** The photos of a session in a local sync folder. */
export function localPhotosDir(folderPath: string, sessionId: string): string {
  return `${folderPath}/sessions/${sessionId}/photos`;
}

/** A synced session becomes the application's session; the WAV folder stays as it was. */
export function sessionLoaded(
  s: AppState,
  records: Map<string, FileMetadata>,
  name: string,
  photosDir: string | null,
): AppState {
  const k = records.size;
  return {
    ...s,
    metadata: records,
    displayName: name,
    settings: { ...s.settings, csv_path: '', photos_dir: photosDir, session_name: name === '' ? null : name },
    error: null,
    photoCount: 0,
    matches: [],
    hint: `${k} file${plural(k)} loaded from "${name}" — now select your WAV folder to match.`,
  };
}
