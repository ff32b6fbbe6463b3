import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { invoke } from '../app/bridge';
import type { CommandArgs, CommandHandlers, CommandName } from '../app/commands';
import { initialState, type AppState } from '../app/state';
import type { MatchResult } from '../app/types';
import { handleDrop, importSession, loadCsvRecords, loadRecent, loadZipResult, selectFolder } from './actions';
import { record } from '../testing/fixtures';
import type { Ctx } from '../app/ctx';
import { RECENT_KEY } from './recent';
import { statusText } from '../regions/StatusFooter';

/** A page with a fake shell: commands by name, and a settings store in memory. */
function fakeShell(handlers: CommandHandlers, initial: Partial<AppState> = {}) {
  const store = new Map<string, unknown>();
  const calls: [string, Record<string, unknown>][] = [];
  const all: CommandHandlers = {
    'plugin:store|load': () => 1,
    'plugin:store|get': (a) => [store.get(a.key) ?? null, store.has(a.key)],
    'plugin:store|set': (a) => {
      store.set(a.key, a.value);
      return null;
    },
    'plugin:store|save': () => null,
    is_directory: () => false,
    parse_csv: () => [],
    ...handlers,
  };
  (globalThis as { window?: unknown }).window = {
    __VV__: {
      invoke: async (name: string, args: Record<string, unknown> = {}) => {
        calls.push([name, args]);
        const h = all[name as CommandName] as ((a: unknown) => unknown) | undefined;
        if (!h) throw `Command ${name} not found`;
        return h(args);
      },
      listen: async () => async () => undefined,
    },
  };
  let s: AppState = { ...initialState(), ...initial };
  const ctx: Ctx = { get: () => s, update: (f) => void (s = f(s)), call: invoke };
  const names = () => calls.map((c) => c[0]).filter((n) => !n.startsWith('plugin:store'));
  return { ctx, store, calls, names, state: () => s };
}

const match = (filename: string): MatchResult => ({
  filename,
  wav_path: `/w/${filename}`,
  marker_count: 0,
  has_metadata: true,
  status: 'Ready',
  csv_key: filename.toLowerCase(),
});

beforeEach(() => {
  delete (globalThis as { window?: unknown }).window;
});
afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe('file selector', () => {
  it('a CSV chosen while no WAV folder is set only loads the CSV; a cancelled dialog does nothing', async () => {
    const sh = fakeShell({
      'plugin:dialog|open': () => '/rec/day1/session.csv',
      is_directory: (a) => a.path === '/rec/day1/photos',
    });
    await importSession(sh.ctx, true, () => undefined);
    expect(sh.names()).toEqual(['plugin:dialog|open', 'parse_csv', 'is_directory']);
    expect(sh.state().csvPath).toBe('/rec/day1/session.csv');
    expect(sh.state().settings.photos_dir).toBe('/rec/day1/photos');

    const cancel = fakeShell({ 'plugin:dialog|open': () => null });
    await importSession(cancel.ctx, true, () => undefined);
    expect(cancel.state()).toEqual(initialState());
  });

  it('offers the three filters in order', async () => {
    const sh = fakeShell({ 'plugin:dialog|open': () => null });
    await importSession(sh.ctx, true, () => undefined);
    const { options } = sh.calls[0][1] as CommandArgs<'plugin:dialog|open'>;
    expect(options.filters?.map((f) => f.name)).toEqual(['Velquora Export', 'CSV', 'ZIP']);
  });

  it('CSV then folder: the scan saves a recent entry with both and the photos folder', async () => {
    let answer = '/rec/session.csv';
    const sh = fakeShell({
      'plugin:dialog|open': () => answer,
      is_directory: (a) => a.path === '/rec/photos',
      scan_and_match: () => [match('T1.wav')],
    });
    await importSession(sh.ctx, true, () => undefined);
    answer = '/rec/wav';
    let saved = 0;
    await selectFolder(sh.ctx, () => saved++);
    expect(sh.calls.find((c) => c[0] === 'scan_and_match')![1]).toEqual({ csvPath: '/rec/session.csv', wavFolder: '/rec/wav' });
    expect(sh.state().matches.map((m) => m.filename)).toEqual(['T1.wav']);
    expect(sh.state().settings.output_folder).toBe('/rec/wav_velquora');
    expect(saved).toBe(1);
    const recent = sh.store.get(RECENT_KEY) as Record<string, unknown>[];
    expect(recent).toHaveLength(1);
    expect(recent[0]).toMatchObject({ name: 'Untitled', csvPath: '/rec/session.csv', wavFolder: '/rec/wav', photosDir: '/rec/photos' });
  });

  it('folder then CSV: the photos folder is known before the scan result is saved', async () => {
    let answer = '/rec/wav';
    const sh = fakeShell({
      'plugin:dialog|open': () => answer,
      is_directory: (a) => a.path === '/rec/photos',
      scan_and_match: () => [match('T1.wav')],
    });
    await selectFolder(sh.ctx, () => undefined);
    expect(sh.names()).toEqual(['plugin:dialog|open']);
    answer = '/rec/session.csv';
    await importSession(sh.ctx, true, () => undefined);
    expect(sh.names().slice(1)).toEqual(['plugin:dialog|open', 'parse_csv', 'is_directory', 'scan_and_match']);
    expect((sh.store.get(RECENT_KEY) as Record<string, unknown>[])[0]).toMatchObject({ photosDir: '/rec/photos' });
  });

  it('after a cloud session the folder is matched with the marker and no recent entry is saved', async () => {
    const sh = fakeShell(
      { 'plugin:dialog|open': () => '/rec/wav', scan_and_match: () => [match('T1.wav')] },
      { metadata: new Map([['t1.wav', {} as never]]) },
    );
    await selectFolder(sh.ctx, () => undefined);
    expect(sh.calls.find((c) => c[0] === 'scan_and_match')![1]).toEqual({ csvPath: '__cloud__', wavFolder: '/rec/wav' });
    expect(sh.store.has(RECENT_KEY)).toBe(false);
  });

  it.each([
    ['import_zip', 'Import failed: ', importSession],
    ['scan_and_match', 'Folder selection failed: ', selectFolder],
  ] as const)('a failing %s is reported as %s', async (failing, prefix, action) => {
    const sh = fakeShell(
      {
        'plugin:dialog|open': () => (failing === 'import_zip' ? '/x/S.ZIP' : '/rec/wav'),
        [failing]: () => {
          throw 'No CSV file found in ZIP';
        },
      },
      { csvPath: '/rec/s.csv' },
    );
    await (action as (c: Ctx, ...rest: unknown[]) => Promise<void>)(sh.ctx, true, () => undefined);
    expect(sh.state().error).toBe(prefix + 'No CSV file found in ZIP');
  });
});

describe('a failed import', () => {
  const earlier = (): Partial<AppState> => ({
    csvPath: '/rec/s.csv',
    wavFolder: '/rec/wav',
    displayName: 'Day One',
    matches: [match('T1.wav')],
    metadata: new Map([['t1.wav', { recorder_filename: 'T1.wav' } as never]]),
    settings: { ...initialState().settings, csv_path: '/rec/s.csv', wav_folder: '/rec/wav' },
  });

  it('of a file that is not a CSV leaves the earlier session whole and shows the error', async () => {
    const sh = fakeShell(
      {
        'plugin:dialog|open': () => '/rec/notes.txt',
        parse_csv: () => {
          throw 'CSV parse error: invalid UTF-8';
        },
      },
      earlier(),
    );
    const before = sh.state();
    await importSession(sh.ctx, true, () => undefined);
    expect(sh.names()).toEqual(['plugin:dialog|open', 'parse_csv']);
    expect(sh.state()).toEqual({ ...before, error: 'Import failed: CSV parse error: invalid UTF-8' });
  });

  it('of a CSV whose folder cannot be scanned shows the new session without the earlier rows', async () => {
    const rec = { recorder_filename: 'N1.wav' } as never;
    const sh = fakeShell(
      {
        'plugin:dialog|open': () => '/new/s.csv',
        parse_csv: () => [rec],
        scan_and_match: () => {
          throw 'Permission denied (os error 13)';
        },
      },
      { ...earlier(), dirtyFiles: new Set(['T1.wav']), selectedFile: 'T1.wav' },
    );
    await importSession(sh.ctx, true, () => undefined);
    expect(sh.state()).toMatchObject({ csvPath: '/new/s.csv', matches: [], selectedFile: null, displayName: '' });
    expect([...sh.state().metadata.keys()]).toEqual(['n1.wav']);
    expect(sh.state().dirtyFiles.size).toBe(0);
    expect(sh.state().error).toBe('Import failed: Permission denied (os error 13)');
  });

  it('of a recent entry whose CSV is gone keeps the earlier session', async () => {
    const sh = fakeShell(
      {
        parse_csv: () => {
          throw 'No such file or directory (os error 2)';
        },
      },
      earlier(),
    );
    const before = sh.state();
    await loadRecent(sh.ctx, { name: 'Gone', csvPath: '/gone.csv', wavFolder: '/w', photosDir: null, timestamp: 0 });
    expect(sh.state()).toEqual({ ...before, error: 'Scan failed: No such file or directory (os error 2)' });
  });
});

describe('WAV folders', () => {
  it('a folder without WAV files says so; one that cannot be read shows the error without the earlier rows', async () => {
    let scan: () => MatchResult[] = () => [];
    const sh = fakeShell(
      { 'plugin:dialog|open': () => '/rec/empty', scan_and_match: () => scan() },
      { csvPath: '/rec/s.csv', matches: [match('T1.wav')] },
    );
    await selectFolder(sh.ctx, () => undefined);
    expect(statusText(sh.state()).text).toBe('No WAV files found in /rec/empty');
    scan = () => {
      throw 'Cannot read the WAV folder /rec/empty: Permission denied (os error 13)';
    };
    await selectFolder(sh.ctx, () => undefined);
    expect(sh.state()).toMatchObject({ matches: [], noWavFiles: false });
    expect(sh.state().error).toBe('Folder selection failed: Cannot read the WAV folder /rec/empty: Permission denied (os error 13)');
  });
});

describe('ZIP results', () => {
  const result = {
    csv_path: '/tmp/i/s.csv',
    photos_dir: '/tmp/i/photos',
    wav_dir: null,
    extract_dir: '/tmp/i',
    photo_count: 4,
    wav_count: 0,
    session_name: 'Forest Walk',
  };

  it('without WAVs the session is matched against the folder already chosen', async () => {
    const sh = fakeShell({ scan_and_match: () => [match('A.wav')] }, { wavFolder: '/rec/wav', error: 'old' });
    await loadZipResult(sh.ctx, result);
    expect(sh.calls.map((c) => c[1])).toEqual([{ csvPath: '/tmp/i/s.csv' }, { csvPath: '/tmp/i/s.csv', wavFolder: '/rec/wav' }]);
    expect(sh.state()).toMatchObject({ displayName: 'Forest Walk', photoCount: 4, error: null });
    expect(sh.state().settings).toMatchObject({ photos_dir: '/tmp/i/photos', session_name: 'Forest Walk' });
  });

  it('a failed scan is reported as a scan failure', async () => {
    const sh = fakeShell({
      scan_and_match: () => {
        throw 'CSV error: x';
      },
    });
    await loadZipResult(sh.ctx, { ...result, wav_dir: '/tmp/i/a' });
    expect(sh.state().error).toBe('Scan failed: CSV error: x');
    expect(sh.state().wavFolder).toBe('/tmp/i/a');
  });

  it('a ZIP whose CSV cannot be read is still the session: its paths and name are set, the scan says why', async () => {
    const fail = () => {
      throw 'CSV error: x';
    };
    const sh = fakeShell(
      { 'plugin:dialog|open': () => '/in/Forest.ZIP', import_zip: () => ({ ...result, wav_dir: '/tmp/i/a' }), parse_csv: fail, scan_and_match: fail },
      { csvPath: '/old.csv', wavFolder: '/old', metadata: new Map([['old.wav', record('OLD.wav')]]), matches: [match('OLD.wav')] },
    );
    await importSession(sh.ctx, true, () => undefined);
    const s = sh.state();
    expect(s.error).toBe('Scan failed: CSV error: x');
    expect([s.csvPath, s.displayName, s.wavFolder, s.settings.output_folder]).toEqual([
      '/tmp/i/s.csv',
      'Forest Walk',
      '/tmp/i/a',
      '/tmp/i/a_velquora',
    ]);
    // Nothing of the earlier session stays beside the new one.
    expect(s.matches).toEqual([]);
    expect(s.metadata.size).toBe(0);
  });

  it.each([
    ['rows', () => [match('ZIP.wav')]],
    [
      'failure',
      () => {
        throw 'Permission denied (os error 13)';
      },
    ],
  ] as [string, () => MatchResult[]][])('a scan answered after another session took over drops its %s', async (_, answer) => {
    let release: () => void = () => undefined;
    const held = new Promise<void>((r) => (release = r));
    const sh = fakeShell({
      scan_and_match: async () => {
        await held;
        return answer();
      },
    });
    const loading = loadZipResult(sh.ctx, { ...result, wav_dir: '/tmp/i/a' });
    sh.ctx.update((s) => ({ ...s, csvPath: '/later.csv', matches: [match('LATER.wav')], error: null }));
    release();
    await loading;
    expect(sh.state()).toMatchObject({ csvPath: '/later.csv', error: null });
    expect(sh.state().matches.map((m) => m.filename)).toEqual(['LATER.wav']);
  });

  it("the records are read once, also when the new CSV path's own load starts meanwhile", async () => {
    const sh = fakeShell({ parse_csv: () => [record('A.wav', { fx_name: 'Rain' })], scan_and_match: () => [match('A.wav')] });
    const loading = loadZipResult(sh.ctx, { ...result, wav_dir: '/tmp/i/a' });
    await Promise.all([loading, loadCsvRecords(sh.ctx, sh.state().csvPath)]);
    expect(sh.names()).toEqual(['parse_csv', 'scan_and_match']);
    expect(sh.state().metadata.get('a.wav')?.fx_name).toBe('Rain');
    expect(sh.state().matches).toHaveLength(1);
  });
});

describe('drops', () => {
  it('one WAV file without a session sets the folder, the organizer source and the hint', async () => {
    const sh = fakeShell({});
    await handleDrop(sh.ctx, ['/rec/day/T1.WAV'], true);
    expect(sh.names()).toEqual(['is_directory']);
    expect(sh.state()).toMatchObject({ wavFolder: '/rec/day', organizerSource: '/rec/day/T1.WAV' });
    expect(sh.state().settings.output_folder).toBe('/rec/day_velquora');
    expect(sh.state().hint).toMatch(/^WAV audio detected!/);
  });

  it('a WAV folder in the organizer view only sets the organizer source', async () => {
    const sh = fakeShell({ is_directory: (a) => a.path === '/rec/day' }, { view: 'organize', csvPath: '/s.csv' });
    await handleDrop(sh.ctx, ['/rec/day', '/other.csv'], true);
    expect(sh.state()).toMatchObject({ organizerSource: '/rec/day', wavFolder: '', csvPath: '/s.csv' });
  });

  it('a CSV dropped onto a chosen folder is matched against it', async () => {
    const sh = fakeShell(
      { is_directory: (a) => a.path === '/n/photos', scan_and_match: () => [match('A.wav')] },
      { wavFolder: '/rec/wav', error: 'old' },
    );
    await handleDrop(sh.ctx, ['/n/s.csv'], true);
    expect(sh.calls.find((c) => c[0] === 'scan_and_match')![1]).toEqual({ csvPath: '/n/s.csv', wavFolder: '/rec/wav' });
    expect(sh.state()).toMatchObject({ csvPath: '/n/s.csv', error: null, hint: null });
    expect(sh.state().settings.photos_dir).toBe('/n/photos');
    expect(sh.state().matches).toHaveLength(1);
  });

  it('a failing ZIP import stops the drop', async () => {
    const sh = fakeShell({
      import_zip: () => {
        throw 'invalid Zip archive';
      },
    });
    await handleDrop(sh.ctx, ['/a.csv', '/b.zip', '/c.zip'], true);
    expect(sh.names()).toEqual(['import_zip']);
    expect(sh.calls[0][1]).toEqual({ zipPath: '/b.zip' });
    expect(sh.state().error).toBe('ZIP import failed: invalid Zip archive');
    expect(sh.state().csvPath).toBe('');
  });

  it('a folder dropped after a cloud session is matched with the marker', async () => {
    const sh = fakeShell(
      { is_directory: () => true, scan_and_match: () => [match('A.wav')] },
      { metadata: new Map([['a.wav', {} as never]]) },
    );
    await handleDrop(sh.ctx, ['/rec/wav'], true);
    expect(sh.calls.find((c) => c[0] === 'scan_and_match')![1]).toEqual({ csvPath: '__cloud__', wavFolder: '/rec/wav' });
    expect(sh.state().hint).toBeNull();
  });
});
