// Records and rows for tests.

import type { FileMetadata, MatchResult } from '../app/types';

export function record(name: string, extra: Partial<FileMetadata> = {}): FileMetadata {
  return {
    recorder_filename: name,
    take: 1,
    scene: '',
    project: '',
    category: '',
    sub_category: '',
    cat_id: '',
    fx_name: '',
    description: '',
    recordist: '',
    source: '',
    library: '',
    location: '',
    full_location: '',
    latitude: '',
    longitude: '',
    user_category: '',
    vendor_category: '',
    notes: '',
    open_tier: '',
    microphone: '',
    mic_perspective: '',
    session_notes: '',
    wild_track: false,
    timecode_start: '',
    markers: [],
    photo_filename: '',
    altitude: '',
    creation_date: '',
    ...extra,
  };
}

export function row(filename: string, status: MatchResult['status'], csv_key?: string): MatchResult {
  return { filename, wav_path: `/w/${filename}`, marker_count: 0, has_metadata: status !== 'NoMatch', status, csv_key };
}
