import { describe, expect, it } from 'vitest';
import { initialState, type AppState } from '../app/state';
import type { FileMetadata, ZipImportResult } from '../app/types';
import { planDrop } from './drop';
import { csvChosen, folderChosen, metadataMap, recentLoaded, zipLoaded } from './loading';
import { parentPath, photosDirBeside, shortenPath } from './paths';
import { ageText, parseRecent, withoutRecent, withRecent, type RecentSession } from './recent';

describe('shortenPath', () => {
  const p45 = '/Users/rec/Sessions/2024/field-day/take01.csv'.padEnd(45, 'x');
  it.each([
    [p45, 45, p45],
    [p45 + 'y', 45, '…/2024/field-day/' + p45.split('/').pop() + 'y'],
    ['/' + 'a'.repeat(30) + '/' + 'b'.repeat(20), 45, '…//' + 'a'.repeat(30) + '/' + 'b'.repeat(20)],
    [p45 + 'abcde', 50, p45 + 'abcde'],
    ['', 45, ''],
  ])('%s at %i', (path, limit, shown) => {
    expect(shortenPath(path, limit)).toBe(shown);
  });

  it('counts characters, not UTF-16 units', () => {
    const p = '/ä/' + '🎙'.repeat(42);
    expect([...p].length).toBe(45);
    expect(shortenPath(p)).toBe(p);
  });
});

describe('derived folders', () => {
  it.each([
    ['/a/b/s.csv', '/a/b/photos'],
    ['C:\\rec\\s.csv', 'C:\\rec/photos'],
    ['s.csv', '/photos'],
  ])('photos beside %s', (csv, photos) => expect(photosDirBeside(csv)).toBe(photos));

  it.each([
    ['/a/b/x.wav', '/a/b'],
    ['C:\\rec\\day\\x.WAV', 'C:/rec/day'],
  ])('parent of %s', (p, parent) => expect(parentPath(p)).toBe(parent));
});

describe('recent sessions', () => {
  const entry = (csvPath: string, timestamp = 1): RecentSession => ({
    name: 'S',
    csvPath,
    wavFolder: '/w',
    photosDir: null,
    timestamp,
  });

  it('puts the newest first, replaces the same CSV and keeps five', () => {
    let list: RecentSession[] = [];
    for (let i = 1; i <= 6; i++) list = withRecent(list, entry(`/s${i}.csv`, i));
    expect(list.map((e) => e.csvPath)).toEqual(['/s6.csv', '/s5.csv', '/s4.csv', '/s3.csv', '/s2.csv']);
    list = withRecent(list, entry('/s3.csv', 99));
    expect(list.map((e) => e.csvPath)).toEqual(['/s3.csv', '/s6.csv', '/s5.csv', '/s4.csv', '/s2.csv']);
    expect(list[0].timestamp).toBe(99);
  });

  it('removes by CSV path from the list as stored now', () => {
    const stored = [entry('/new.csv'), entry('/a.csv'), entry('/b.csv')];
    expect(withoutRecent(stored, '/a.csv').map((e) => e.csvPath)).toEqual(['/new.csv', '/b.csv']);
  });

  it.each([[null], ['text'], [{ csvPath: '/x' }], [42]])('a stored %j that is not a list is empty', (raw) => {
    expect(parseRecent(raw)).toEqual([]);
  });

  it('keeps well-formed entries of a stored list', () => {
    const raw = [entry('/a.csv'), { name: 'no path' }, { ...entry('/b.csv'), photosDir: '/p' }];
    expect(parseRecent(raw).map((e) => [e.csvPath, e.photosDir])).toEqual([
      ['/a.csv', null],
      ['/b.csv', '/p'],
    ]);
  });

  const MIN = 60_000;
  it.each([
    [0, 'Just now'],
    [59_999, 'Just now'],
    [MIN, '1m ago'],
    [59 * MIN + 59_000, '59m ago'],
    [60 * MIN, '1h ago'],
    [24 * 60 * MIN - 1, '23h ago'],
    [24 * 60 * MIN, '1d ago'],
    [7 * 24 * 60 * MIN - 1, '6d ago'],
    [7 * 24 * 60 * MIN, 'date'],
  ])('age after %i ms is %s', (elapsed, text) => {
    const now = 1_700_000_000_000;
    expect(ageText(now - elapsed, now, () => 'date')).toBe(text);
  });
});

describe('drop ordering', () => {
  const dirs = new Set(['/wavs', '/other']);
  const fakeDir = (calls: string[] = []) => async (p: string) => {
    calls.push(p);
    if (p === '/broken') throw 'denied';
    return dirs.has(p);
  };

  it.each([
    [['/a.csv', '/s1.ZIP', '/s2.zip'], 'embed', { kind: 'zip', zipPath: '/s1.ZIP' }],
    [['/wavs', '/a.csv'], 'organize', { kind: 'organize', source: '/wavs' }],
    [['/a.csv'], 'organize', { kind: 'session', organizerSource: null, csv: '/a.csv', folder: null }],
    [['/d/x.wav'], 'embed', { kind: 'session', organizerSource: '/d/x.wav', csv: null, folder: '/d' }],
    [['/a.csv', '/b.csv', '/wavs'], 'embed', { kind: 'session', organizerSource: '/wavs', csv: '/a.csv', folder: '/wavs' }],
    [['/d/x.wav', '/wavs'], 'embed', { kind: 'session', organizerSource: '/d/x.wav', csv: null, folder: '/d' }],
    [['/broken', '/notes.txt'], 'embed', { kind: 'session', organizerSource: null, csv: null, folder: null }],
  ] as const)('%j in %s', async (paths, view, plan) => {
    expect(await planDrop(paths, view, fakeDir())).toEqual(plan);
  });

  it('tests the suffix before asking whether a path is a folder, and asks once per path', async () => {
    const calls: string[] = [];
    await planDrop(['/other', '/x.wav', '/wavs'], 'embed', fakeDir(calls));
    expect(calls).toEqual(['/other']);
    const calls2: string[] = [];
    await planDrop(['/a.csv', '/notes.txt', '/d/x.wav'], 'embed', fakeDir(calls2));
    expect(calls2).toEqual(['/a.csv', '/notes.txt', '/d/x.wav']);
  });

  it('never asks about folders when a ZIP is dropped', async () => {
    const calls: string[] = [];
    await planDrop(['/wavs', '/s.zip'], 'embed', fakeDir(calls));
    expect(calls).toEqual([]);
  });
});

describe('session state changes', () => {
  const loaded = (): AppState => ({
    ...initialState(),
    csvPath: '/old.csv',
    displayName: 'Old',
    photoCount: 3,
    hint: 'h',
    error: 'e',
    settings: { ...initialState().settings, photos_dir: '/old/photos', session_name: 'Old' },
  });

  it('a CSV choice starts a nameless session without photos', () => {
    const s = csvChosen(loaded(), '/new.csv');
    expect(s).toMatchObject({ csvPath: '/new.csv', displayName: '', photoCount: 0, hint: null, error: null });
    expect(s.settings).toMatchObject({ csv_path: '/new.csv', photos_dir: null, session_name: null });
  });

  it('a folder choice selects the sibling output folder', () => {
    const s = folderChosen(loaded(), '/rec/day1');
    expect(s.wavFolder).toBe('/rec/day1');
    expect(s.settings).toMatchObject({ wav_folder: '/rec/day1', output_folder: '/rec/day1_velquora' });
    expect(s.error).toBeNull();
  });

  it('a ZIP result without WAVs keeps the WAV folder', () => {
    const r: ZipImportResult = {
      csv_path: '/tmp/x/s.csv',
      photos_dir: null,
      wav_dir: null,
      extract_dir: '/tmp/x',
      photo_count: 0,
      wav_count: 0,
      session_name: '',
    };
    const s = zipLoaded({ ...loaded(), wavFolder: '/w' }, r);
    expect(s).toMatchObject({ csvPath: '/tmp/x/s.csv', wavFolder: '/w', displayName: '', photoCount: 0 });
    expect(s.settings).toMatchObject({ photos_dir: null, session_name: null });
    const w = zipLoaded(loaded(), { ...r, wav_dir: '/tmp/x/a', photo_count: 2, session_name: 'Forest Walk' });
    expect(w.settings).toMatchObject({ wav_folder: '/tmp/x/a', output_folder: '/tmp/x/a_velquora', session_name: 'Forest Walk' });
    expect(w.photoCount).toBe(2);
  });

  it('a recent entry restores its folders and name', () => {
    const s = recentLoaded(loaded(), { name: '', csvPath: '/c.csv', wavFolder: '/w', photosDir: '/p', timestamp: 0 });
    expect(s).toMatchObject({ csvPath: '/c.csv', wavFolder: '/w', displayName: '', photoCount: 0, error: null });
    expect(s.settings).toMatchObject({ output_folder: '/w_velquora', photos_dir: '/p', session_name: null });
  });

  it('records are keyed by their lower-cased recorder file name, the later one winning', () => {
    const rec = (name: string, fx: string) => ({ recorder_filename: name, fx_name: fx }) as FileMetadata;
    const map = metadataMap([rec('TAKE_01.WAV', 'a'), rec('take_01.wav', 'b'), rec('ÄNDERUNG.wav', 'c')]);
    expect([...map.keys()]).toEqual(['take_01.wav', 'änderung.wav']);
    expect(map.get('take_01.wav')!.fx_name).toBe('b');
  });
});
