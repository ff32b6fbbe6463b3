// The four embed preferences in the settings store: read once at start, then written back
// whole after the read and after every change of the values they mirror.

import { storeGet, storeWrite } from '../app/bridge';
import { FRAME_RATES, METADATA_STRATEGIES, type EmbedSettings, type MetadataStrategy } from '../app/types';

export const PREF_FPS = 'pref_fps';
export const PREF_METADATA_STRATEGY = 'pref_metadata_strategy';
export const PREF_RENAME_FILES = 'pref_rename_files';
export const PREF_USE_OUTPUT_FOLDER = 'pref_use_output_folder';

export interface StoredPreferences {
  fps?: number;
  metadata_strategy?: MetadataStrategy;
  rename_files?: boolean;
}

/** Keeps only values of the right kind; anything else counts as absent. */
export function parsePreferences(raw: Record<string, unknown>): StoredPreferences {
  const out: StoredPreferences = {};
  const fps = raw[PREF_FPS];
  if (typeof fps === 'number' && FRAME_RATES.includes(fps)) out.fps = fps;
  const strategy = raw[PREF_METADATA_STRATEGY];
  if (typeof strategy === 'string' && (METADATA_STRATEGIES as readonly string[]).includes(strategy)) {
    out.metadata_strategy = strategy as MetadataStrategy;
  }
  const rename = raw[PREF_RENAME_FILES];
  if (typeof rename === 'boolean') out.rename_files = rename;
  return out;
}

/**
 * Stored values replace the defaults. The output folder stays as it is whatever
 * pref_use_output_folder says: no WAV folder is known at start.
 */
export function applyPreferences(settings: EmbedSettings, prefs: StoredPreferences): EmbedSettings {
  return { ...settings, ...prefs };
}

export function preferenceEntries(settings: EmbedSettings): Record<string, unknown> {
  return {
    [PREF_FPS]: settings.fps,
    [PREF_METADATA_STRATEGY]: settings.metadata_strategy,
    [PREF_RENAME_FILES]: settings.rename_files,
    [PREF_USE_OUTPUT_FOLDER]: settings.output_folder !== null,
  };
}

/** The values whose change triggers a write, as one comparable key. */
export function preferenceKey(s: EmbedSettings): string {
  return JSON.stringify([s.fps, s.metadata_strategy, s.rename_files, s.output_folder]);
}

export async function readPreferences(): Promise<StoredPreferences> {
  return parsePreferences(await storeGet([PREF_FPS, PREF_METADATA_STRATEGY, PREF_RENAME_FILES, PREF_USE_OUTPUT_FOLDER]));
}

// Store calls may be answered out of order; writes go one after the other so that the
// last change is the one that stays.
let lastWrite: Promise<unknown> = Promise.resolve();

export function writePreferences(settings: EmbedSettings): Promise<void> {
  const entries = preferenceEntries(settings);
  const next = lastWrite.then(() => storeWrite(entries));
  lastWrite = next;
  return next.then(() => undefined);
}

/**
 * Writes the preferences whenever the values they mirror differ from the last write.
 * Called with the current settings after the start read has finished.
 */
export function preferenceSync(write: (s: EmbedSettings) => Promise<void> = writePreferences) {
  let last: string | null = null;
  return (settings: EmbedSettings) => {
    const key = preferenceKey(settings);
    if (key === last) return;
    last = key;
    void write(settings);
  };
}
