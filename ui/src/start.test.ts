import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, NO_BRIDGE_ERROR, storeGet, storeWrite } from './app/bridge';
import { startPage } from './start';
import { preferenceSync } from './embed/prefs';
import { cleared, initialState, type AppState } from './app/state';
import type { Update } from './app/store';
import { installFakeBridge, removeBridge, type FakeBridge } from './testing/fakeBridge';

// Drives the start sequence and the preference writes as the page does, on a plain state.
function startApp() {
  let state: AppState = initialState();
  let prefsRead = false;
  const sync = preferenceSync();
  const afterChange = () => {
    if (prefsRead) sync(state.settings);
  };
  const update: Update = (change) => {
    state = change(state);
    afterChange();
  };
  const stop = startPage(update, () => {
    prefsRead = true;
    afterChange();
  });
  return {
    get state() {
      return state;
    },
    update,
    stop,
    whenRead: () => vi.waitFor(() => expect(prefsRead).toBe(true)),
  };
}

const DEFAULT_PREFS = {
  pref_fps: 24,
  pref_metadata_strategy: 'Merge',
  pref_rename_files: true,
  pref_use_output_folder: false,
};

describe('preferences', () => {
  let fake: FakeBridge;
  afterEach(() => {
    removeBridge();
    vi.useRealTimers();
  });

  it('first start keeps the defaults and writes the four keys', async () => {
    fake = installFakeBridge();
    const app = startApp();
    await app.whenRead();
    expect(app.state.settings).toMatchObject({ fps: 24, metadata_strategy: 'Merge', rename_files: true, output_folder: null });
    await vi.waitFor(() => expect(fake.file).toEqual(DEFAULT_PREFS));
    app.stop();
  });

  it('stored preferences survive: the write after the read writes them back', async () => {
    fake = installFakeBridge({ pref_fps: 25, pref_metadata_strategy: 'AppendOnly', pref_rename_files: false, pref_use_output_folder: false });
    const app = startApp();
    await app.whenRead();
    expect(app.state.settings).toMatchObject({ fps: 25, metadata_strategy: 'AppendOnly', rename_files: false });
    await vi.waitFor(() => expect(fake.calls.some((c) => c.name === 'plugin:store|save')).toBe(true));
    expect(fake.file).toEqual({ pref_fps: 25, pref_metadata_strategy: 'AppendOnly', pref_rename_files: false, pref_use_output_folder: false });
    // Nothing is written before the read has finished.
    const firstSet = fake.calls.findIndex((c) => c.name === 'plugin:store|set');
    const lastGet = fake.calls.map((c) => c.name).lastIndexOf('plugin:store|get');
    expect(firstSet).toBeGreaterThan(lastGet);
    app.stop();
  });

  it('pref_use_output_folder true at start still gives no output folder and is written back false', async () => {
    fake = installFakeBridge({ pref_use_output_folder: true });
    const app = startApp();
    await app.whenRead();
    expect(app.state.settings.output_folder).toBeNull();
    await vi.waitFor(() => expect(fake.file.pref_use_output_folder).toBe(false));
    app.stop();
  });

  it.each([
    ['fps as text', { pref_fps: '25' }],
    ['fps not a frame rate', { pref_fps: 0 }],
    ['unknown strategy', { pref_metadata_strategy: 'merge' }],
    ['rename as text', { pref_rename_files: 'false' }],
    ['null values', { pref_fps: null, pref_metadata_strategy: null, pref_rename_files: null }],
  ])('a value of the wrong kind counts as absent (%s)', async (_, stored) => {
    fake = installFakeBridge(stored);
    const app = startApp();
    await app.whenRead();
    await vi.waitFor(() => expect(fake.file).toEqual(DEFAULT_PREFS));
    app.stop();
  });

  it('every later change writes all four and saves once; Clear stores 24, Merge, no renaming', async () => {
    fake = installFakeBridge();
    const app = startApp();
    await app.whenRead();
    await vi.waitFor(() => expect(fake.file).toEqual(DEFAULT_PREFS));

    app.update((s) => ({ ...s, settings: { ...s.settings, fps: 29.97, metadata_strategy: 'Replace', output_folder: '/w_velquora' } }));
    await vi.waitFor(() =>
      expect(fake.file).toEqual({ pref_fps: 29.97, pref_metadata_strategy: 'Replace', pref_rename_files: true, pref_use_output_folder: true }),
    );

    const savesBefore = fake.calls.filter((c) => c.name === 'plugin:store|save').length;
    app.update(cleared);
    await vi.waitFor(() =>
      expect(fake.file).toEqual({ pref_fps: 24, pref_metadata_strategy: 'Merge', pref_rename_files: false, pref_use_output_folder: false }),
    );
    expect(fake.calls.filter((c) => c.name === 'plugin:store|save').length).toBe(savesBefore + 1);

    // A change that touches none of the four mirrored values writes nothing.
    const callsBefore = fake.calls.length;
    app.update((s) => ({ ...s, displayName: 'x', settings: { ...s.settings, session_name: 'x' } }));
    await new Promise((r) => setTimeout(r, 10));
    expect(fake.calls.length).toBe(callsBefore);
    app.stop();
  });

  it('a failing store is ignored: defaults stay and the page goes on', async () => {
    fake = installFakeBridge({ pref_fps: 25 });
    fake.failing.set('plugin:store|load', 'store unavailable');
    const app = startApp();
    await app.whenRead();
    expect(app.state.settings.fps).toBe(24);
    expect(await storeWrite({ k: 1 })).toBe(false);
    app.stop();
  });
});

describe('outside the application window', () => {
  it('skips the store and fails commands with the bridge error', async () => {
    removeBridge();
    const app = startApp();
    await new Promise((r) => setTimeout(r, 10));
    expect(app.state).toEqual(initialState());
    expect(await storeGet(['pref_fps'])).toEqual({});
    expect(await storeWrite({ pref_fps: 25 })).toBe(false);
    await expect(invoke('parse_csv', { csvPath: '/x.csv' })).rejects.toBe(NO_BRIDGE_ERROR);
    app.stop();
  });

  it('command errors arrive as the back end worded them', async () => {
    const fake = installFakeBridge();
    fake.failing.set('scan_and_match', 'Not a RIFF file: x.wav');
    await expect(invoke('scan_and_match', { csvPath: '/x.csv', wavFolder: '/w' })).rejects.toBe('Not a RIFF file: x.wav');
    removeBridge();
  });
});
