import type { AppState } from '../app/state';
import { pillTooltip } from './arrival';
import './beam.css';

/** "Beam Ready" at the right of the header while the receiver listens. */
export function BeamPill({ status }: { status: AppState['beamStatus'] }) {
  if (!status?.running) return null;
  return (
    <div className="beam-pill" title={pillTooltip(status)}>
      <span className="beam-dot" />
      Beam Ready
    </div>
  );
}
