// Session loading: the file selector's actions, ZIP results, recent entries and drops.

import { errorText, openDialog, storeGet, storeWrite } from '../app/bridge';
import { hasCloudMetadata } from '../app/state';
import type { MatchResult, ZipImportResult } from '../app/types';
import type { Ctx } from '../app/ctx';
import { planDrop } from './drop';
import {
  CLOUD_MARKER,
  csvChosen,
  folderChosen,
  metadataMap,
  recentLoaded,
  selectorScanned,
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

/** Records of a CSV (each new csvPath loads them); a failure leaves the records as they were. */
export async function loadCsvRecords(ctx: Ctx, csvPath: string): Promise<void> {
  try {
    const records = await ctx.call('parse_csv', { csvPath });
    // A later session may have replaced this one while the parse ran.
    if (ctx.get().csvPath !== csvPath) return;
    ctx.update((s) => ({ ...s, metadata: metadataMap(records) }));
  } catch {
    // no message: the scan reports what is wrong with the file
  }
}

/**
 * A CSV chosen or dropped. Returns the photos-folder test, already sent, so that a scan
 * sent right after it is answered later and finds the folder known.
 */
export function chooseCsv(ctx: Ctx, csvPath: string, withBridge: boolean): Promise<void> {
  ctx.update((s) => csvChosen(s, csvPath));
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

/** ZIP result loading, shared by "Import", drops and the Beam arrival. */
export async function loadZipResult(ctx: Ctx, r: ZipImportResult): Promise<void> {
  ctx.update((s) => zipLoaded(s, r));
  const folder = r.wav_dir ?? ctx.get().wavFolder;
  if (folder !== '') {
    try {
      const list = await scan(ctx, r.csv_path, folder);
      ctx.update((s) => ({ ...s, matches: list }));
    } catch (e) {
      ctx.update((s) => ({ ...s, error: `Scan failed: ${errorText(e)}` }));
    }
  }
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
    const photos = chooseCsv(ctx, path, withBridge);
    const wavFolder = ctx.get().wavFolder;
    if (wavFolder === '') return await photos;
    const list = await scan(ctx, path, wavFolder);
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
    const list = await scan(ctx, csv, folder);
    await selectorScanDone(ctx, csv, folder, list, onRecentSaved);
  } catch (e) {
    ctx.update((s) => ({ ...s, error: `Folder selection failed: ${errorText(e)}` }));
  }
}

export async function loadRecent(ctx: Ctx, e: RecentSession): Promise<void> {
  ctx.update((s) => recentLoaded(s, e));
  try {
    const list = await scan(ctx, e.csvPath, e.wavFolder);
    ctx.update((s) => ({ ...s, matches: list }));
  } catch (err) {
    ctx.update((s) => ({ ...s, error: `Scan failed: ${errorText(err)}` }));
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
    photos = chooseCsv(ctx, csv, withBridge);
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
    ctx.update((st) => ({ ...st, matches: list }));
  } catch (e) {
    ctx.update((st) => ({ ...st, error: `Scan failed: ${errorText(e)}` }));
  }
}
