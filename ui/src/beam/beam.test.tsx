import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '../app/bridge';
import type { Ctx } from '../app/ctx';
import { initialState, type AppState } from '../app/state';
import { AppProvider } from '../app/store';
import type { BeamEventPayload, MatchResult, ZipImportResult } from '../app/types';
import { installFakeBridge, removeBridge } from '../testing/fakeBridge';
import type { CommandHandlers } from '../app/commands';
// The page hands the arrival queue the session's ZIP loading; so do these tests.
import { loadZipResult } from '../session/actions';
import { arrivalFor, arrivalQueue, beamArrived, startBeam } from './arrival';
import { BeamArrivalDialog } from './BeamArrivalDialog';
import { BeamPill } from './BeamPill';

const result = (over: Partial<ZipImportResult> = {}): ZipImportResult => ({
  csv_path: '/tmp/velquora_import_1/S/session.csv',
  photos_dir: '/tmp/velquora_import_1/S/photos',
  wav_dir: '/tmp/velquora_import_1/S/audio',
  extract_dir: '/tmp/velquora_import_1',
  photo_count: 1,
  wav_count: 2,
  session_name: 'Forest Walk',
  ...over,
});

const row = (filename: string): MatchResult => ({
  filename,
  wav_path: `/w/${filename}`,
  marker_count: 0,
  has_metadata: true,
  status: 'Ready',
  csv_key: filename.toLowerCase(),
});

function page(handlers: CommandHandlers, initial: Partial<AppState> = {}) {
  const bridge = installFakeBridge({}, { parse_csv: () => [], ...handlers });
  let s: AppState = { ...initialState(), ...initial };
  const ctx: Ctx = { get: () => s, update: (f) => void (s = f(s)), call: invoke };
  return { bridge, ctx, state: () => s };
}

function text(html: string): string {
  return html.replace(/<[^>]+>/g, ' ').replace(/\s+/g, ' ').trim();
}

afterEach(removeBridge);

describe('Beam arrival', () => {
  it.each([
    [{ sender: 'Ana', result: result() }, { sender: 'Ana', sessionName: 'Forest Walk', wavCount: 2, photoCount: 1 }],
    [
      { sender: '', result: result({ session_name: '', wav_count: 0, photo_count: 0 }) },
      { sender: 'iOS Device', sessionName: 'Velquora Session', wavCount: 0, photoCount: 0 },
    ],
  ] as [BeamEventPayload, unknown][])('dialog contents of %o', (p, want) => {
    expect(arrivalFor(p)).toEqual(want);
  });

  it('replaces the loaded session completely, matches the new one, then greets it', async () => {
    const p = page(
      { scan_and_match: () => [row('T001.WAV'), row('T002.WAV')] },
      {
        csvPath: '/old/old.csv',
        wavFolder: '/old/wav',
        matches: [row('OLD.WAV')],
        dirtyFiles: new Set(['OLD.WAV']),
        selectedFile: 'OLD.WAV',
        displayName: 'Old',
      },
    );
    await beamArrived(p.ctx, { sender: 'Field Phone', result: result() }, loadZipResult);
    const s = p.state();
    expect(p.bridge.calls.find((c) => c.name === 'scan_and_match')?.args).toEqual({
      csvPath: result().csv_path,
      wavFolder: result().wav_dir,
    });
    expect(s.csvPath).toBe(result().csv_path);
    expect(s.wavFolder).toBe(result().wav_dir);
    expect(s.matches.map((m) => m.filename)).toEqual(['T001.WAV', 'T002.WAV']);
    expect(s.dirtyFiles.size).toBe(0);
    expect(s.selectedFile).toBeNull();
    expect(s.settings.rename_files).toBe(false);
    expect(s.settings.photos_dir).toBe(result().photos_dir);
    expect(s.displayName).toBe('Forest Walk');
    expect(s.beamArrival).toEqual({ sender: 'Field Phone', sessionName: 'Forest Walk', wavCount: 2, photoCount: 1 });
    // Nothing is embedded without the user.
    expect(p.bridge.calls.some((c) => c.name === 'embed_all' || c.name === 're_embed')).toBe(false);
  });

  it('a session without a WAV folder is not scanned; a failed scan still opens the dialog', async () => {
    const none = page({}, { wavFolder: '/old/wav' });
    await beamArrived(none.ctx, { sender: 'X', result: result({ wav_dir: null }) }, loadZipResult);
    expect(none.bridge.calls.some((c) => c.name === 'scan_and_match')).toBe(false);
    expect(none.state().wavFolder).toBe('');
    expect(none.state().beamArrival).not.toBeNull();

    const failing = page({
      scan_and_match: () => {
        throw 'Directory not found';
      },
    });
    await beamArrived(failing.ctx, { sender: 'X', result: result() }, loadZipResult);
    expect(failing.state().error).toBe('Scan failed: Directory not found');
    expect(failing.state().beamArrival).not.toBeNull();
  });

  it('a session whose CSV does not parse is still loaded as far as it goes: the scan reports it, the dialog opens', async () => {
    const broken = 'CSV error: record 2 (line: 3, byte: 60): found record with 3 fields, but the previous record has 9 fields';
    const fail = () => {
      throw broken;
    };
    const p = page(
      { parse_csv: fail, scan_and_match: fail },
      { csvPath: '/old/old.csv', wavFolder: '/old/wav', matches: [row('OLD.WAV')], displayName: 'Old' },
    );
    await beamArrived(p.ctx, { sender: 'Field Phone', result: result() }, loadZipResult);
    const s = p.state();
    expect(s.error).toBe(`Scan failed: ${broken}`);
    expect([s.csvPath, s.displayName, s.wavFolder]).toEqual([result().csv_path, 'Forest Walk', result().wav_dir]);
    expect(s.settings).toMatchObject({ csv_path: result().csv_path, wav_folder: result().wav_dir, session_name: 'Forest Walk' });
    expect(s.matches).toEqual([]);
    expect(s.metadata.size).toBe(0);
    expect(s.beamArrival).toEqual({ sender: 'Field Phone', sessionName: 'Forest Walk', wavCount: 2, photoCount: 1 });
  });

  it('arrivals are handled one after another', async () => {
    let release: () => void = () => undefined;
    const first = new Promise<void>((r) => (release = r));
    const seen: string[] = [];
    const p = page({
      scan_and_match: async ({ csvPath }) => {
        seen.push(csvPath);
        if (seen.length === 1) await first;
        return [row(csvPath.includes('one') ? 'ONE.WAV' : 'TWO.WAV')];
      },
    });
    const arrive = arrivalQueue(p.ctx, loadZipResult);
    const a = arrive({ sender: 'A', result: result({ csv_path: '/t/one.csv', session_name: 'One' }) });
    const b = arrive({ sender: 'B', result: result({ csv_path: '/t/two.csv', session_name: 'Two' }) });
    await vi.waitFor(() => expect(seen).toEqual(['/t/one.csv']));
    release();
    await Promise.all([a, b]);
    expect(seen).toEqual(['/t/one.csv', '/t/two.csv']);
    expect(p.state().matches.map((m) => m.filename)).toEqual(['TWO.WAV']);
    expect(p.state().beamArrival?.sessionName).toBe('Two');
  });

  it('start: the status once, then every arrival event reaches the handler', async () => {
    const status = { running: true, port: 52381, ip: '192.168.1.4', computer_name: 'Studio' };
    const p = page({ get_beam_status: () => status });
    const got: BeamEventPayload[] = [];
    const stop = await startBeam(p.ctx.update, (e) => got.push(e));
    expect(p.state().beamStatus).toEqual(status);
    p.bridge.emit('beam-import-complete', { sender: 'A', result: result() });
    expect(got).toHaveLength(1);
    stop?.();
    p.bridge.emit('beam-import-complete', { sender: 'B', result: result() });
    expect(got).toHaveLength(1);

    const failed = page({});
    await startBeam(failed.ctx.update, () => undefined);
    expect(failed.state().beamStatus).toBeNull();
  });
});

describe('Beam regions', () => {
  const render = (node: JSX.Element, over: Partial<AppState>) =>
    renderToStaticMarkup(<AppProvider initial={{ ...initialState(), ...over }}>{node}</AppProvider>);

  it('the pill shows only while the receiver runs, with its address in the tooltip', () => {
    const status = { running: true, port: 52380, ip: '10.0.0.7', computer_name: 'Mac "Studio"' };
    const html = render(<BeamPill status={status} />, {});
    expect(text(html)).toBe('Beam Ready');
    expect(html).toContain('title="Direct Beam: Listening on Mac &quot;Studio&quot; (10.0.0.7:52380)"');
    expect(render(<BeamPill status={{ ...status, running: false }} />, {})).toBe('');
    expect(render(<BeamPill status={null} />, {})).toBe('');
  });

  it('the arrival dialog: badge, heading, sender, figures, buttons', () => {
    const beamArrival = { sender: 'Field Phone', sessionName: 'Forest Walk', wavCount: 12, photoCount: 3 };
    const html = render(<BeamArrivalDialog onEmbedNow={() => undefined} />, { beamArrival });
    expect(text(html)).toBe(
      '✕ BEAM SUCCESSFUL Forest Walk Transferred from Field Phone via Direct Beam 12 WAV Files 3 Cover Photos ' +
        '29-Col CSV Metadata Ready To Embed All audio tracks, session artwork, and UCS metadata were verified and ' +
        'loaded into the workspace. Review First Embed All Now',
    );
    expect(html).toContain('<b>Field Phone</b>');
    expect(html).toContain('title="Dismiss"');
    expect(render(<BeamArrivalDialog onEmbedNow={() => undefined} />, {})).toBe('');
  });
});
