// Regions that sit in the frame but are not built yet. Each keeps its place and its
// inputs so that it can be filled in without touching the frame.

import type { AppState } from '../app/state';

/** "Beam Ready" pill at the right of the header. */
export function BeamPill(_: { status: AppState['beamStatus'] }) {
  return null;
}

/** Greets a session that arrived over Beam. */
export function BeamArrivalDialog() {
  return null;
}
