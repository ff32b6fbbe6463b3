// The application state lives in one place at the top of the page. Every change goes
// through `update`, which applies its function to the state current at that moment,
// never to a copy taken when the action began.

import { createContext, useCallback, useContext, useRef, useState, type ReactNode } from 'react';
import { initialState, type AppState } from './state';

export type Update = (change: (s: AppState) => AppState) => void;

export interface AppStore {
  state: AppState;
  update: Update;
  /** The state with every change made so far, also between renders (for async actions). */
  get: () => AppState;
}

const AppContext = createContext<AppStore | null>(null);

export function AppProvider({ children, initial }: { children: ReactNode; initial?: AppState }) {
  const [state, setState] = useState<AppState>(() => initial ?? initialState());
  const latest = useRef(state);
  latest.current = state;
  const update = useCallback<Update>((change) => {
    // The change runs once; React gets its result (every change passes through here, so
    // latest.current is the state React will hold).
    const next = change(latest.current);
    latest.current = next;
    setState(next);
  }, []);
  const get = useCallback(() => latest.current, []);
  return <AppContext.Provider value={{ state, update, get }}>{children}</AppContext.Provider>;
}

export function useApp(): AppStore {
  const store = useContext(AppContext);
  if (!store) throw new Error('useApp outside AppProvider');
  return store;
}
