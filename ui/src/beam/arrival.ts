// A session that arrived over Beam: the window drops what it holds, loads the session like an
// imported ZIP, and greets it. Nothing is embedded until the user says so.

import { cleared, type BeamArrival } from '../app/state';
import type { Ctx } from '../app/ctx';
import type { BeamEventPayload } from '../app/types';
import { loadZipResult } from '../session/actions';

export function arrivalFor(p: BeamEventPayload): BeamArrival {
  return {
    sender: p.sender === '' ? 'iOS Device' : p.sender,
    sessionName: p.result.session_name === '' ? 'Velquora Session' : p.result.session_name,
    wavCount: p.result.wav_count,
    photoCount: p.result.photo_count,
  };
}

export async function beamArrived(ctx: Ctx, p: BeamEventPayload): Promise<void> {
  ctx.update(cleared);
  try {
    // Reports its own failures in the footer.
    await loadZipResult(ctx, p.result);
  } finally {
    // The dialog says what arrived, however far the loading got.
    ctx.update((s) => ({ ...s, beamArrival: arrivalFor(p) }));
  }
}

/** Handles arrivals one after another, so that a second one never mixes into the first's loading. */
export function arrivalQueue(ctx: Ctx): (p: BeamEventPayload) => Promise<void> {
  let last: Promise<void> = Promise.resolve();
  return (p) => {
    last = last.then(() => beamArrived(ctx, p)).catch(() => undefined);
    return last;
  };
}

export function pillTooltip(s: { computer_name: string; ip: string; port: number }): string {
  return `Direct Beam: Listening on ${s.computer_name} (${s.ip}:${s.port})`;
}
