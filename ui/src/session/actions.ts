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
  const folder = ctx.get().wavFolder;
  if (folder !== '') {
    try {
      const list = await scan(ctx, r.csv_path, folder);
      if (ctx.get().csvPath === r.csv_path) ctx.update((s) => scanned(s, list));
    } catch (e) {
      if (ctx.get().csvPath === r.csv_path) scanFailed(ctx, `Scan failed: ${errorText(e)}`);
    }
  }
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
    let records: Map<string, FileMetadata>;
    try {
      records = await readRecords(ctx, path);
    } catch (e) {
      // Not a session CSV: the earlier session stays whole.
      ctx.update((s) => ({ ...s, error: `Import failed: ${errorText(e)}` }));
      return;
    }
    const photos = chooseCsv(ctx, path, withBridge, records);
    const wavFolder = ctx.get().wavFolder;
    if (wavFolder === '') return await photos;
    let list: MatchResult[];
    try {
      list = await scan(ctx, path, wavFolder);
    } catch (e) {
      await photos;
      return scanFailed(ctx, `Import failed: ${errorText(e)}`);
    }
    await photos;
    await selectorScanDone(ctx, path, wavFolder, list, onRecentSaved);
  } catch (e) {
    ctx.update((s) => ({ ...s, error: `Import failed: ${errorText(e)}` }));
  }
}

/** "Select Folder": the WAV folder through the native dialog. */
export async function selectFolder(ctx: Ctx, onRecentSaved: () => void): Promise<void> {
  try {
    const folder = await openDialog({ directory: true });
    if (folder === null) return;
    ctx.update((s) => folderChosen(s, folder));
    const s = ctx.get();
    const csv = s.csvPath !== '' ? s.csvPath : hasCloudMetadata(s) ? CLOUD_MARKER : null;
    if (csv === null) return;
    let list: MatchResult[];
    try {
      list = await scan(ctx, csv, folder);
    } catch (e) {
      // The rows of the earlier folder do not belong to the new one.
      return scanFailed(ctx, `Folder selection failed: ${errorText(e)}`);
    }
    await selectorScanDone(ctx, csv, folder, list, onRecentSaved);
  } catch (e) {
    ctx.update((s) => ({ ...s, error: `Folder selection failed: ${errorText(e)}` }));
  }
}

export async function loadRecent(ctx: Ctx, e: RecentSession): Promise<void> {
  let records: Map<string, FileMetadata>;
  try {
    records = await readRecords(ctx, e.csvPath);
  } catch (err) {
    ctx.update((s) => ({ ...s, error: `Scan failed: ${errorText(err)}` }));
    return;
  }
  ctx.update((s) => sessionSwitched(recentLoaded(s, e), records));
  try {
    const list = await scan(ctx, e.csvPath, e.wavFolder);
    ctx.update((s) => scanned(s, list));
  } catch (err) {
    scanFailed(ctx, `Scan failed: ${errorText(err)}`);
  }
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
  let photos: Promise<void> = Promise.resolve();
  if (csv !== null) {
    let records: Map<string, FileMetadata>;
    try {
      records = await readRecords(ctx, csv);
    } catch (e) {
      ctx.update((st) => ({ ...st, error: `Scan failed: ${errorText(e)}` }));
      return;
    }
    photos = chooseCsv(ctx, csv, withBridge, records);
  }
  if (folder !== null) ctx.update((s) => wavFolderSet(s, folder));
  const s = ctx.get();
  const useCsv = csv ?? s.csvPath;
  const useFolder = folder ?? s.wavFolder;
  let scanCsv: string | null = null;
  if (useCsv !== '' && useFolder !== '') scanCsv = useCsv;
  else if (folder !== null && useCsv === '') {
    if (hasCloudMetadata(s)) scanCsv = CLOUD_MARKER;
    else ctx.update((st) => ({ ...st, hint: WAV_ONLY_HINT }));
  }
  if (scanCsv === null) return;
  try {
    const list = await scan(ctx, scanCsv, useFolder);
    await photos;
    ctx.update((st) => scanned(st, list));
  } catch (e) {
    await photos;
    scanFailed(ctx, `Scan failed: ${errorText(e)}`);
  }
}
