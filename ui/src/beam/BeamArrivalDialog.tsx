import { useApp } from '../app/store';
import './beam.css';

/**
 * Greets a session that arrived over Beam; "Embed All Now" (`onEmbedNow`, the embed run handed in
 * by the page) is the only way it gets embedded.
 */
export function BeamArrivalDialog({ onEmbedNow }: { onEmbedNow: () => void }) {
  const { state, update } = useApp();
  const a = state.beamArrival;
  if (!a) return null;
  const close = () => update((s) => ({ ...s, beamArrival: null }));
  const embedNow = () => {
    close();
    onEmbedNow();
  };
  return (
    <div className="beam-backdrop" onClick={close}>
      <div className="beam-arrival-content" onClick={(e) => e.stopPropagation()}>
        <button type="button" className="beam-dismiss" title="Dismiss" onClick={close}>
          ✕
        </button>
        <div className="beam-badge">
          <span className="beam-dot beam-pulse" /> BEAM SUCCESSFUL
        </div>
        <h2 className="beam-heading">{a.sessionName}</h2>
        <p className="beam-line">
          Transferred from <b>{a.sender}</b> via Direct Beam
        </p>
        <div className="beam-figures">
          <Figure value={a.wavCount} label="WAV Files" />
          <Figure value={a.photoCount} label="Cover Photos" />
          <Figure value="29-Col" label="CSV Metadata" />
          <Figure value="Ready" label="To Embed" />
        </div>
        <p className="beam-line">
          All audio tracks, session artwork, and UCS metadata were verified and loaded into the workspace.
        </p>
        <div className="beam-buttons">
          <button type="button" className="beam-review" onClick={close}>
            Review First
          </button>
          <button type="button" className="beam-embed" onClick={embedNow}>
            Embed All Now
          </button>
        </div>
      </div>
    </div>
  );
}

function Figure({ value, label }: { value: number | string; label: string }) {
  return (
    <div className="beam-figure">
      <div className="beam-figure-value">{value}</div>
      <div className="beam-figure-label">{label}</div>
    </div>
  );
}
