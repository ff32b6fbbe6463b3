// The settings panel's values and the rule that a renaming change makes embedded files modified.

import type { AppState } from '../app/state';
import type { EmbedSettings, MetadataStrategy } from '../app/types';
import { outputFolderFor } from '../app/paths';

export const STRATEGY_OPTIONS: readonly { value: MetadataStrategy; label: string; tooltip: string }[] = [
  { value: 'Replace', label: 'Replace All', tooltip: 'Strips existing metadata, writes fresh Velquora data' },
  {
    value: 'Merge',
    label: 'Merge (Velquora Wins)',
    // What Merge does: the metadata chunks and the picture are written anew; only old markers can stay.
    tooltip: 'Replaces bext, iXML, INFO and artwork with Velquora data; keeps existing markers when the session has none',
  },
  { value: 'AppendOnly', label: 'Append Only', tooltip: 'Only adds missing chunks, never overwrites existing' },
];

export const FPS_OPTIONS: readonly { value: number; label: string }[] = [
  { value: 23.976, label: '23.976' },
  { value: 24, label: '24' },
  { value: 25, label: '25' },
  { value: 29.97, label: '29.97' },
  { value: 30, label: '30' },
];

export const RENAME_TOOLTIP =
  'Rename output files to UCS-compliant filenames (e.g. AMBUrbn_CityTraffic_QZ_VELQ.wav)';

export type OutputMode = 'inplace' | 'copy';

export function outputMode(s: EmbedSettings): OutputMode {
  return s.output_folder !== null ? 'copy' : 'inplace';
}

/** "Copy to Folder" writes into the WAV folder's sibling (the suffix alone while none is chosen). */
export function withOutputMode(s: EmbedSettings, mode: OutputMode): EmbedSettings {
  return { ...s, output_folder: mode === 'copy' ? outputFolderFor(s.wav_folder) : null };
}

/** Every embedded file becomes modified when renaming is switched: its name may change. */
export function withRenameChange(s: AppState, lastRename: boolean): AppState {
  if (s.settings.rename_files === lastRename) return s;
  const embedded = s.matches.filter((m) => m.status === 'Embedded').map((m) => m.filename);
  if (embedded.length === 0) return s;
  return { ...s, dirtyFiles: new Set([...s.dirtyFiles, ...embedded]) };
}
