// The Beam receiver as the window sees it: its status, and the sessions that arrive over it. An
// arrived session makes the window drop what it holds, load the session like an imported ZIP, and
// greet it. Nothing is embedded until the user says so.

import { invoke, listen, type Unlisten } from '../app/bridge';
import { cleared, type BeamArrival } from '../app/state';
import type { Update } from '../app/store';
import type { Ctx } from '../app/ctx';
import type { BeamEventPayload, ZipImportResult } from '../app/types';

/** Loads a ZIP result as the session, reporting its own failures (the session's loader, handed in by the page). */
export type LoadZip = (ctx: Ctx, r: ZipImportResult) => Promise<void>;

export function arrivalFor(p: BeamEventPayload): BeamArrival {
  return {
    sender: p.sender === '' ? 'iOS Device' : p.sender,
    sessionName: p.result.session_name === '' ? 'Velquora Session' : p.result.session_name,
    wavCount: p.result.wav_count,
    photoCount: p.result.photo_count,
  };
}

export async function beamArrived(ctx: Ctx, p: BeamEventPayload, loadZip: LoadZip): Promise<void> {
  ctx.update(cleared);
  try {
    // Reports its own failures in the footer.
    await loadZip(ctx, p.result);
  } finally {
    // The dialog says what arrived, however far the loading got.
    ctx.update((s) => ({ ...s, beamArrival: arrivalFor(p) }));
  }
}

/** Handles arrivals one after another, so that a second one never mixes into the first's loading. */
export function arrivalQueue(ctx: Ctx, loadZip: LoadZip): (p: BeamEventPayload) => Promise<void> {
  let last: Promise<void> = Promise.resolve();
  return (p) => {
    last = last.then(() => beamArrived(ctx, p, loadZip)).catch(() => undefined);
    return last;
  };
}

export function pillTooltip(s: { computer_name: string; ip: string; port: number }): string {
  return `Direct Beam: Listening on ${s.computer_name} (${s.ip}:${s.port})`;
}

export type BeamArrivalHandler = (p: BeamEventPayload) => void;

/** Asks for the Beam status once (a failure shows no pill) and listens to arriving sessions. */
export async function startBeam(update: Update, onArrival: BeamArrivalHandler): Promise<Unlisten | null> {
  try {
    const status = await invoke('get_beam_status', {});
    update((s) => ({ ...s, beamStatus: status }));
  } catch {
    // no receiver to show
  }
  return listen<BeamEventPayload>('beam-import-complete', onArrival);
}
