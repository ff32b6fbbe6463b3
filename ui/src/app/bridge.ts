// The page's only way to the back end: application commands, shell plug-ins, and events.
// The shell injects `window.__VV__` into its own pages; without it the page runs outside
// the application window and every call here fails or is skipped as that mode demands.

import type { CommandArgs, CommandName, CommandResult, OpenDialogOptions } from './commands';

export type { OpenDialogOptions } from './commands';

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface VvBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: BridgeEvent) => void): Promise<() => Promise<void>>;
  /** A channel for one command's messages: pass `id` as the command's argument. */
  channel(handler: (message: unknown) => void): Channel;
}

export interface Channel {
  id: number;
  close(): void;
}

declare global {
  interface Window {
    __VV__?: VvBridge;
  }
}

export const NO_BRIDGE_ERROR = 'The application bridge is not available';

function bridge(): VvBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__VV__;
}

/** True when the page runs inside the application window. */
export function hasBridge(): boolean {
  return bridge() !== undefined;
}

/** Turns whatever a failed call produced into the plain text the interface shows. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

/** Calls a back-end command; rejects with the back end's error text unchanged. */
export async function invoke<K extends CommandName>(name: K, args: CommandArgs<K>): Promise<CommandResult<K>> {
  const b = bridge();
  if (!b) throw NO_BRIDGE_ERROR;
  try {
    return (await b.invoke(name, args)) as CommandResult<K>;
  } catch (e) {
    throw errorText(e);
  }
}

export type Unlisten = () => void;

/** Listens to a back-end event; resolves with a function that stops listening. */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const b = bridge();
  if (!b) throw NO_BRIDGE_ERROR;
  const stop = await b.listen(event, (e) => handler(e.payload as T));
  return () => {
    void stop().catch(() => undefined);
  };
}

/** Opens a channel whose id a command takes to send its messages back (the updater's progress). */
export function openChannel<T>(handler: (message: T) => void): Channel {
  const b = bridge();
  if (!b) throw NO_BRIDGE_ERROR;
  return b.channel((message) => handler(message as T));
}

export type DragDropEvent =
  | { type: 'enter'; paths: string[] }
  | { type: 'over' }
  | { type: 'leave' }
  | { type: 'drop'; paths: string[] };

/** Listens to files being dragged over and dropped on the window. */
export async function listenDragDrop(handler: (e: DragDropEvent) => void): Promise<Unlisten> {
  const paths = (p: unknown): string[] => {
    const list = (p as { paths?: unknown } | null)?.paths;
    return Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string') : [];
  };
  const stops = await Promise.all([
    listen<unknown>('drag-enter', (p) => handler({ type: 'enter', paths: paths(p) })),
    listen<unknown>('drag-over', () => handler({ type: 'over' })),
    listen<unknown>('drag-leave', () => handler({ type: 'leave' })),
    listen<unknown>('drag-drop', (p) => handler({ type: 'drop', paths: paths(p) })),
  ]);
  return () => stops.forEach((stop) => stop());
}

// Settings store. Every access opens "store.json" anew; every change is saved explicitly.
// A failed access is ignored by the callers: reads give none, writes are simply lost.

export const STORE_FILE = 'store.json';

async function openStore(): Promise<number> {
  return invoke('plugin:store|load', { path: STORE_FILE });
}

/** Reads keys; an absent key, null, or a failed access reads as undefined. */
export async function storeGet(keys: readonly string[]): Promise<Record<string, unknown>> {
  const out: Record<string, unknown> = {};
  if (!hasBridge()) return out;
  try {
    const rid = await openStore();
    for (const key of keys) {
      try {
        const got = await invoke('plugin:store|get', { rid, key });
        const value = Array.isArray(got) ? got[0] : got;
        if (value !== null && value !== undefined) out[key] = value;
      } catch {
        // an unreadable key counts as absent
      }
    }
  } catch {
    // store unavailable: nothing restored
  }
  return out;
}

/** Sets keys (undefined deletes the key), then saves once. Returns false on any failure. */
export async function storeWrite(entries: Record<string, unknown>): Promise<boolean> {
  if (!hasBridge()) return false;
  try {
    const rid = await openStore();
    for (const [key, value] of Object.entries(entries)) {
      if (value === undefined) await invoke('plugin:store|delete', { rid, key });
      else await invoke('plugin:store|set', { rid, key, value });
    }
    await invoke('plugin:store|save', { rid });
    return true;
  } catch {
    return false;
  }
}

// Native open dialog: one file (with filters) or one folder. Resolves null when cancelled.

export async function openDialog(options: OpenDialogOptions): Promise<string | null> {
  const picked = await invoke('plugin:dialog|open', { options });
  if (Array.isArray(picked)) return typeof picked[0] === 'string' ? picked[0] : null;
  return typeof picked === 'string' ? picked : null;
}
