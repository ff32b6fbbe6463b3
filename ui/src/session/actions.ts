// Session loading: the file selector's actions, ZIP results, recent entries and drops.

import { errorText, openDialog, storeGet, storeWrite } from '../app/bridge';
import { hasCloudMetadata } from '../app/state';
import type { FileMetadata, MatchResult, ZipImportResult } from '../app/types';
import type { Ctx } from '../app/ctx';
import { planDrop } from './drop';
import {
  CLOUD_MARKER,
  csvChosen,
  folderChosen,
  metadataMap,
  recentLoaded,
  scanned,
  selectorScanned,
  sessionSwitched,
  WAV_ONLY_HINT,
  wavFolderSet,
  zipLoaded,
} from './loading';
import { hasSuffix, photosDirBeside } from './paths';
import { parseRecent, RECENT_KEY, withoutRecent, withRecent, type RecentSession } from './recent';

export const IMPORT_FILTERS = [
  { name: 'Velquora Export', extensions: ['zip', 'csv'] },
  { name: 'CSV', extensions: ['csv'] },
  { name: 'ZIP', extensions: ['zip'] },
];

function scan(ctx: Ctx, csvPath: string, wavFolder: string): Promise<MatchResult[]> {
  return ctx.call('scan_and_match', { csvPath, wavFolder });
}

// Record maps already read for a CSV path, so the load that follows a new path is not repeated.
const readFor = new WeakMap<ReadonlyMap<string, FileMetadata>, string>();

/** The CSV's records, read before a session is switched to it: a CSV that fails leaves the old one whole. */
async function readRecords(ctx: Ctx, csvPath: string): Promise<Map<string, FileMetadata>> {
  const map = metadataMap(await ctx.call('parse_csv', { csvPath }));
  readFor.set(map, csvPath);
  return map;
}

// Loads under way, by CSV path: the load a new path starts by itself joins the one a ZIP result began.
const loading = new Map<string, Promise<void>>();

/** Records of a CSV (each new csvPath loads them); a failure leaves the records as they were. */
export function loadCsvRecords(ctx: Ctx, csvPath: string): Promise<void> {
  if (readFor.get(ctx.get().metadata) === csvPath) return Promise.resolve();
  const running = loading.get(csvPath);
  if (running) return running;
  const load = (async () => {
    try {
      const records = await readRecords(ctx, csvPath);
      // A later session may have replaced this one while the parse ran.
      if (ctx.get().csvPath !== csvPath) return;
      ctx.update((s) => ({ ...s, metadata: records }));
    } catch {
      // no message: the scan reports what is wrong with the file
    } finally {
      loading.delete(csvPath);
    }
  })();
  loading.set(csvPath, load);
  return load;
}

/**
 * A CSV chosen or dropped, with its records read already. Returns the photos-folder test,
 * already sent, so that a scan sent right after it is answered later and finds the folder known.
 */
export function chooseCsv(ctx: Ctx, csvPath: string, withBridge: boolean, records: Map<string, FileMetadata>): Promise<void> {
  ctx.update((s) => sessionSwitched(csvChosen(s, csvPath), records));
  if (!withBridge) return Promise.resolve();
  const photos = photosDirBeside(csvPath);
  return ctx
    .call('is_directory', { path: photos })
    .then((isDir) => {
      if (isDir === true && ctx.get().csvPath === csvPath) {
        ctx.update((s) => ({ ...s, settings: { ...s.settings, photos_dir: photos } }));
      }
    })
    .catch(() => undefined);
}

export async function readRecent(): Promise<RecentSession[]> {
  return parseRecent((await storeGet([RECENT_KEY]))[RECENT_KEY]);
}

export async function saveRecent(entry: Omit<RecentSession, 'timestamp'>): Promise<void> {
  const list = withRecent(await readRecent(), { ...entry, timestamp: Date.now() });
  await storeWrite({ [RECENT_KEY]: list });
}

export async function removeRecent(csvPath: string): Promise<RecentSession[]> {
  const list = withoutRecent(await readRecent(), csvPath);
  await storeWrite({ [RECENT_KEY]: list });
  return list;
}

/** After a successful scan with a CSV from the file selector. */
async function selectorScanDone(ctx: Ctx, csvPath: string, wavFolder: string, list: MatchResult[], onSaved: () => void) {
  ctx.update((s) => selectorScanned(s, list));
  if (csvPath === CLOUD_MARKER) return;
  const s = ctx.get();
  await saveRecent({
    name: s.displayName || 'Untitled',
    csvPath,
    wavFolder,
    photosDir: s.settings.photos_dir,
  });
  onSaved();
}

/** A scan of the session as it now stands failed: no rows of the earlier one stay beside it. */
function scanFailed(ctx: Ctx, message: string) {
  ctx.update((s) => ({ ...s, matches: [], selectedFile: null, noWavFiles: false, error: message }));
}

/** How one entry point takes a session in; the steps it leaves out are skipped. */
interface SessionLoad {
  /** Every failure shows as "{failure}: {error}". */
  failure: string;
  /** A CSV whose records are read first: a CSV that fails leaves the earlier session whole. */
  csv?: string;
  /** Switches to the session, with the records read (none without `csv`); returns the photos-folder test it sent. */
  enter?: (records: Map<string, FileMetadata>) => Promise<void> | undefined;
  /** What to match once the session stands: CSV (or the cloud marker) and WAV folder; null matches nothing. */
  target: () => readonly [csv: string, folder: string] | null;
  /** Shows the rows found. */
  matched: (list: MatchResult[], csv: string, folder: string) => Promise<void> | void;
  /** False once a later session has taken over: the scan's answer is then dropped. */
  current?: () => boolean;
}

/** Read records → switch (photos test) → scan → the rows, or the failure without the earlier rows. */
async function loadSession(ctx: Ctx, l: SessionLoad): Promise<void> {
  let records = new Map<string, FileMetadata>();
  if (l.csv !== undefined) {
    try {
      records = await readRecords(ctx, l.csv);
    } catch (e) {
      ctx.update((s) => ({ ...s, error: `${l.failure}: ${errorText(e)}` }));
      return;
    }
  }
  const photos = l.enter?.(records) ?? Promise.resolve();
  const target = l.target();
  if (target === null) return await photos;
  const [csv, folder] = target;
  const current = l.current ?? (() => true);
  let list: MatchResult[];
  try {
    list = await scan(ctx, csv, folder);
  } catch (e) {
    await photos;
    if (current()) scanFailed(ctx, `${l.failure}: ${errorText(e)}`);
    return;
  }
  await photos;
  if (current()) await l.matched(list, csv, folder);
}

/**
 * ZIP result loading, shared by "Import", drops and the Beam arrival. The archive was taken in,
 * so it is the session from here on, also when its CSV cannot be read: its paths and name are
 * set first (without the earlier session's rows and records), then it is matched and its records
 * are read. A failed scan is reported; nothing is thrown.
 */
export async function loadZipResult(ctx: Ctx, r: ZipImportResult): Promise<void> {
  ctx.update((s) => sessionSwitched(zipLoaded(s, r), new Map()));
  // Asked for before the scan: the back end answers in order, so the rows find their records.
  const records = loadCsvRecords(ctx, r.csv_path);
  await loadSession(ctx, {
    failure: 'Scan failed',
    target: () => {
      const folder = ctx.get().wavFolder;
      return folder === '' ? null : [r.csv_path, folder];
    },
    matched: (list) => ctx.update((s) => scanned(s, list)),
    current: () => ctx.get().csvPath === r.csv_path,
  });
  await records;
}

/** "Import": one CSV or session ZIP through the native dialog. */
export async function importSession(ctx: Ctx, withBridge: boolean, onRecentSaved: () => void): Promise<void> {
  try {
    const path = await openDialog({ filters: IMPORT_FILTERS });
    if (path === null) return;
    if (hasSuffix(path, '.zip')) {
      const r = await ctx.call('import_zip', { zipPath: path });
      await loadZipResult(ctx, r);
      return;
    }
    // A CSV that is not a session's leaves the earlier session whole.
    await loadSession(ctx, {
      failure: 'Import failed',
      csv: path,
      enter: (records) => chooseCsv(ctx, path, withBridge, records),
      target: () => {
        const wavFolder = ctx.get().wavFolder;
        return wavFolder === '' ? null : [path, wavFolder];
      },
      matched: (list, csv, folder) => selectorScanDone(ctx, csv, folder, list, onRecentSaved),
    });
  } catch (e) {
    ctx.update((s) => ({ ...s, error: `Import failed: ${errorText(e)}` }));
  }
}

/** "Select Folder": the WAV folder through the native dialog. */
export async function selectFolder(ctx: Ctx, onRecentSaved: () => void): Promise<void> {
  try {
    const folder = await openDialog({ directory: true });
    if (folder === null) return;
    // A failed scan leaves no rows of the earlier folder: they do not belong to the new one.
    await loadSession(ctx, {
      failure: 'Folder selection failed',
      enter: () => void ctx.update((s) => folderChosen(s, folder)),
      target: () => {
        const s = ctx.get();
        const csv = s.csvPath !== '' ? s.csvPath : hasCloudMetadata(s) ? CLOUD_MARKER : null;
        return csv === null ? null : [csv, folder];
      },
      matched: (list, csv) => selectorScanDone(ctx, csv, folder, list, onRecentSaved),
    });
  } catch (e) {
    ctx.update((s) => ({ ...s, error: `Folder selection failed: ${errorText(e)}` }));
  }
}

export function loadRecent(ctx: Ctx, e: RecentSession): Promise<void> {
  return loadSession(ctx, {
    failure: 'Scan failed',
    csv: e.csvPath,
    enter: (records) => void ctx.update((s) => sessionSwitched(recentLoaded(s, e), records)),
    target: () => [e.csvPath, e.wavFolder],
    matched: (list) => ctx.update((s) => scanned(s, list)),
  });
}

export async function handleDrop(ctx: Ctx, paths: readonly string[], withBridge: boolean): Promise<void> {
  const plan = await planDrop(paths, ctx.get().view, (path) => ctx.call('is_directory', { path }));
  if (plan.kind === 'zip') {
    try {
      const r = await ctx.call('import_zip', { zipPath: plan.zipPath });
      await loadZipResult(ctx, r);
    } catch (e) {
      ctx.update((s) => ({ ...s, error: `ZIP import failed: ${errorText(e)}` }));
    }
    return;
  }
  if (plan.kind === 'organize') {
    ctx.update((s) => ({ ...s, organizerSource: plan.source }));
    return;
  }
  const { organizerSource, csv, folder } = plan;
  if (organizerSource !== null) ctx.update((s) => ({ ...s, organizerSource }));
  await loadSession(ctx, {
    failure: 'Scan failed',
    csv: csv ?? undefined,
    enter: (records) => {
      const photos = csv !== null ? chooseCsv(ctx, csv, withBridge, records) : undefined;
      if (folder !== null) ctx.update((s) => wavFolderSet(s, folder));
      return photos;
    },
    target: () => {
      const s = ctx.get();
      const useCsv = csv ?? s.csvPath;
      const useFolder = folder ?? s.wavFolder;
      if (useCsv !== '' && useFolder !== '') return [useCsv, useFolder];
      if (folder === null || useCsv !== '') return null;
      if (hasCloudMetadata(s)) return [CLOUD_MARKER, useFolder];
      ctx.update((st) => ({ ...st, hint: WAV_ONLY_HINT }));
      return null;
    },
    matched: (list) => ctx.update((st) => scanned(st, list)),
  });
}
