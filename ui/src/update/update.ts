// The update flow: the check at start and by hand, the download and installation with its
// progress, and the restart. One store for the page, shared by the banner and the UPDATE row.

import { errorText, hasBridge, invoke, openChannel, type Channel } from '../app/bridge';
import type { CommandArgs, CommandName, CommandResult, UpdateMetadata, UpdaterEvent } from '../app/commands';

export interface UpdateState {
  version: string;
  found: boolean;
  dismissed: boolean;
  downloading: boolean;
  progress: number;
  checking: boolean;
  error: 'failed' | null;
  /** The last check by hand found nothing, less than UP_TO_DATE_MS ago. */
  upToDate: boolean;
}

export const INSTALL_TIMEOUT_MS = 60_000;
export const UP_TO_DATE_MS = 3000;

export function initialUpdateState(): UpdateState {
  return {
    version: '',
    found: false,
    dismissed: false,
    downloading: false,
    progress: 0,
    checking: false,
    error: null,
    upToDate: false,
  };
}

/** The banner shows while an update was found and not dismissed. */
export function updateAvailable(s: UpdateState): boolean {
  return s.found && !s.dismissed;
}

export function updateButtonText(s: UpdateState): string {
  if (s.checking) return 'Checking…';
  if (s.upToDate) return 'Up to date ✓';
  return 'Check for Updates';
}

export interface UpdateDeps {
  call: <K extends CommandName>(name: K, args: CommandArgs<K>) => Promise<CommandResult<K>>;
  channel: (handler: (message: UpdaterEvent) => void) => Channel;
  setTimeout: (f: () => void, ms: number) => unknown;
  clearTimeout: (t: unknown) => void;
  log: (...parts: unknown[]) => void;
  error: (...parts: unknown[]) => void;
}

export class Updates {
  private s: UpdateState = initialUpdateState();
  private kept: UpdateMetadata | null = null;
  private listeners = new Set<() => void>();
  private upToDateTimer: unknown = undefined;

  constructor(private readonly deps: UpdateDeps) {}

  state = (): UpdateState => this.s;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(change: Partial<UpdateState>) {
    this.s = { ...this.s, ...change };
    this.listeners.forEach((l) => l());
  }

  private keep(update: UpdateMetadata) {
    this.kept = update;
    this.set({ version: update.version, found: true });
  }

  /** The check three seconds after start: only a found update changes anything. */
  async checkAtStart(): Promise<void> {
    try {
      const update = await this.deps.call('plugin:updater|check', {});
      if (update) this.keep(update);
    } catch (e) {
      this.deps.error('[UPDATER] check failed:', errorText(e));
    }
  }

  /** The UPDATE button. */
  checkForUpdates = async (): Promise<void> => {
    if (this.upToDateTimer !== undefined) this.deps.clearTimeout(this.upToDateTimer);
    this.upToDateTimer = undefined;
    this.set({ checking: true, dismissed: false, error: null, upToDate: false });
    let none = false;
    try {
      const update = await this.deps.call('plugin:updater|check', {});
      if (update) this.keep(update);
      else {
        none = true;
        this.set({ found: false });
      }
    } catch (e) {
      this.deps.error('[UPDATER] check failed:', errorText(e));
    }
    this.set({ checking: false, upToDate: none });
    if (none) {
      this.upToDateTimer = this.deps.setTimeout(() => {
        this.upToDateTimer = undefined;
        this.set({ upToDate: false });
      }, UP_TO_DATE_MS);
    }
  };

  /** "Update Now": download, verify and install the kept update, then restart. */
  installUpdate = async (): Promise<void> => {
    const update = this.kept;
    if (!update || this.s.downloading) return;
    this.set({ downloading: true, error: null, progress: 0 });
    let done = 0;
    let total = 0;
    const channel = this.deps.channel((m) => {
      if (m.event === 'Started') {
        total = m.data?.contentLength ?? 0;
        this.deps.log(`[UPDATER] Download started: ${total} bytes`);
      } else if (m.event === 'Progress') {
        done += m.data.chunkLength;
        if (total > 0) this.set({ progress: Math.round((done / total) * 100) });
      } else if (m.event === 'Finished') {
        this.deps.log('[UPDATER] Download finished, installing...');
        this.set({ progress: 100 });
      }
    });
    let timer: unknown = undefined;
    try {
      // The download itself is not stopped when the timer wins.
      const timeout = new Promise<never>((_, reject) => {
        timer = this.deps.setTimeout(() => reject('timeout'), INSTALL_TIMEOUT_MS);
      });
      await Promise.race([
        this.deps.call('plugin:updater|download_and_install', { rid: update.rid, onEvent: channel.id }),
        timeout,
      ]);
      this.deps.clearTimeout(timer);
      await this.deps.call('plugin:process|restart', {});
    } catch (e) {
      this.deps.clearTimeout(timer);
      this.deps.error('[UPDATER] Error:', errorText(e));
      this.set({ error: 'failed', downloading: false });
    }
  };

  /** "✕" on the banner. */
  dismiss = (): void => {
    this.set({ dismissed: true, error: null });
  };
}

function liveDeps(): UpdateDeps {
  return {
    call: invoke,
    channel: openChannel,
    setTimeout: (f, ms) => setTimeout(f, ms),
    clearTimeout: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
    log: (...parts) => console.log(...parts),
    error: (...parts) => console.error(...parts),
  };
}

/** The page's one update store. */
export const updates = new Updates(liveDeps());

/** The first check, three seconds after start; only in the application window. */
export async function firstUpdateCheck(): Promise<void> {
  if (!hasBridge()) return;
  await updates.checkAtStart();
}
