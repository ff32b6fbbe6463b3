import { describe, expect, it } from 'vitest';
import {
  cleared,
  embedRegions,
  embeddedCount,
  hasCloudMetadata,
  initialState,
  matchedCount,
  organizerSourceFor,
  recordForRow,
  showsClear,
  sidebarFor,
  type AppState,
} from './state';
import type { FileMetadata, MatchResult } from './types';

function meta(recorder_filename: string): FileMetadata {
  return { recorder_filename } as FileMetadata;
}

function row(filename: string, status: MatchResult['status'], has_metadata = true, csv_key?: string): MatchResult {
  return { filename, wav_path: `/w/${filename}`, marker_count: 0, has_metadata, status, ...(csv_key ? { csv_key } : {}) };
}

function state(over: Partial<AppState>): AppState {
  return { ...initialState(), ...over };
}

describe('derived values', () => {
  it('hasCloudMetadata needs records and no CSV', () => {
    const records = new Map([['a.wav', meta('A.wav')]]);
    expect(hasCloudMetadata(state({ metadata: records }))).toBe(true);
    expect(hasCloudMetadata(state({ metadata: records, csvPath: '/s.csv' }))).toBe(false);
    expect(hasCloudMetadata(state({}))).toBe(false);
  });

  it("a row's record: lower-cased file name first, then csv_key, else none", () => {
    const records = new Map([
      ['straße_01.wav', meta('STRASSE')],
      ['orig.wav', meta('ORIG')],
    ]);
    expect(recordForRow(records, { filename: 'STRAßE_01.WAV' })?.recorder_filename).toBe('STRASSE');
    expect(recordForRow(records, { filename: 'Renamed.wav', csv_key: 'orig.wav' })?.recorder_filename).toBe('ORIG');
    expect(recordForRow(records, { filename: 'Renamed.wav' })).toBeNull();
    expect(recordForRow(records, { filename: 'Renamed.wav', csv_key: 'gone.wav' })).toBeNull();
    // Names that are properties of plain objects are not records.
    expect(recordForRow(records, { filename: 'constructor' })).toBeNull();
  });

  it('counts embedded rows and rows with metadata', () => {
    const rows = [row('a', 'Embedded'), row('b', 'Ready'), row('c', { Error: 'x' }), row('d', 'NoMatch', false)];
    expect(embeddedCount(rows)).toBe(1);
    expect(matchedCount(rows)).toBe(3);
  });

  it('organizer source: first non-empty of drop source, output folder, WAV folder', () => {
    const s = initialState();
    expect(organizerSourceFor(s)).toBe('');
    expect(organizerSourceFor({ ...s, wavFolder: '/w' })).toBe('/w');
    expect(organizerSourceFor({ ...s, wavFolder: '/w', settings: { ...s.settings, output_folder: '/w_velquora' } })).toBe('/w_velquora');
    expect(organizerSourceFor({ ...s, wavFolder: '/w', organizerSource: '/drop.wav', settings: { ...s.settings, output_folder: '/o' } })).toBe('/drop.wav');
  });
});

describe('"✕ Clear"', () => {
  it('empties the session, resets settings with renaming off, keeps hint, view, source and progress', () => {
    const before = state({
      csvPath: '/s.csv',
      wavFolder: '/w',
      matches: [row('a', 'Embedded')],
      metadata: new Map([['a', meta('a')]]),
      settings: { csv_path: '/s.csv', wav_folder: '/w', output_folder: '/w_velquora', photos_dir: '/p', fps: 29.97, session_name: 'S', metadata_strategy: 'Replace', rename_files: true },
      isProcessing: true,
      error: 'Scan failed: x',
      hint: 'a hint',
      embedStatusText: 'Embedding 1 of 2',
      displayName: 'S',
      photoCount: 3,
      selectedFile: 'a',
      selectedFiles: new Set(['a', 'b']),
      dirtyFiles: new Set(['a']),
      view: 'organize',
      organizerSource: '/drop',
      beamArrival: { sender: 'x', sessionName: 'y', wavCount: 1, photoCount: 0 },
    });
    const after = cleared(before);
    expect(after).toEqual({
      ...initialState(),
      settings: { ...initialState().settings, rename_files: false },
      hint: 'a hint',
      embedStatusText: 'Embedding 1 of 2',
      view: 'organize',
      organizerSource: '/drop',
      beamArrival: before.beamArrival,
    });
  });

  it.each([
    [{}, false],
    [{ csvPath: '/s.csv' }, true],
    [{ wavFolder: '/w' }, true],
    [{ matches: [row('a', 'NoMatch', false)] }, true],
  ] as [Partial<AppState>, boolean][])('the button shows only with a session (%o)', (over, shown) => {
    expect(showsClear(state(over))).toBe(shown);
  });
});

describe('layout', () => {
  it.each([
    ['nothing selected', {}, null],
    ['a selected row', { selectedFile: 'a' }, 'detail'],
    ['a selected file no longer listed', { selectedFile: 'gone' }, null],
    ['two checked and a row selected', { selectedFile: 'a', selectedFiles: new Set(['a', 'b']) }, 'batch'],
    ['one checked', { selectedFiles: new Set(['a']) }, null],
  ] as [string, Partial<AppState>, string | null][])('sidebar: %s', (_, over, want) => {
    expect(sidebarFor(state({ matches: [row('a', 'Ready'), row('b', 'Ready')], ...over }))).toBe(want);
  });

  const cloud = new Map([['a', meta('a')]]);
  it.each([
    ['empty start', {}, ['import-session']],
    ['CSV without folder', { csvPath: '/s.csv' }, ['select-wav-folder']],
    ['CSV and folder, not scanned yet or the scan failed', { csvPath: '/s.csv', wavFolder: '/w' }, []],
    ['CSV and folder, no WAV in the folder', { csvPath: '/s.csv', wavFolder: '/w', noWavFiles: true }, ['no-wav-files']],
    ['rows, none embedded', { csvPath: '/s.csv', matches: [row('a', 'Ready')] }, ['match-list']],
    ['rows embedded from a CSV', { csvPath: '/s.csv', matches: [row('a', 'Embedded')] }, ['match-list', 'organizer-collapsed']],
    ['rows embedded from cloud records', { metadata: cloud, matches: [row('a', 'Embedded')] }, ['match-list', 'organizer-collapsed']],
    ['rows embedded without any records', { matches: [row('a', 'Embedded')] }, ['match-list']],
  ] as [string, Partial<AppState>, string[]][])('embed view: %s', (_, over, rest) => {
    expect(embedRegions(state(over))).toEqual(['file-selector', 'settings-panel', ...rest]);
  });
});
