// The embed run: modified files are written again first, then the files still waiting,
// through embed_all for a CSV session or file by file for a cloud session.

import { errorText } from '../app/bridge';
import { errorOf, hasCloudMetadata, lowerKey, recordForRow, type AppState, type EmbedSummary } from '../app/state';
import type { Ctx } from '../app/ctx';
import type { FileMetadata, MatchResult, ReEmbedResult } from '../app/types';


function withAlias(metadata: ReadonlyMap<string, FileMetadata>, from: string, to: string, rec?: FileMetadata) {
  const found = rec ?? metadata.get(from);
  if (!found) return metadata;
  const next = new Map(metadata);
  next.set(to, found);
  return next;
}

/** Rows of another session must not be stored beside this session's records. */
function sameSession(a: AppState, b: AppState): boolean {
  return a.csvPath === b.csvPath && a.wavFolder === b.wavFolder;
}

function isWaiting(r: MatchResult): boolean {
  return r.status === 'Ready' || errorOf(r.status) !== null;
}

/** One record per matched row, as the row shows it. */
function heldRecords(metadata: ReadonlyMap<string, FileMetadata>, rows: readonly MatchResult[]): FileMetadata[] {
  const out: FileMetadata[] = [];
  for (const r of rows) {
    if (r.csv_key == null) continue;
    const rec = recordForRow(metadata, r);
    if (rec) out.push(rec);
  }
  return out;
}

/** What every pass of one run shares. */
interface Run {
  ctx: Ctx;
  start: AppState;
  status: (text: string) => void;
  reEmbed: (meta: FileMetadata, wavPath: string) => Promise<ReEmbedResult>;
  /** False from the first time the session is found changed. */
  stillLive: () => boolean;
}

function runOf(ctx: Ctx, start: AppState): Run {
  const { settings } = start;
  let live = true;
  return {
    ctx,
    start,
    status: (text) => ctx.update((s) => ({ ...s, embedStatusText: text })),
    reEmbed: (meta, wavPath) =>
      ctx.call('re_embed', {
        meta,
        wavPath,
        fps: settings.fps,
        photosDir: settings.photos_dir,
        metadataStrategy: settings.metadata_strategy,
        renameFiles: settings.rename_files,
      }),
    stillLive: () => (live = live && sameSession(ctx.get(), start)),
  };
}

export async function runEmbed(ctx: Ctx): Promise<void> {
  const start = ctx.get();
  if (start.isProcessing) return;
  const cloud = hasCloudMetadata(start);
  if (start.wavFolder === '' || (start.csvPath === '' && !cloud)) return;

  ctx.update((s) => ({ ...s, isProcessing: true, error: null, embedStatusText: 'Preparing metadata embed pass...' }));
  const run = runOf(ctx, start);
  let list: MatchResult[] = [...start.matches];
  const dirty = [...start.dirtyFiles];
  if (dirty.length > 0) await reEmbedModified(run, list, dirty);

  // Files that failed before are waiting too: once the cause is fixed they can be embedded again.
  const ready = list.filter(isWaiting);
  if (ready.length > 0 && run.stillLive()) {
    if (cloud) await embedEach(run, list, ready);
    else list = await embedAll(run, list);
  }

  ctx.update((s) => ({ ...s, embedStatusText: null, isProcessing: false }));
  if (!run.stillLive()) return;

  const summary = summaryOf(start, list, cloud);
  if (summary.embeddedCount > 0 || summary.errorCount > 0) ctx.update((s) => ({ ...s, embedSummary: summary }));
}

/** The modified files are written again, each from its record; `list` takes their new rows. */
async function reEmbedModified(run: Run, list: MatchResult[], dirty: readonly string[]): Promise<void> {
  const { ctx, start } = run;
  for (let k = 0; k < dirty.length; k++) {
    const name = dirty[k];
    run.status(`Re-embedding modified (${k + 1}/${dirty.length}) ▸ ${name}...`);
    const i = list.findIndex((r) => r.filename === name);
    if (i < 0) continue;
    const row = list[i];
    const rec = recordForRow(start.metadata, row);
    if (!rec) continue;
    try {
      const res = await run.reEmbed(rec, row.wav_path);
      list[i] = { ...row, filename: res.filename, wav_path: res.wav_path, status: 'Embedded' };
      if (res.filename !== name && run.stillLive()) {
        ctx.update((s) => ({ ...s, metadata: withAlias(s.metadata, lowerKey(name), lowerKey(res.filename)) }));
      }
    } catch (e) {
      ctx.update((s) => ({ ...s, error: `Re-embed failed for ${name}: ${errorText(e)}` }));
    }
  }
  if (run.stillLive()) ctx.update((s) => ({ ...s, matches: list, dirtyFiles: new Set() }));
}

/** A cloud session's waiting files, one by one beside their sources; `list` takes their new rows. */
async function embedEach(run: Run, list: MatchResult[], ready: readonly MatchResult[]): Promise<void> {
  const { ctx, start } = run;
  for (let k = 0; k < ready.length; k++) {
    const row = ready[k];
    run.status(`Writing BWF + iXML (${k + 1}/${ready.length}) ▸ ${row.filename}`);
    const rec = recordForRow(start.metadata, row);
    if (!rec) continue;
    const i = list.indexOf(row);
    try {
      const res = await run.reEmbed(rec, row.wav_path);
      list[i] = { ...row, filename: res.filename, wav_path: res.wav_path, status: 'Embedded' };
      if (res.filename !== row.filename && run.stillLive()) {
        ctx.update((s) => ({ ...s, metadata: withAlias(s.metadata, '', lowerKey(res.filename), rec) }));
      }
    } catch (e) {
      const err = errorText(e);
      list[i] = { ...row, status: { Error: err } };
      ctx.update((s) => ({ ...s, error: `Embed failed for ${row.filename}: ${err}` }));
    }
  }
  if (run.stillLive()) {
    const first = list.find((r) => r.status === 'Embedded');
    ctx.update((s) => ({ ...s, matches: list, selectedFile: first ? first.filename : s.selectedFile }));
  }
}

/** A CSV session's files in one embed_all; the rows it answers, or `list` when it fails. */
async function embedAll(run: Run, list: MatchResult[]): Promise<MatchResult[]> {
  const { ctx, start } = run;
  const { settings, csvPath, wavFolder, metadata } = start;
  run.status(`Embedding ${list.length} files: writing BWF bext + iXML chunks...`);
  let out = list;
  try {
    // The records as the list shows them, edits made before the first run included.
    const result = await ctx.call('embed_all', {
      settings: { ...settings, csv_path: csvPath, wav_folder: wavFolder },
      records: heldRecords(metadata, list),
    });
    out = result;
    const failed = result.filter((r) => errorOf(r.status) !== null);
    if (run.stillLive()) {
      ctx.update((s) => {
        const md = settings.rename_files ? withRenamedKeys(s.metadata, result) : s.metadata;
        const last = failed[failed.length - 1];
        return {
          ...s,
          matches: result,
          metadata: md,
          selectedFile: result.length > 0 ? result[0].filename : s.selectedFile,
          error: last ? `Embed failed for ${last.filename}: ${errorOf(last.status)}` : s.error,
        };
      });
    }
  } catch (e) {
    ctx.update((s) => ({ ...s, error: `Embed failed: ${errorText(e)}` }));
  }
  return out;
}

/** Each renamed row's record under its new name too; one copy of the map for all of them, not one per row. */
function withRenamedKeys(md: ReadonlyMap<string, FileMetadata>, result: readonly MatchResult[]) {
  let next: Map<string, FileMetadata> | null = null;
  for (const r of result) {
    if (r.status !== 'Embedded' || r.csv_key == null) continue;
    const key = lowerKey(r.filename);
    const rec = (next ?? md).get(r.csv_key);
    if ((next ?? md).has(key) || rec === undefined) continue;
    next ??= new Map(md);
    next.set(key, rec);
  }
  return next ?? md;
}

/**
 * What the run wrote. A cloud session's files are written beside their sources (re_embed),
 * so its destination is the WAV folder whatever the OUTPUT choice, and its photos are those of
 * the embedded takes (a session from cloud sync has no ZIP that counted them).
 */
function summaryOf(start: AppState, list: readonly MatchResult[], cloud: boolean): EmbedSummary {
  const embedded = list.filter((r) => r.status === 'Embedded');
  const { output_folder: output, photos_dir: photos } = start.settings;
  let photoCount = start.photoCount || 0;
  if (cloud) {
    photoCount =
      photos === null || photos === ''
        ? 0
        : embedded.filter((r) => (recordForRow(start.metadata, r)?.photo_filename.trim() ?? '') !== '').length;
  }
  return {
    embeddedCount: embedded.length,
    totalCount: list.length,
    errorCount: list.filter((r) => errorOf(r.status) !== null).length,
    photoCount,
    sessionName: start.displayName === '' ? null : start.displayName,
    outputFolder: cloud && output !== null ? start.wavFolder : output,
  };
}
