// What a drop of files on the window means, in the order the paths were given.

import type { View } from '../app/state';
import { hasSuffix, parentPath } from './paths';

export type DropPlan =
  | { kind: 'zip'; zipPath: string }
  | { kind: 'organize'; source: string }
  | { kind: 'session'; organizerSource: string | null; csv: string | null; folder: string | null };

/**
 * A ZIP wins over everything; then the first WAV or folder is the organizer's candidate,
 * which alone counts in the organizer view; else the first CSV and the first folder (or a
 * WAV's folder) make the session. A failed folder test counts as "not a folder".
 */
export async function planDrop(
  paths: readonly string[],
  view: View,
  isDirectory: (path: string) => Promise<boolean>,
): Promise<DropPlan> {
  const zip = paths.find((p) => hasSuffix(p, '.zip'));
  if (zip !== undefined) return { kind: 'zip', zipPath: zip };

  const tested = new Map<string, boolean>();
  const isDir = async (p: string): Promise<boolean> => {
    if (!tested.has(p)) {
      let dir: boolean;
      try {
        dir = await isDirectory(p);
      } catch {
        dir = false;
      }
      tested.set(p, dir);
    }
    return tested.get(p)!;
  };

  let candidate: string | null = null;
  for (const p of paths) {
    if (hasSuffix(p, '.wav') || (await isDir(p))) {
      candidate = p;
      break;
    }
  }
  if (view === 'organize' && candidate !== null) return { kind: 'organize', source: candidate };

  let csv: string | null = null;
  let folder: string | null = null;
  for (const p of paths) {
    if (csv === null && hasSuffix(p, '.csv')) csv = p;
    else if (folder === null && (await isDir(p))) folder = p;
    else if (folder === null && hasSuffix(p, '.wav')) folder = parentPath(p);
  }
  return { kind: 'session', organizerSource: candidate, csv, folder };
}
