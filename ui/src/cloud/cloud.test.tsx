import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '../app/bridge';
import type { Ctx } from '../app/ctx';
import { hasCloudMetadata, initialState, type AppState } from '../app/state';
import type { CloudEntry, CloudManifest, CloudSession } from '../app/types';
import { fakeCloudProvider, installFakeBridge, removeBridge, type FakeBridge } from '../testing/fakeBridge';
import { record } from '../testing/fixtures';
import { chooseLocalFolder, chooseSession, connect, disconnect, refresh, type Panel } from './actions';
import { CloudSyncBody } from './CloudSyncPanel';
import {
  entryToMetadata,
  initialPanel,
  lastPart,
  sessionLine,
  sessionRecords,
  toggleLabel,
  type PanelState,
} from './sync';

const entry = (recorderFilename: string, extra: Partial<CloudEntry> = {}): CloudEntry => ({
  id: recorderFilename,
  recorderFilename,
  take: 0,
  isWild: false,
  timecodeStart: '',
  createdAt: '',
  ...extra,
});

const manifest = (sessions: CloudManifest['sessions'] = []): CloudManifest => ({
  version: 1,
  app_version: '3.1',
  device_name: 'Ana’s iPhone',
  last_synced_at: '2026-05-02T07:30:00Z',
  sessions,
});

const msession = (id: string, name: string, project = '', file_count = 2) => ({
  id,
  name,
  project,
  file_count,
  last_modified_at: '2026-05-01T09:00:00Z',
  is_general: false,
});

const session = (name: string, entries: CloudEntry[]): CloudSession => ({
  version: 1,
  session: { id: 'x', name, project: '' },
  entries,
});

describe('entries as records', () => {
  it('maps every field by the conversion rules', () => {
    const r = entryToMetadata(
      entry('T01.WAV', {
        take: 3,
        isWild: true,
        timecodeStart: '01:00:00:00',
        createdAt: '2026-05-01T09:00:00Z',
        category: 'AMBIENCE',
        subCategory: 'URBAN',
        catID: 'AMBUrbn',
        fxName: 'Harbour',
        descriptionText: 'Gulls',
        creatorID: 'Ana',
        sourceID: 'Field',
        location: 'Port',
        fullLocation: 'Moll de la Fusta',
        latitude: 48.8566,
        longitude: 2,
        userCategory: 'u',
        vendorCategory: 'v',
        userData: 'own notes',
        uid: 'uid-1',
        microphone: 'MKH',
        micPerspective: 'ORTF',
        notes: 'session notes',
        scene: 'S1',
        project: 'P',
        photoPath: 'photos/A12.jpg',
        markers: [{ id: 'm', name: 'Horn', comment: 'far', timestamp: '01:00:01:00', color: '', sampleOffset: 0 }],
      }),
    );
    expect(r).toEqual(
      record('T01.WAV', {
        take: 3,
        wild_track: true,
        timecode_start: '01:00:00:00',
        creation_date: '2026-05-01T09:00:00Z',
        category: 'AMBIENCE',
        sub_category: 'URBAN',
        cat_id: 'AMBUrbn',
        fx_name: 'Harbour',
        description: 'Gulls',
        recordist: 'Ana',
        source: 'Field',
        library: 'Field',
        location: 'Port',
        full_location: 'Moll de la Fusta',
        latitude: '48.8566',
        longitude: '2',
        user_category: 'u',
        vendor_category: 'v',
        notes: 'own notes',
        open_tier: 'uid-1',
        microphone: 'MKH',
        mic_perspective: 'ORTF',
        session_notes: 'session notes',
        scene: 'S1',
        project: 'P',
        photo_filename: 'A12.jpg',
        markers: [{ name: 'Horn', timecode: '01:00:01:00', comment: 'far' }],
        altitude: '',
      }),
    );
  });

  it('absent and null values become empty texts and no markers', () => {
    expect(entryToMetadata(entry('a.wav', { category: null, latitude: null, photoPath: '' }))).toEqual(
      record('a.wav', { take: 0 }),
    );
  });

  it('keys by lower-cased name; a later entry of the same key wins', () => {
    const map = sessionRecords(session('S', [entry('T01.WAV', { fxName: 'first' }), entry('t01.wav', { fxName: 'later' })]));
    expect([...map.keys()]).toEqual(['t01.wav']);
    expect(map.get('t01.wav')?.fx_name).toBe('later');
  });
});

describe('panel texts', () => {
  it.each([
    [0, 'dropbox', '0 sessions · Dropbox'],
    [1, 'google', '1 session · Google Drive'],
    [3, 'local', '3 sessions · Local Folder'],
  ] as const)('toggle with %i sessions in %s', (n, mode, label) => {
    const sessions = Array.from({ length: n }, (_, i) => msession(`s${i}`, `S${i}`));
    expect(toggleLabel({ mode, manifest: manifest(sessions) })).toBe(label);
  });

  it('toggle without a manifest, path parts, session lines', () => {
    expect(toggleLabel({ mode: 'local', manifest: null })).toBe('Cloud Sync');
    expect(lastPart('/home/ana/Velquora Sync/')).toBe('Velquora Sync');
    expect(lastPart('C:\\Users\\ana\\Sync')).toBe('Sync');
    expect(sessionLine(msession('a', 'A', 'Coast', 1), 'en-US')).toMatch(/^Coast · 1 file · May 1, \d\d:\d\d (AM|PM)$/);
    expect(sessionLine(msession('a', 'A', '', 2), 'en-US')).toMatch(/^2 files · May 1, /);
    expect(sessionLine({ ...msession('a', 'A'), last_modified_at: 'soon' })).toBe('2 files · soon');
  });

  const text = (p: Partial<PanelState>) =>
    renderToStaticMarkup(<CloudSyncBody p={{ ...initialPanel(), open: true, ...p }} />)
      .replace(/<[^>]+>/g, ' ')
      .replace(/&#x27;/g, "'")
      .replace(/\s+/g, ' ')
      .trim();

  it('shows each state of the body', () => {
    expect(text({})).toBe(
      'Connect to load sessions synced from Velquora iOS. No desktop app required. Dropbox Google Drive Local Folder',
    );
    expect(text({ mode: 'dropbox', loading: true })).toBe('Connecting…');
    expect(text({ mode: 'local', folderPath: '/home/ana/Sync' })).toBe(
      '✓ Local Folder · Sync ↻ ✕ No sync data found. Make sure Velquora iOS has synced at least one session.',
    );
    // A manifest without sessions: the header and the footer, no list.
    expect(text({ mode: 'google', manifest: manifest() })).toMatch(/^✓ Google Drive ↻ ✕ Last synced: \S/);
    const listed = text({ mode: 'dropbox', manifest: manifest([msession('a', 'Harbour', 'Coast', 2)]) });
    expect(listed).toMatch(/^✓ Dropbox ↻ ✕ Ana’s iPhone · v3.1 Harbour Coast · 2 files · .* → Last synced: /);
  });

  it('tints the loaded session and titles the folder with its whole path', () => {
    const html = renderToStaticMarkup(
      <CloudSyncBody
        p={{ ...initialPanel(), mode: 'local', folderPath: '/a/Sync', manifest: manifest([msession('a', 'A'), msession('b', 'B')]), selectedSessionId: 'b' }}
      />,
    );
    expect(html.match(/class="cloud-session( selected)?"/g)).toEqual(['class="cloud-session"', 'class="cloud-session selected"']);
    expect(html).toContain('title="/a/Sync"');
    expect(html).toContain('title="Refresh"');
    expect(html).toContain('title="Disconnect"');
  });
});

describe('panel actions against the fake bridge', () => {
  let fake: FakeBridge;
  let app: AppState;
  let p: PanelState;
  const ctx: Ctx = { get: () => app, update: (f) => void (app = f(app)), call: invoke };
  const panel: Panel = { get: () => p, update: (f) => void (p = f(p)) };
  const names = () => fake.calls.map((c) => c.name).filter((n) => !n.startsWith('plugin:store'));

  beforeEach(() => {
    fake = installFakeBridge();
    app = initialState();
    p = initialPanel();
  });
  afterEach(() => removeBridge());

  const harbour = session('From file', [entry('T01.WAV', { photoPath: 'photos/T01.jpg' }), entry('T02.WAV')]);

  it('a local folder: dialog, stored folder, manifest, session with its photos folder', async () => {
    fake.handlers['plugin:dialog|open'] = () => ['/home/ana/Sync', '/other'];
    fake.handlers.read_cloud_manifest = () => manifest([msession('S-1', 'Harbour')]);
    fake.handlers.read_cloud_session = () => harbour;
    app = { ...app, wavFolder: '/w', settings: { ...app.settings, wav_folder: '/w' } };
    await chooseLocalFolder(ctx, panel, true);
    expect(fake.calls[0].args).toEqual({ options: { directory: true, title: 'Select Velquora Sync Folder' } });
    expect(fake.file).toEqual({ cloud_sync_folder: '/home/ana/Sync' });
    expect(p).toMatchObject({ mode: 'local', folderPath: '/home/ana/Sync', loading: false });
    expect(p.manifest?.sessions[0].id).toBe('S-1');

    await chooseSession(ctx, panel, p.manifest!.sessions[0]);
    expect(fake.calls.at(-1)).toEqual({ name: 'read_cloud_session', args: { folderPath: '/home/ana/Sync', sessionId: 'S-1' } });
    expect(p.selectedSessionId).toBe('S-1');
    expect([...app.metadata.keys()]).toEqual(['t01.wav', 't02.wav']);
    expect(app.metadata.get('t01.wav')?.photo_filename).toBe('T01.jpg');
    expect(app.settings).toMatchObject({ csv_path: '', photos_dir: '/home/ana/Sync/sessions/S-1/photos', session_name: 'Harbour' });
    expect(app).toMatchObject({ displayName: 'Harbour', wavFolder: '/w', error: null, matches: [], photoCount: 0 });
    expect(app.hint).toBe('2 files loaded from "Harbour" — now select your WAV folder to match.');
    expect(hasCloudMetadata(app)).toBe(true);
  });

  it('a local folder without a manifest says nothing; refreshing it reports', async () => {
    fake.handlers['plugin:dialog|open'] = () => '/empty';
    fake.failing.set('read_cloud_manifest', 'No sync_manifest.json found in /empty');
    await chooseLocalFolder(ctx, panel, true);
    expect(p).toMatchObject({ mode: 'local', manifest: null, loading: false });
    expect(app.error).toBeNull();
    await refresh(ctx, panel);
    expect(app.error).toBe('Refresh failed: No sync_manifest.json found in /empty');
    expect(p.loading).toBe(false);
  });

  it('a cancelled dialog does nothing; a failing store reports and reads no manifest', async () => {
    fake.handlers['plugin:dialog|open'] = () => null;
    await chooseLocalFolder(ctx, panel, true);
    expect(p).toEqual(initialPanel());
    fake.handlers['plugin:dialog|open'] = () => '/s';
    fake.failing.set('plugin:store|save', 'disk full');
    await chooseLocalFolder(ctx, panel, true);
    expect(app.error).toBe('Failed to select folder: disk full');
    expect(p.loading).toBe(false);
    expect(names()).not.toContain('read_cloud_manifest');
    // Outside the application window there is no dialog at all.
    const before = fake.calls.length;
    await chooseLocalFolder(ctx, panel, false);
    expect(fake.calls.length).toBe(before);
  });

  it('Dropbox: sign-in then manifest; sessions without a photos folder; disconnect forgets', async () => {
    const provider = fakeCloudProvider(fake, 'dropbox', {
      manifest: manifest([msession('S-1', '')]),
      sessions: { 'S-1': harbour },
    });
    await connect(ctx, panel, 'dropbox');
    expect(names()).toEqual(['cloud_auth_dropbox', 'cloud_dropbox_manifest']);
    expect(p).toMatchObject({ mode: 'dropbox', loading: false });
    expect(toggleLabel(p)).toBe('1 session · Dropbox');

    app = { ...app, settings: { ...app.settings, photos_dir: '/old/photos' } };
    await chooseSession(ctx, panel, p.manifest!.sessions[0]);
    expect(fake.calls.at(-1)).toEqual({ name: 'cloud_dropbox_session', args: { sessionId: 'S-1' } });
    // The manifest's name is empty: the session file's name is used.
    expect(app.displayName).toBe('From file');
    expect(app.settings.photos_dir).toBeNull();

    await refresh(ctx, panel);
    expect(fake.calls.at(-1)?.name).toBe('cloud_dropbox_manifest');
    await disconnect(ctx, panel);
    expect(provider.connected()).toBe(false);
    expect(p).toMatchObject({ mode: 'none', manifest: null, selectedSessionId: null });
  });

  it('Google Drive: a failed manifest keeps the mode and reports with the provider prefix', async () => {
    fakeCloudProvider(fake, 'google', { manifest: manifest(), sessions: {} });
    fake.failing.set('cloud_google_manifest', 'Parse error: expected value at line 1 column 1 — raw: <html>');
    await connect(ctx, panel, 'google');
    expect(names()).toEqual(['cloud_auth_google', 'cloud_google_manifest']);
    expect(p).toMatchObject({ mode: 'none', loading: false, manifest: null });
    expect(app.error).toBe('Google Drive: Parse error: expected value at line 1 column 1 — raw: <html>');

    fake.failing.delete('cloud_google_manifest');
    await connect(ctx, panel, 'google');
    expect(p.mode).toBe('google');
    await chooseSession(ctx, panel, msession('gone', 'Gone'));
    expect(app.error).toBe('Failed to load session: Parse error: expected value at line 1 column 1');
    expect(p.loading).toBe(false);
  });

  it('the sign-in starts once "Connecting…" is drawn, or after a bound when no frame comes', async () => {
    vi.useFakeTimers();
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    try {
      fakeCloudProvider(fake, 'dropbox', { manifest: manifest(), sessions: {} });
      const drawnFirst = connect(ctx, panel, 'dropbox');
      await vi.advanceTimersByTimeAsync(10);
      expect(p.loading).toBe(true);
      expect(names()).toEqual([]);
      frames.shift()!(0);
      frames.shift()!(16);
      await vi.advanceTimersByTimeAsync(50);
      expect(names()).toEqual(['cloud_auth_dropbox', 'cloud_dropbox_manifest']);
      await drawnFirst;

      // A hidden window draws no frame: the sign-in is not held for ever.
      const hidden = connect(ctx, panel, 'dropbox');
      await vi.advanceTimersByTimeAsync(200);
      expect(names()).toHaveLength(2);
      await vi.advanceTimersByTimeAsync(50);
      expect(names()).toHaveLength(4);
      await hidden;
      expect(p).toMatchObject({ mode: 'dropbox', loading: false });
    } finally {
      vi.unstubAllGlobals();
      vi.useRealTimers();
    }
  });

  it('a sign-in the user denies reports and changes nothing else', async () => {
    fake.failing.set('cloud_auth_dropbox', 'OAuth error: access_denied');
    await connect(ctx, panel, 'dropbox');
    expect(app.error).toBe('Dropbox: OAuth error: access_denied');
    expect(p).toEqual(initialPanel());
  });

  it('a failing disconnect leaves the panel as it was, without a message', async () => {
    fakeCloudProvider(fake, 'google', { manifest: manifest(), sessions: {} });
    await connect(ctx, panel, 'google');
    fake.failing.set('cloud_disconnect_google', 'Lock error: poisoned lock: another task failed inside');
    const before = p;
    await disconnect(ctx, panel);
    expect(p).toBe(before);
    expect(app.error).toBeNull();
  });
});
