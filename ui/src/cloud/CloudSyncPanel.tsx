import { useCallback, useMemo, useRef, useState } from 'react';
import { hasBridge } from '../app/bridge';
import { useCtx } from '../app/ctx';
import type { CloudManifest } from '../app/types';
import { chooseLocalFolder, chooseSession, connect, disconnect, refresh, type Panel } from './actions';
import {
  initialPanel,
  lastPart,
  PROVIDER_NAMES,
  sessionLine,
  shortDate,
  toggleLabel,
  TOGGLE_TOOLTIP,
  type PanelState,
} from './sync';
import './cloud.css';

/** What the body's buttons do. */
interface BodyActions {
  connect: (provider: 'dropbox' | 'google') => void;
  local: () => void;
  refresh: () => void;
  disconnect: () => void;
  session: (id: string) => void;
}

function ProviderChoice({ on }: { on?: BodyActions }) {
  return (
    <>
      <p className="cloud-intro">Connect to load sessions synced from Velquora iOS. No desktop app required.</p>
      <div className="cloud-providers">
        <button type="button" className="cloud-provider" onClick={() => on?.connect('dropbox')}>
          Dropbox
        </button>
        <button type="button" className="cloud-provider" onClick={() => on?.connect('google')}>
          Google Drive
        </button>
        <button type="button" className="cloud-provider cloud-local" onClick={() => on?.local()}>
          Local Folder
        </button>
      </div>
    </>
  );
}

function ConnectedLine({ mode, folderPath, on }: {
  mode: Exclude<PanelState['mode'], 'none'>;
  folderPath: string | null;
  on?: BodyActions;
}) {
  return (
    <div className="cloud-connected">
      <span className="cloud-provider-name">
        {'✓ '}
        {PROVIDER_NAMES[mode]}
        {mode === 'local' && folderPath !== null && (
          <span title={folderPath}>
            {' · '}
            {lastPart(folderPath)}
          </span>
        )}
      </span>
      <span className="cloud-actions">
        <button type="button" className="cloud-icon" title="Refresh" onClick={() => on?.refresh()}>
          ↻
        </button>
        <button type="button" className="cloud-icon" title="Disconnect" onClick={() => on?.disconnect()}>
          ✕
        </button>
      </span>
    </div>
  );
}

function SessionList({ m, selectedSessionId, on }: {
  m: CloudManifest;
  selectedSessionId: string | null;
  on?: BodyActions;
}) {
  return (
    <>
      <div className="cloud-device">
        {m.device_name} · v{m.app_version}
      </div>
      <div className="cloud-sessions">
        {m.sessions.map((s) => (
          <button
            type="button"
            key={s.id}
            className={'cloud-session' + (s.id === selectedSessionId ? ' selected' : '')}
            onClick={() => on?.session(s.id)}
          >
            <span className="cloud-session-text">
              <span className="cloud-session-name">{s.name}</span>
              <span className="cloud-session-line">{sessionLine(s)}</span>
            </span>
            <span className="cloud-arrow">→</span>
          </button>
        ))}
      </div>
    </>
  );
}

/** The panel's body for a given state; the buttons call `on`. */
export function CloudSyncBody({ p, on }: { p: PanelState; on?: BodyActions }) {
  const m = p.manifest;
  return (
    <div className="cloud-body">
      {p.mode === 'none' && <ProviderChoice on={on} />}
      {p.loading && (
        <div className="cloud-loading">
          <span className="cloud-spinner" />
          Connecting…
        </div>
      )}
      {p.mode !== 'none' && !p.loading && <ConnectedLine mode={p.mode} folderPath={p.folderPath} on={on} />}
      {p.mode !== 'none' && m === null && !p.loading && (
        <div className="cloud-empty">
          <p>No sync data found.</p>
          <p className="cloud-muted">Make sure Velquora iOS has synced at least one session.</p>
        </div>
      )}
      {m !== null && m.sessions.length > 0 && <SessionList m={m} selectedSessionId={p.selectedSessionId} on={on} />}
      {m !== null && <div className="cloud-footer">Last synced: {shortDate(m.last_synced_at)}</div>}
    </div>
  );
}

/** The Cloud Sync panel of the "Import a Session" empty state; fresh each time it is shown. */
export function CloudSyncPanel({ initial }: { initial?: PanelState } = {}) {
  const ctx = useCtx();
  const [state, setState] = useState<PanelState>(() => initial ?? initialPanel());
  const latest = useRef(state);
  latest.current = state;
  const update = useCallback((change: (p: PanelState) => PanelState) => {
    latest.current = change(latest.current);
    setState(change);
  }, []);
  const panel: Panel = useMemo(() => ({ get: () => latest.current, update }), [update]);
  const on = {
    connect: (provider: 'dropbox' | 'google') => void connect(ctx, panel, provider),
    local: () => void chooseLocalFolder(ctx, panel, hasBridge()),
    refresh: () => void refresh(ctx, panel),
    disconnect: () => void disconnect(ctx, panel),
    session: (id: string) => {
      const s = latest.current.manifest?.sessions.find((x) => x.id === id);
      if (s) void chooseSession(ctx, panel, s);
    },
  };
  return (
    <div className="cloud-sync-panel">
      <button
        type="button"
        className="cloud-toggle"
        title={TOGGLE_TOOLTIP}
        onClick={() => update((p) => ({ ...p, open: !p.open }))}
      >
        <span className="cloud-toggle-label">{toggleLabel(state)}</span>
        <span className={'cloud-chevron' + (state.open ? ' open' : '')}>▸</span>
      </button>
      {state.open && <CloudSyncBody p={state} on={on} />}
    </div>
  );
}
