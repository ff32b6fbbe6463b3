// What the session, match-list and embed actions need: the state as it is now, the one way
// to change it, and the command bridge. Tests hand in fakes.

import { useMemo } from 'react';
import { invoke } from './bridge';
import type { Invoke } from './commands';
import type { AppState } from './state';
import { useApp, type Update } from './store';

export type Call = Invoke;

export interface Ctx {
  get: () => AppState;
  update: Update;
  call: Call;
}

export function useCtx(): Ctx {
  const { get, update } = useApp();
  return useMemo(() => ({ get, update, call: invoke }), [get, update]);
}
