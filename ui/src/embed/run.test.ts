import { describe, expect, it } from 'vitest';
import { record, row } from '../testing/fixtures';
import type { Ctx } from '../app/ctx';
import { initialState, type AppState } from '../app/state';
import type { MatchResult } from '../app/types';
import { runEmbed } from './run';
import { STRATEGY_OPTIONS, withOutputMode, withRenameChange } from './settings';
import { embedButtonDisabled } from '../matchlist/rules';

type Handler = (args: Record<string, unknown>) => unknown;

function harness(state: AppState, handlers: Record<string, Handler>) {
  let s = state;
  const calls: [string, Record<string, unknown>][] = [];
  const statusTexts: (string | null)[] = [];
  const ctx: Ctx = {
    get: () => s,
    update: (change) => {
      s = change(s);
      if (statusTexts[statusTexts.length - 1] !== s.embedStatusText) statusTexts.push(s.embedStatusText);
    },
    call: async <T,>(name: string, args: Record<string, unknown> = {}) => {
      calls.push([name, args]);
      const h = handlers[name];
      if (!h) throw `unexpected ${name}`;
      return h(args) as T;
    },
  };
  return { ctx, calls, statusTexts, state: () => s };
}

function csvSession(matches: MatchResult[], extra: Partial<AppState> = {}): AppState {
  const st = initialState();
  return {
    ...st,
    csvPath: '/s/session.csv',
    wavFolder: '/s/wav',
    matches,
    metadata: new Map([
      ['a.wav', record('A.wav', { fx_name: 'Rain', cat_id: 'RAINHvy' })],
      ['b.wav', record('B.wav')],
      ['c.wav', record('C.wav')],
    ]),
    settings: { ...st.settings, output_folder: '/s/wav_velquora', photos_dir: '/s/photos' },
    displayName: 'Forest',
    photoCount: 2,
    ...extra,
  };
}

describe('embed run', () => {
  it('does nothing without a WAV folder, or without a CSV and cloud records', async () => {
    for (const st of [csvSession([row('A.wav', 'Ready')], { wavFolder: '' }), { ...initialState(), wavFolder: '/w' }]) {
      const h = harness(st, {});
      await runEmbed(h.ctx);
      expect(h.calls).toEqual([]);
      expect(h.state()).toBe(st);
    }
  });

  it('re-embeds modified files only, then shows every embedded row in the summary', async () => {
    const st = csvSession([row('A.wav', 'Embedded', 'a.wav'), row('B.wav', 'Embedded', 'b.wav'), row('C.wav', 'Embedded', 'c.wav')], {
      dirtyFiles: new Set(['B.wav', 'A.wav']),
    });
    const h = harness(st, {
      re_embed: (a) => {
        const name = (a.meta as { recorder_filename: string }).recorder_filename;
        return name === 'A.wav'
          ? { filename: 'RAINHvy_Rain.wav', wav_path: '/s/wav_velquora/RAINHvy_Rain.wav' }
          : { filename: name, wav_path: `/s/wav/${name}` };
      },
    });
    await runEmbed(h.ctx);
    expect(h.calls.map((c) => c[0])).toEqual(['re_embed', 're_embed']);
    expect(h.calls[0][1]).toMatchObject({ wavPath: '/w/B.wav', fps: 24, photosDir: '/s/photos', metadataStrategy: 'Merge', renameFiles: true });
    expect(h.statusTexts).toEqual([
      'Preparing metadata embed pass...',
      'Re-embedding modified (1/2) ▸ B.wav...',
      'Re-embedding modified (2/2) ▸ A.wav...',
      null,
    ]);
    const s = h.state();
    expect(s.matches.map((m) => m.filename)).toEqual(['RAINHvy_Rain.wav', 'B.wav', 'C.wav']);
    expect(s.metadata.get('rainhvy_rain.wav')!.fx_name).toBe('Rain');
    expect(s.dirtyFiles.size).toBe(0);
    expect(s.isProcessing).toBe(false);
    expect(s.embedSummary).toEqual({
      embeddedCount: 3,
      totalCount: 3,
      errorCount: 0,
      photoCount: 2,
      sessionName: 'Forest',
      outputFolder: '/s/wav_velquora',
    });
  });

  it('reports a failed re-embed and goes on', async () => {
    const st = csvSession([row('A.wav', 'Embedded', 'a.wav'), row('B.wav', 'Embedded', 'b.wav')], {
      dirtyFiles: new Set(['A.wav', 'B.wav']),
    });
    const h = harness(st, {
      re_embed: (a) => {
        if ((a.wavPath as string).endsWith('A.wav')) throw 'Permission denied (os error 13)';
        return { filename: 'B.wav', wav_path: '/w/B.wav' };
      },
    });
    await runEmbed(h.ctx);
    expect(h.calls.length).toBe(2);
    expect(h.state().error).toBe('Re-embed failed for A.wav: Permission denied (os error 13)');
    expect(h.state().embedSummary).toMatchObject({ embeddedCount: 2, errorCount: 0 });
  });

  it('calls embed_all once in a CSV session and keeps renamed files bound to their records', async () => {
    const st = csvSession([row('A.wav', 'Embedded', 'a.wav'), row('B.wav', 'Ready', 'b.wav'), row('X.wav', 'NoMatch')]);
    const result: MatchResult[] = [
      row('B.wav', 'Embedded', 'b.wav'),
      row('RAINHvy_Rain.wav', 'Embedded', 'a.wav'),
      row('X.wav', 'NoMatch'),
    ];
    const h = harness(st, { embed_all: () => result });
    await runEmbed(h.ctx);
    expect(h.calls).toEqual([
      [
        'embed_all',
        {
          settings: { ...st.settings, csv_path: '/s/session.csv', wav_folder: '/s/wav' },
          records: [st.metadata.get('a.wav'), st.metadata.get('b.wav')],
        },
      ],
    ]);
    expect(h.statusTexts).toContain('Embedding 3 files: writing BWF bext + iXML chunks...');
    const s = h.state();
    expect(s.matches).toBe(result);
    expect(s.selectedFile).toBe('B.wav');
    expect(s.metadata.get('rainhvy_rain.wav')!.fx_name).toBe('Rain');
    expect(s.embedSummary).toMatchObject({ embeddedCount: 2, totalCount: 3, errorCount: 0 });
  });

  it('hands embed_all the records as edited before the first run', async () => {
    const st = csvSession([row('B.wav', 'Ready', 'b.wav')]);
    const edited = { ...st.metadata.get('b.wav')!, description: 'Typed by hand', recordist: 'Kim' };
    const h = harness({ ...st, metadata: new Map([...st.metadata, ['b.wav', edited]]) }, {
      embed_all: () => [row('B.wav', 'Embedded', 'b.wav')],
    });
    await runEmbed(h.ctx);
    expect(h.calls[0][1].records).toEqual([edited]);
  });

  it('a run in which every file failed reports the error, and the failed files can be embedded again', async () => {
    const st = csvSession([row('A.wav', 'Ready', 'a.wav'), row('B.wav', 'Ready', 'b.wav')]);
    const failedRow = (name: string, key: string): MatchResult => ({
      ...row(name, 'Ready', key),
      status: { Error: 'Permission denied (os error 13)' },
    });
    let answer = [failedRow('A.wav', 'a.wav'), failedRow('B.wav', 'b.wav')];
    const h = harness(st, { embed_all: () => answer });
    await runEmbed(h.ctx);
    expect(h.state().error).toBe('Embed failed for B.wav: Permission denied (os error 13)');
    expect(h.state().embedSummary).toMatchObject({ embeddedCount: 0, errorCount: 2 });
    expect(embedButtonDisabled(false, new Set(), h.state().matches)).toBe(false);

    answer = [row('A.wav', 'Embedded', 'a.wav'), row('B.wav', 'Embedded', 'b.wav')];
    await runEmbed(h.ctx);
    expect(h.calls.map((c) => c[0])).toEqual(['embed_all', 'embed_all']);
    expect(h.state().error).toBeNull();
    expect(h.state().embedSummary).toMatchObject({ embeddedCount: 2, errorCount: 0 });
  });

  it('leaves the list as it was when embed_all fails, and shows no summary', async () => {
    const st = csvSession([row('B.wav', 'Ready', 'b.wav')]);
    const h = harness(st, {
      embed_all: () => {
        throw 'CSV error: bad';
      },
    });
    await runEmbed(h.ctx);
    expect(h.state().error).toBe('Embed failed: CSV error: bad');
    expect(h.state().matches).toEqual(st.matches);
    expect(h.state().embedSummary).toBeNull();
    expect(h.state().isProcessing).toBe(false);
  });

  it('embeds a cloud session file by file; a failure marks its row; rows without records stay Ready', async () => {
    const st: AppState = {
      ...csvSession([row('A.wav', 'Ready', 'a.wav'), row('Z.wav', 'Ready', 'z.wav'), row('B.wav', 'Ready', 'b.wav')]),
      csvPath: '',
      settings: { ...initialState().settings, output_folder: null },
      displayName: '',
      photoCount: 0,
    };
    const h = harness(st, {
      re_embed: (a) => {
        if ((a.wavPath as string).endsWith('B.wav')) throw 'Not a RIFF file: B.wav';
        return { filename: 'RAINHvy_Rain.wav', wav_path: '/w/RAINHvy_Rain.wav' };
      },
    });
    await runEmbed(h.ctx);
    expect(h.calls.map((c) => c[1].wavPath)).toEqual(['/w/A.wav', '/w/B.wav']);
    expect(h.statusTexts).toContain('Writing BWF + iXML (3/3) ▸ B.wav');
    const s = h.state();
    expect(s.matches.map((m) => [m.filename, m.status])).toEqual([
      ['RAINHvy_Rain.wav', 'Embedded'],
      ['Z.wav', 'Ready'],
      ['B.wav', { Error: 'Not a RIFF file: B.wav' }],
    ]);
    expect(s.error).toBe('Embed failed for B.wav: Not a RIFF file: B.wav');
    expect(s.selectedFile).toBe('RAINHvy_Rain.wav');
    expect(s.metadata.get('rainhvy_rain.wav')!.fx_name).toBe('Rain');
    expect(s.embedSummary).toEqual({
      embeddedCount: 1,
      totalCount: 3,
      errorCount: 1,
      photoCount: 0,
      sessionName: null,
      outputFolder: null,
    });
  });

  it('the summary of a cloud session names the WAV folder its files were written in, and counts their photos', async () => {
    const photo = (name: string, file: string) => record(name, { photo_filename: file });
    const cloud = (output_folder: string | null, photos_dir: string | null): AppState => ({
      ...initialState(),
      wavFolder: '/rec/wav',
      matches: [row('A.wav', 'Ready', 'a.wav'), row('B.wav', 'Ready', 'b.wav'), row('C.wav', 'Ready', 'c.wav')],
      metadata: new Map([
        ['a.wav', photo('A.wav', 'a.jpg')],
        ['b.wav', photo('B.wav', '')],
        ['c.wav', photo('C.wav', 'c.jpg')],
      ]),
      settings: { ...initialState().settings, output_folder, photos_dir },
    });
    // re_embed writes beside its source, under the UCS name when renaming.
    const handlers = {
      re_embed: (a: Record<string, unknown>) => {
        const src = a.wavPath as string;
        if (src.endsWith('C.wav')) throw 'Not a RIFF file';
        return { filename: `X_${src.split('/').pop()}`, wav_path: src.replace(/([^/]+)$/, 'X_$1') };
      },
    };
    const copy = harness(cloud('/rec/wav_velquora', '/sync/sessions/s1/photos'), handlers);
    await runEmbed(copy.ctx);
    expect(copy.calls.map((c) => c[0])).toEqual(['re_embed', 're_embed', 're_embed']);
    expect(copy.state().embedSummary).toMatchObject({ embeddedCount: 2, errorCount: 1, photoCount: 1, outputFolder: '/rec/wav' });

    // Without a photos folder no photo can have been written; in place there is no destination.
    const inPlace = harness(cloud(null, null), handlers);
    await runEmbed(inPlace.ctx);
    expect(inPlace.state().embedSummary).toMatchObject({ embeddedCount: 2, photoCount: 0, outputFolder: null });
  });

  it('does not store its rows into a session loaded meanwhile', async () => {
    const st = csvSession([row('B.wav', 'Ready', 'b.wav')]);
    const h: ReturnType<typeof harness> = harness(st, {
      embed_all: () => {
        h.ctx.update((s) => ({ ...s, csvPath: '/other.csv', matches: [] }));
        return [row('B.wav', 'Embedded', 'b.wav')];
      },
    });
    await runEmbed(h.ctx);
    expect(h.state().matches).toEqual([]);
    expect(h.state().embedSummary).toBeNull();
    expect(h.state().isProcessing).toBe(false);
  });
});

describe('settings rules', () => {
  it('switching renaming marks every embedded file modified', () => {
    const st = csvSession([row('A.wav', 'Embedded'), row('B.wav', 'Ready'), row('C.wav', 'Embedded')], {
      dirtyFiles: new Set(['C.wav']),
    });
    const off = { ...st, settings: { ...st.settings, rename_files: false } };
    expect([...withRenameChange(off, true).dirtyFiles]).toEqual(['C.wav', 'A.wav']);
    expect(withRenameChange(off, false)).toBe(off);
  });

  it('"Copy to Folder" writes beside the WAV folder', () => {
    const s = initialState().settings;
    expect(withOutputMode({ ...s, wav_folder: '/rec' }, 'copy').output_folder).toBe('/rec_velquora');
    expect(withOutputMode({ ...s, wav_folder: '' }, 'copy').output_folder).toBe('_velquora');
    expect(withOutputMode({ ...s, output_folder: '/x' }, 'inplace').output_folder).toBeNull();
  });
});

describe('strategy tooltips', () => {
  it('Merge says that old metadata is replaced and only markers can stay', () => {
    const merge = STRATEGY_OPTIONS.find((o) => o.value === 'Merge')!;
    expect(merge.tooltip).not.toMatch(/keeps existing metadata/i);
    expect(merge.tooltip).toMatch(/^Replaces bext, iXML, INFO and artwork/);
    expect(merge.tooltip).toMatch(/markers/);
  });
});
