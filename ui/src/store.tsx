// The application state lives in one place at the top of the page. Every change goes
// through `update`, which applies its function to the state current at that moment,
// never to a copy taken when the action began.

import { createContext, useCallback, useContext, useState, type ReactNode } from 'react';
import { initialState, type AppState } from './state';

export type Update = (change: (s: AppState) => AppState) => void;

export interface AppStore {
  state: AppState;
  update: Update;
}

const AppContext = createContext<AppStore | null>(null);

export function AppProvider({ children, initial }: { children: ReactNode; initial?: AppState }) {
  const [state, setState] = useState<AppState>(() => initial ?? initialState());
  const update = useCallback<Update>((change) => setState(change), []);
  return <AppContext.Provider value={{ state, update }}>{children}</AppContext.Provider>;
}

export function useApp(): AppStore {
  const store = useContext(AppContext);
  if (!store) throw new Error('useApp outside AppProvider');
  return store;
}
