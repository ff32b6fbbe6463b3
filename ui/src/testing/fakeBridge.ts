// An in-memory stand-in for the shell's page-side bridge, for unit tests.

import type { BridgeEvent, VvBridge } from '../bridge';

export interface FakeBridge extends VvBridge {
  /** What "store.json" holds after the last save. */
  file: Record<string, unknown>;
  /** Every call, in order. */
  calls: { name: string; args: Record<string, unknown> }[];
  /** Commands that reject with the given text. */
  failing: Map<string, string>;
  emit(event: string, payload: unknown): void;
}

export function installFakeBridge(initialFile: Record<string, unknown> = {}): FakeBridge {
  let memory: Record<string, unknown> | null = null;
  const listeners = new Map<string, ((e: BridgeEvent) => void)[]>();
  let nextId = 1;
  const fake: FakeBridge = {
    file: structuredClone(initialFile),
    calls: [],
    failing: new Map(),
    async invoke(name, args = {}) {
      fake.calls.push({ name, args });
      const failure = fake.failing.get(name);
      if (failure !== undefined) throw failure;
      switch (name) {
        case 'plugin:store|load':
          if (memory === null) memory = structuredClone(fake.file);
          return 1;
        case 'plugin:store|get': {
          const key = args.key as string;
          const has = memory !== null && key in memory;
          return [has ? memory![key] : null, has];
        }
        case 'plugin:store|set':
          memory![args.key as string] = structuredClone(args.value);
          return null;
        case 'plugin:store|delete': {
          const had = args.key as string in memory!;
          delete memory![args.key as string];
          return had;
        }
        case 'plugin:store|save':
          fake.file = structuredClone(memory!);
          return null;
        default:
          throw `Command ${name} not found`;
      }
    },
    async listen(event, handler) {
      const list = listeners.get(event) ?? [];
      list.push(handler);
      listeners.set(event, list);
      return async () => {
        listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler));
      };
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
