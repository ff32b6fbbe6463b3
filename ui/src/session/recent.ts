// The recent-sessions list kept in the settings store, newest first.

export const RECENT_KEY = 'recentSessions';
export const RECENT_LIMIT = 5;

export interface RecentSession {
  name: string;
  csvPath: string;
  wavFolder: string;
  photosDir: string | null;
  timestamp: number;
}

/** A stored value that is not a list counts as empty; entries of the wrong shape are dropped. */
export function parseRecent(raw: unknown): RecentSession[] {
  if (!Array.isArray(raw)) return [];
  const out: RecentSession[] = [];
  for (const e of raw) {
    if (typeof e !== 'object' || e === null) continue;
    const r = e as Record<string, unknown>;
    if (typeof r.csvPath !== 'string') continue;
    out.push({
      name: typeof r.name === 'string' ? r.name : '',
      csvPath: r.csvPath,
      wavFolder: typeof r.wavFolder === 'string' ? r.wavFolder : '',
      photosDir: typeof r.photosDir === 'string' ? r.photosDir : null,
      timestamp: typeof r.timestamp === 'number' ? r.timestamp : 0,
    });
  }
  return out;
}

/** The entry goes first; an older entry of the same CSV is dropped; at most five stay. */
export function withRecent(list: readonly RecentSession[], entry: RecentSession): RecentSession[] {
  return [entry, ...list.filter((e) => e.csvPath !== entry.csvPath)].slice(0, RECENT_LIMIT);
}

export function withoutRecent(list: readonly RecentSession[], csvPath: string): RecentSession[] {
  return list.filter((e) => e.csvPath !== csvPath);
}

const MINUTE = 60_000;

/** Age of an entry in whole minutes, hours or days; a week or more shows the date. */
export function ageText(
  timestamp: number,
  now: number,
  shortDate: (ms: number) => string = (ms) => new Date(ms).toLocaleDateString(),
): string {
  const m = Math.floor((now - timestamp) / MINUTE);
  if (m < 1) return 'Just now';
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ago`;
  const d = Math.floor(h / 24);
  if (d < 7) return `${d}d ago`;
  return shortDate(timestamp);
}
