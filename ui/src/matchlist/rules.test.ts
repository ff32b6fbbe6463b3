import { describe, expect, it } from 'vitest';
import { record, row } from '../testing/fixtures';
import {
  batchApply,
  embedButtonDisabled,
  embedButtonText,
  gpsText,
  markerPositions,
  rowIcon,
  rowLabel,
  rowState,
  storeFieldChange,
  timecodeSamples,
  type EditState,
} from './rules';

describe('row states', () => {
  it.each([
    [row('a.wav', 'Embedded'), true, '●', 'Embed'],
    [row('a.wav', 'Embedded'), false, '✓', 'Done'],
    [row('a.wav', 'Ready'), false, '●', 'Ready'],
    [row('a.wav', 'NoMatch'), false, '⊘', 'No CSV'],
    [row('a.wav', { Error: 'Not a RIFF file: x' }), false, '✗', 'Not a RIFF file: x'],
    [row('a.wav', 'Weird' as never), false, '?', ''],
  ])('%j dirty=%s', (r, dirty, icon, label) => {
    const st = rowState(r, new Set(dirty ? ['a.wav'] : []));
    expect([rowIcon(st), rowLabel(st, r)]).toEqual([icon, label]);
  });
});

describe('embed button', () => {
  const ready = [row('a.wav', 'Ready'), row('b.wav', 'Embedded')];
  const done = [row('a.wav', 'Embedded'), row('b.wav', 'NoMatch')];
  it.each([
    [true, [], ready, 'Embedding…', true],
    [false, ['b.wav'], ready, '1 Modified — Embed All', false],
    [false, [], ready, '✓ 1 Done — Embed Remaining', false],
    [false, [], done, '✓ 1 Done — Embed Remaining', true],
    [false, ['a.wav'], done, '1 Modified — Embed All', false],
    [false, [], [row('a.wav', 'Ready')], 'Embed All', false],
    [false, [], [row('a.wav', 'NoMatch')], 'Embed All', true],
  ])('processing=%s dirty=%j', (processing, dirty, matches, text, disabled) => {
    expect(embedButtonText(processing, new Set(dirty), matches)).toBe(text);
    expect(embedButtonDisabled(processing, new Set(dirty), matches)).toBe(disabled);
  });
});

describe('timecodes and markers', () => {
  it.each([
    ['00:00:05:00', 24, 48000, 240000],
    ['01:00:00:12', 24, 48000, (3600 + 0.5) * 48000],
    ['00:00:01:15', 30, 44100, Math.floor(1.5 * 44100)],
    ['00:00:05', 24, 48000, 0],
    [' +1:-0:2x:ab', 25, 1000, 3602000],
    ['::3:', 25, 1000, 3000],
  ])('%s at %i fps, %i Hz', (tc, fps, rate, samples) => {
    expect(timecodeSamples(tc, fps, rate)).toBe(samples);
  });

  const markers = [
    { name: 'half', timecode: '00:00:05:00', comment: '' },
    { name: 'before', timecode: '00:00:00:00', comment: '' },
    { name: 'end', timecode: '00:00:10:00', comment: '' },
    { name: 'after', timecode: '00:00:10:01', comment: '' },
    { name: 'three parts', timecode: '00:00:05', comment: '' },
  ];
  it('places markers by their offset from the start timecode; outside ones are left out', () => {
    expect(markerPositions(markers, '', 24, 48000, 480000, 300)).toEqual([150, 0, 300, 0]);
    expect(markerPositions(markers, '00:00:00:12', 24, 48000, 480000, 300)).toEqual([135, 285, 286.25]);
  });
  it('moves markers with frames when the frame rate changes', () => {
    const m = [{ name: 'm', timecode: '00:00:01:12', comment: '' }];
    const at24 = markerPositions(m, '', 24, 1000, 10000, 1000);
    const at30 = markerPositions(m, '', 30, 1000, 10000, 1000);
    expect(at24).toEqual([150]);
    expect(at30).toEqual([140]);
  });
  it('draws nothing without total samples', () => {
    expect(markerPositions(markers, '', 24, 48000, 0, 300)).toEqual([]);
  });
});

describe('GPS text', () => {
  it.each([
    ['48.8566', '2.3522', '48.85660, 2.35220'],
    ['-33.9', '151', '-33.90000, 151.00000'],
    ['N 48°', '2.3522', 'N 48°, 2.35220'],
  ])('%s %s', (lat, lon, text) => expect(gpsText(lat, lon)).toBe(text));
});

describe('edits', () => {
  const base = (): EditState => ({
    metadata: new Map([
      ['a.wav', record('A.wav', { fx_name: 'Rain' })],
      ['b.wav', record('B.wav')],
    ]),
    matches: [
      row('A.wav', 'Embedded', 'a.wav'),
      row('B.wav', 'Ready', 'b.wav'),
      row('AMBRain_Rain_QZ_VELQ.wav', 'Embedded', 'a.wav'),
      row('C.wav', 'NoMatch'),
    ],
    dirtyFiles: new Set<string>(),
  });

  it('changes the record under the file name and marks an embedded file modified', () => {
    const s = storeFieldChange(base(), 'A.wav', 'fx_name', 'Heavy Rain');
    expect(s.metadata.get('a.wav')!.fx_name).toBe('Heavy Rain');
    expect([...s.dirtyFiles]).toEqual(['A.wav']);
    const r = storeFieldChange(base(), 'B.wav', 'notes', 'n');
    expect(r.dirtyFiles.size).toBe(0);
  });

  it('stores an edited copy under a renamed file name, leaving the original record', () => {
    const s = storeFieldChange(base(), 'AMBRain_Rain_QZ_VELQ.wav', 'notes', 'wet');
    expect(s.metadata.get('ambrain_rain_qz_velq.wav')!.notes).toBe('wet');
    expect(s.metadata.get('a.wav')!.notes).toBe('');
    expect([...s.dirtyFiles]).toEqual(['AMBRain_Rain_QZ_VELQ.wav']);
  });

  it('keeps nothing for a file without a record', () => {
    const b = base();
    expect(storeFieldChange(b, 'C.wav', 'notes', 'x')).toBe(b);
  });

  it('applies trimmed non-empty batch values to the checked files that have records', () => {
    const sel = new Set(['A.wav', 'B.wav', 'C.wav', 'gone.wav', 'AMBRain_Rain_QZ_VELQ.wav']);
    const s = batchApply(base(), sel, { recordist: '  Jo ', notes: '   ', cat_id: 'AMBRain' });
    expect(s.metadata.get('a.wav')).toMatchObject({ recordist: 'Jo', cat_id: 'AMBRain', notes: '', fx_name: 'Rain' });
    expect(s.metadata.get('b.wav')).toMatchObject({ recordist: 'Jo', cat_id: 'AMBRain' });
    expect(s.metadata.get('ambrain_rain_qz_velq.wav')).toMatchObject({ recordist: 'Jo' });
    expect(s.metadata.has('c.wav')).toBe(false);
    expect([...s.dirtyFiles]).toEqual(['A.wav', 'AMBRain_Rain_QZ_VELQ.wav']);
  });

  it('passes over checked files that are no longer in the list, even when a record has their name', () => {
    const b = { ...base(), matches: base().matches.filter((m) => m.filename !== 'A.wav') };
    const s = batchApply(b, new Set(['A.wav', 'B.wav']), { recordist: 'Jo' });
    expect(s.metadata.get('a.wav')!.recordist).toBe('');
    expect(s.metadata.get('b.wav')!.recordist).toBe('Jo');
  });

  it('does nothing when every input is blank', () => {
    const b = base();
    expect(batchApply(b, new Set(['A.wav']), { recordist: '  ', notes: '' })).toBe(b);
  });
});
