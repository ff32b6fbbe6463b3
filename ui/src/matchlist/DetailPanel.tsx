import { useEffect, useState } from 'react';
import { recordForRow } from '../app/state';
import { useApp } from '../app/store';
import { useCtx } from '../app/ctx';
import { errorText } from '../app/bridge';
import type { FileMetadata, MatchResult, WaveformData } from '../app/types';
import { FieldGrid } from './FieldGrid';
import { errorOf, storeFieldChange } from './rules';
import { Waveform } from './Waveform';
import './matchlist.css';

function statusLine(row: MatchResult): { tone: string; text: string } {
  if (row.status === 'Embedded') return { tone: 'success', text: 'Metadata embedded' };
  if (row.status === 'Ready') return { tone: 'secondary', text: 'Ready to embed' };
  const err = errorOf(row.status);
  if (err !== null) return { tone: 'muted', text: `Error: ${err}` };
  return { tone: 'muted', text: 'No match' };
}

function usePhoto(photosDir: string | null, filename: string): string | null {
  const ctx = useCtx();
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    setUrl(null);
    if (!photosDir || filename === '') return;
    let live = true;
    ctx.call('read_photo', { photosDir, filename }).then(
      (u) => live && setUrl(typeof u === 'string' ? u : null),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [ctx, photosDir, filename]);
  return url;
}

/** The peaks, or why they could not be read; neither while the answer is awaited. */
function useWaveform(wavPath: string): { data: WaveformData | null; error: string | null } {
  const ctx = useCtx();
  const [data, setData] = useState<WaveformData | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    setData(null);
    setError(null);
    let live = true;
    ctx.call('get_waveform', { wavPath }).then(
      (d) => live && setData(d),
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [ctx, wavPath]);
  return { data, error };
}

/** The photo beside the record's category, identifiers, scene and take. */
function DetailFacts({ record, photo }: { record: FileMetadata; photo: string | null }) {
  return (
    <div className="detail-facts-row">
      {photo !== null && <img className="detail-photo" src={photo} alt="Cover" draggable={false} />}
      <div className="detail-facts">
        {record.category !== '' && (
          <div className="fact-category">
            ◆ {record.category}
            {record.sub_category !== '' && ` / ${record.sub_category}`}
          </div>
        )}
        {record.cat_id !== '' && <span className="tag mono">{record.cat_id}</span>}
        {record.project !== '' && (
          <div className="fact">
            <span className="fact-label">Project</span> {record.project}
          </div>
        )}
        {record.scene !== '' && (
          <div className="fact">
            <span className="fact-label">Scene</span> {record.scene}
          </div>
        )}
        <div className="fact">
          <span className="fact-label">Take</span> {record.take}
          {record.wild_track && <span className="badge badge-wild">WILD</span>}
        </div>
      </div>
    </div>
  );
}

function MarkerList({ markers }: { markers: FileMetadata['markers'] }) {
  return (
    <div className="detail-markers">
      <div className="label">
        Markers <span className="marker-count">{markers.length}</span>
      </div>
      {markers.map((m, i) => (
        <div key={i} className="marker-line">
          <span className="marker-name">{m.name}</span>
          <span className="marker-tc mono">{m.timecode}</span>
          {m.comment !== '' && <span className="marker-comment">{m.comment}</span>}
        </div>
      ))}
    </div>
  );
}

function WithRecord({ row }: { row: MatchResult }) {
  const { state, update } = useApp();
  const record = recordForRow(state.metadata, row)!;
  const photo = usePhoto(state.settings.photos_dir, record.photo_filename);
  const waveform = useWaveform(row.wav_path);
  const status = statusLine(row);
  const close = () => update((s) => ({ ...s, selectedFile: null }));
  return (
    <>
      <div className="detail-head">
        <div className="detail-titles">
          <h2 className="detail-heading">{record.fx_name || row.filename}</h2>
          <div className="detail-filename mono" title={row.filename}>
            {row.filename}
          </div>
        </div>
        <button type="button" className="detail-close" onClick={close}>
          ×
        </button>
      </div>
      <div className="detail-body">
        <Waveform
          data={waveform.data}
          error={waveform.error}
          markers={record.markers}
          timecodeStart={record.timecode_start}
          fps={state.settings.fps}
        />
        <DetailFacts record={record} photo={photo} />
        <FieldGrid
          record={record}
          onCommit={(field, value) => update((s) => storeFieldChange(s, row.filename, field, value))}
        />
        {record.markers.length > 0 && <MarkerList markers={record.markers} />}
        <div className="detail-status">
          <span className={`dot dot-${status.tone}`} />
          {status.text}
        </div>
      </div>
    </>
  );
}

export function DetailPanel() {
  const { state, update } = useApp();
  const row = state.matches.find((m) => m.filename === state.selectedFile);
  if (!row) return null;
  const record = recordForRow(state.metadata, row);
  return (
    <div className="detail-panel">
      {record ? (
        <WithRecord key={row.filename} row={row} />
      ) : (
        <>
          <div className="detail-head">
            <h2 className="detail-heading mono">{row.filename}</h2>
            <button type="button" className="detail-close" onClick={() => update((s) => ({ ...s, selectedFile: null }))}>
              ×
            </button>
          </div>
          <div className="detail-empty">
            <div className="empty-icon">⊘</div>
            <div>No metadata available for this file</div>
          </div>
        </>
      )}
    </div>
  );
}
