// The back end's records as they cross the command boundary (snake_case keys), each key in the
// record's field order. tests/unit/command_table_test.cpp holds every type here against what the back
// end writes and what its readers take: keep to plain interfaces, unions and literals it can read.

export interface MarkerData {
  name: string;
  timecode: string;
  comment: string;
}

export interface FileMetadata {
  recorder_filename: string;
  take: number;
  scene: string;
  project: string;
  category: string;
  sub_category: string;
  cat_id: string;
  fx_name: string;
  description: string;
  recordist: string;
  source: string;
  library: string;
  location: string;
  full_location: string;
  latitude: string;
  longitude: string;
  user_category: string;
  vendor_category: string;
  notes: string;
  open_tier: string;
  microphone: string;
  mic_perspective: string;
  session_notes: string;
  wild_track: boolean;
  timecode_start: string;
  markers: MarkerData[];
  photo_filename: string;
  altitude: string;
  creation_date: string;
}

export type MatchStatus = 'Ready' | 'Embedded' | 'NoMatch' | { Error: string };

export interface MatchResult {
  filename: string;
  wav_path: string;
  marker_count: number;
  has_metadata: boolean;
  status: MatchStatus;
  csv_key?: string;
}

export type MetadataStrategy = 'Replace' | 'Merge' | 'AppendOnly';
export const METADATA_STRATEGIES: readonly MetadataStrategy[] = ['Replace', 'Merge', 'AppendOnly'];

export interface EmbedSettings {
  csv_path: string;
  wav_folder: string;
  output_folder: string | null;
  photos_dir: string | null;
  fps: number;
  session_name: string | null;
  metadata_strategy: MetadataStrategy;
  rename_files: boolean;
}

export const FRAME_RATES: readonly number[] = [23.976, 24, 25, 29.97, 30];

export interface ReEmbedResult {
  filename: string;
  wav_path: string;
}

export interface WaveformData {
  peaks: number[];
  sample_rate: number;
  total_samples: number;
}

export interface ZipImportResult {
  csv_path: string;
  photos_dir: string | null;
  wav_dir: string | null;
  extract_dir: string;
  photo_count: number;
  wav_count: number;
  session_name: string;
}

export interface BeamServerStatus {
  running: boolean;
  port: number;
  ip: string;
  computer_name: string;
}

export interface BeamEventPayload {
  result: ZipImportResult;
  sender: string;
}

// The library organizer's records.

export interface OrganizeSettings {
  source_dir: string;
  library_root: string;
  use_subcategory_folders: boolean;
  structure_mode: string | null;
}

export interface OrganizePlanEntry {
  filename: string;
  source: string;
  destination: string;
  relative_path: string;
  category: string;
  sub_category: string;
  size_bytes: number;
  will_skip: boolean;
  skip_reason: string | null;
}

export interface OrganizePlan {
  entries: OrganizePlanEntry[];
  total_size_bytes: number;
  copy_count: number;
  skip_count: number;
  new_folders: string[];
}

export type OrganizeStatus = 'Copied' | { Skipped: string } | { Error: string };

export interface OrganizeResult {
  filename: string;
  destination: string;
  status: OrganizeStatus;
}

export interface ImportFileEntry {
  filename: string;
  destination: string;
  size_bytes: number;
  status: string;
}

export interface ImportRecord {
  date: string;
  source_folder: string;
  files_copied: number;
  files_skipped: number;
  total_size_bytes: number;
  nesting: string;
  files: ImportFileEntry[];
}

// The mobile application's sync files (snake_case manifest and header, camelCase entries).

export interface CloudManifestSession {
  id: string;
  name: string;
  project: string;
  file_count: number;
  last_modified_at: string;
  is_general: boolean;
}

export interface CloudManifest {
  version: number;
  app_version: string;
  device_name: string;
  last_synced_at: string;
  sessions: CloudManifestSession[];
}

export interface CloudMarker {
  id: string;
  name: string;
  comment: string;
  timestamp: string;
  color: string;
  sampleOffset: number;
}

export interface CloudEntry {
  id: string;
  recorderFilename: string;
  take: number;
  isWild: boolean;
  timecodeStart: string;
  createdAt: string;
  category?: string | null;
  subCategory?: string | null;
  catID?: string | null;
  fxName?: string | null;
  location?: string | null;
  fullLocation?: string | null;
  latitude?: number | null;
  longitude?: number | null;
  altitude?: number | null;
  creatorID?: string | null;
  sourceID?: string | null;
  userCategory?: string | null;
  vendorCategory?: string | null;
  userData?: string | null;
  uid?: string | null;
  microphone?: string | null;
  micPerspective?: string | null;
  descriptionText?: string | null;
  photoPath?: string | null;
  scene?: string | null;
  project?: string | null;
  notes?: string | null;
  markers?: CloudMarker[];
}

export interface CloudSession {
  version: number;
  session: { id: string; name: string; project: string };
  entries: CloudEntry[];
}

export interface CloudStatus {
  dropbox: boolean;
  google: boolean;
}
