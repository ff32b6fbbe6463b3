// What the page starts once it is shown, in this order. Hooks that belong to regions not
// built yet are no-ops with their final signatures.

import { hasBridge, type Unlisten } from './app/bridge';
import type { Update } from './app/store';
import { startBeam, type BeamArrivalHandler } from './beam/arrival';
import { applyPreferences, readPreferences } from './embed/prefs';
import { firstUpdateCheck } from './update/update';

export const FIRST_UPDATE_CHECK_DELAY_MS = 3000;

/**
 * Runs the start sequence. `onPreferencesRead` is called once the stored preferences are
 * in the state; only from then on may they be written.
 */
export function startPage(
  update: Update,
  onPreferencesRead: () => void,
  onBeamArrival: BeamArrivalHandler = () => undefined,
): () => void {
  let stopped = false;
  const unlisten: Unlisten[] = [];
  let timer: ReturnType<typeof setTimeout> | undefined;

  const keep = (u: Unlisten | null) => {
    if (!u) return;
    if (stopped) u();
    else unlisten.push(u);
  };

  void (async () => {
    if (!hasBridge()) return;
    const prefs = await readPreferences();
    if (stopped) return;
    update((s) => ({ ...s, settings: applyPreferences(s.settings, prefs) }));
    onPreferencesRead();
    startBeam(update, onBeamArrival).then(keep, () => undefined);
    // Drag-and-drop listening is started by the session effects, which own its handling.
    timer = setTimeout(() => void firstUpdateCheck(), FIRST_UPDATE_CHECK_DELAY_MS);
  })();

  return () => {
    stopped = true;
    if (timer !== undefined) clearTimeout(timer);
    unlisten.splice(0).forEach((u) => u());
  };
}
