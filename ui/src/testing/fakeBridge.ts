// An in-memory stand-in for the shell's page-side bridge, for unit tests.

import type { BridgeEvent, VvBridge } from '../app/bridge';
import type { CommandHandlers, CommandName } from '../app/commands';
import type { CloudManifest, CloudSession } from '../app/types';

export interface FakeBridge extends VvBridge {
  /** What "store.json" holds after the last save. */
  file: Record<string, unknown>;
  /** Every call, in order. */
  calls: { name: string; args: Record<string, unknown> }[];
  /** Commands that reject with the given text. */
  failing: Map<string, string>;
  /** Stand-in answers by command; tests add their own. */
  handlers: CommandHandlers;
  emit(event: string, payload: unknown): void;
  /** Sends a message to the channel with this id (as a command of the shell would). */
  send(channel: number, message: unknown): void;
}

/** `extra` answers further commands by name (application commands, other plug-ins). */
export function installFakeBridge(initialFile: Record<string, unknown> = {}, extra: CommandHandlers = {}): FakeBridge {
  let memory: Record<string, unknown> | null = null;
  const listeners = new Map<string, ((e: BridgeEvent) => void)[]>();
  const channels = new Map<number, (message: unknown) => void>();
  let nextId = 1;
  const handlers: CommandHandlers = {
    'plugin:store|load': () => {
      if (memory === null) memory = structuredClone(fake.file);
      return 1;
    },
    'plugin:store|get': ({ key }) => {
      const has = memory !== null && key in memory;
      return [has ? memory![key] : null, has];
    },
    'plugin:store|set': ({ key, value }) => {
      memory![key] = structuredClone(value);
      return null;
    },
    'plugin:store|delete': ({ key }) => {
      const had = key in memory!;
      delete memory![key];
      return had;
    },
    'plugin:store|save': () => {
      fake.file = structuredClone(memory!);
      return null;
    },
    ...extra,
  };
  const fake: FakeBridge = {
    file: structuredClone(initialFile),
    calls: [],
    failing: new Map(),
    handlers,
    async invoke(name, args = {}) {
      fake.calls.push({ name, args });
      const failure = fake.failing.get(name);
      if (failure !== undefined) throw failure;
      const handler = fake.handlers[name as CommandName] as ((a: unknown) => unknown) | undefined;
      if (!handler) throw `Command ${name} not found`;
      return handler(args);
    },
    async listen(event, handler) {
      const list = listeners.get(event) ?? [];
      list.push(handler);
      listeners.set(event, list);
      return async () => {
        listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler));
      };
    },
    channel(handler) {
      const id = nextId++;
      channels.set(id, handler);
      return { id, close: () => channels.delete(id) };
    },
    send(channel, message) {
      channels.get(channel)?.(message);
    },
    emit(event, payload) {
      for (const h of listeners.get(event) ?? []) h({ event, id: nextId++, payload });
    },
  };
  (globalThis as { window?: unknown }).window = { __VV__: fake };
  return fake;
}

export function removeBridge(): void {
  delete (globalThis as { window?: unknown }).window;
}

/**
 * A provider's cloud commands as the back end answers them: signing in connects, disconnecting
 * forgets, and the manifest and session reads fail while not connected.
 */
export function fakeCloudProvider(
  fake: FakeBridge,
  provider: 'dropbox' | 'google',
  files: { manifest: CloudManifest; sessions: Record<string, CloudSession> },
): { connected: () => boolean } {
  let connected = false;
  const notConnected = provider === 'dropbox' ? 'Not connected to Dropbox' : 'Not connected to Google Drive';
  const manifest = () => {
    if (!connected) throw notConnected;
    return structuredClone(files.manifest);
  };
  const session = ({ sessionId }: { sessionId: string }) => {
    if (!connected) throw notConnected;
    const s = files.sessions[sessionId];
    if (!s) throw `Parse error: expected value at line 1 column 1`;
    return structuredClone(s);
  };
  const h = fake.handlers;
  const status = h.cloud_status;
  h.cloud_status = async (a) => ({ ...(status ? await status(a) : { dropbox: false, google: false }), [provider]: connected });
  if (provider === 'dropbox') {
    h.cloud_auth_dropbox = () => ((connected = true), null);
    h.cloud_disconnect_dropbox = () => ((connected = false), null);
    h.cloud_dropbox_manifest = manifest;
    h.cloud_dropbox_session = session;
  } else {
    h.cloud_auth_google = () => ((connected = true), null);
    h.cloud_disconnect_google = () => ((connected = false), null);
    h.cloud_google_manifest = manifest;
    h.cloud_google_session = session;
  }
  return { connected: () => connected };
}
