// The organizer panel's state and actions, apart from rendering so that tests can drive them.

import { errorText, hasBridge, storeGet, storeWrite } from '../app/bridge';
import type { Invoke } from '../app/commands';
import type { ImportRecord, OrganizePlan, OrganizeResult, OrganizeSettings, OrganizeStatus } from '../app/types';

export type Structure = 'hyphenated' | 'nested' | 'flat';

export const STRUCTURES: readonly { value: Structure; button: string; tooltip: string }[] = [
  {
    value: 'hyphenated',
    button: 'Category-SubCategory',
    tooltip: 'Category-SubCategory (e.g. ANIMALS-INSECT) — Velquora standard',
  },
  {
    value: 'nested',
    button: 'Category / SubCategory',
    tooltip: 'Category / SubCategory (e.g. ANIMALS/INSECT) — Nested folders',
  },
  { value: 'flat', button: 'Category only', tooltip: 'Category only (e.g. ANIMALS) — Flat' },
];

export const PREF_LIBRARY_ROOT = 'pref_library_root';
export const LOCAL_LIBRARY_ROOT = 'velquora_library_root';

export interface PanelState {
  source: string;
  libraryRoot: string;
  structure: Structure;
  plan: OrganizePlan | null;
  results: OrganizeResult[] | null;
  /** When the results came back, for the success line. */
  organizedAt: Date | null;
  history: ImportRecord[];
  historyOpen: boolean;
  /** Position in the shown (newest first) list of the record whose files are shown. */
  openRecord: number | null;
  busy: boolean;
  message: string | null;
  collapsed: boolean;
}

export function initialPanel(source: string, collapsedForm: boolean): PanelState {
  return {
    source,
    libraryRoot: '',
    structure: 'hyphenated',
    plan: null,
    results: null,
    organizedAt: null,
    history: [],
    historyOpen: false,
    openRecord: null,
    busy: false,
    message: null,
    collapsed: collapsedForm,
  };
}

export function sourceChosen(p: PanelState, source: string): PanelState {
  return { ...p, source, plan: null, results: null, message: null };
}

export function libraryChosen(p: PanelState, libraryRoot: string): PanelState {
  return { ...p, libraryRoot, plan: null, results: null, message: null };
}

/** "✕": the message stays. */
export function libraryCleared(p: PanelState): PanelState {
  return { ...p, libraryRoot: '', plan: null, results: null };
}

/** The results stay. */
export function structureChosen(p: PanelState, structure: Structure): PanelState {
  return { ...p, structure, plan: null };
}

export function settingsFor(p: Pick<PanelState, 'source' | 'libraryRoot' | 'structure'>): OrganizeSettings {
  return {
    source_dir: p.source,
    library_root: p.libraryRoot,
    use_subcategory_folders: p.structure !== 'flat',
    structure_mode: p.structure,
  };
}

/** "0 B", else one decimal in the largest of B, KB, MB, GB that fits. */
export function formatSize(bytes: number): string {
  if (bytes === 0) return '0 B';
  const units: [string, number][] = [
    ['GB', 1024 ** 3],
    ['MB', 1024 ** 2],
    ['KB', 1024],
  ];
  for (const [unit, base] of units) if (bytes >= base) return `${(bytes / base).toFixed(1)} ${unit}`;
  return `${bytes.toFixed(1)} B`;
}

/** Numeric year, abbreviated month, day, two-digit hour and minute, in the system's locale. */
export function formatDateTime(d: Date): string {
  return d.toLocaleString(undefined, { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

export type StatusKind = 'copied' | 'skipped' | 'error';

export function statusOf(s: OrganizeStatus): { kind: StatusKind; text: string } {
  if (s === 'Copied') return { kind: 'copied', text: '' };
  if ('Skipped' in s) return { kind: 'skipped', text: s.Skipped };
  return { kind: 'error', text: s.Error };
}

export function resultCounts(results: OrganizeResult[]): Record<StatusKind, number> {
  const counts = { copied: 0, skipped: 0, error: 0 };
  for (const r of results) counts[statusOf(r.status).kind] += 1;
  return counts;
}

function local(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

/** The settings store in the window, else (and when it has none) the page's local storage. */
export async function readLibraryRoot(): Promise<string> {
  if (hasBridge()) {
    const got = (await storeGet([PREF_LIBRARY_ROOT]))[PREF_LIBRARY_ROOT];
    if (typeof got === 'string' && got !== '') return got;
  }
  try {
    return local()?.getItem(LOCAL_LIBRARY_ROOT) ?? '';
  } catch {
    return '';
  }
}

/** Kept in both places; failures are not shown. An empty root deletes the key. */
export async function saveLibraryRoot(root: string): Promise<void> {
  try {
    if (root === '') local()?.removeItem(LOCAL_LIBRARY_ROOT);
    else local()?.setItem(LOCAL_LIBRARY_ROOT, root);
  } catch {
    // local storage unavailable
  }
  if (hasBridge()) await storeWrite({ [PREF_LIBRARY_ROOT]: root === '' ? undefined : root });
}

export type SetPanel = (change: (p: PanelState) => PanelState) => void;

async function run(
  p: PanelState,
  set: SetPanel,
  failure: string,
  work: () => Promise<void>,
): Promise<void> {
  if (p.source === '' || p.libraryRoot === '') return;
  set((s) => ({ ...s, busy: true, message: null }));
  try {
    await work();
  } catch (e) {
    set((s) => ({ ...s, message: `${failure}: ${errorText(e)}` }));
  } finally {
    set((s) => ({ ...s, busy: false }));
  }
}

/** "Preview Organization Plan": the plan, then the library's history. */
export function preview(call: Invoke, p: PanelState, csvPath: string | null, set: SetPanel): Promise<void> {
  return run(p, set, 'Preview failed', async () => {
    const plan = await call('plan_organize', { csvPath: csvPath || null, settings: settingsFor(p) });
    set((s) => ({ ...s, plan, results: null }));
    const history = await call('get_import_history', { libraryRoot: p.libraryRoot });
    set((s) => ({ ...s, history }));
  });
}

/** "Organize n files": the back end plans again and copies; then the history. */
export function organize(call: Invoke, p: PanelState, csvPath: string | null, set: SetPanel): Promise<void> {
  return run(p, set, 'Organize failed', async () => {
    const results = await call('execute_organize', { csvPath: csvPath || null, settings: settingsFor(p) });
    set((s) => ({ ...s, results, organizedAt: new Date() }));
    const history = await call('get_import_history', { libraryRoot: p.libraryRoot });
    set((s) => ({ ...s, history }));
  });
}
