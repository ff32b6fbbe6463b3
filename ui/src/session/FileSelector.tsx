import { useCallback, useEffect, useRef, useState } from 'react';
import { hasBridge } from '../app/bridge';
import { hasCloudMetadata } from '../app/state';
import { importSession, loadRecent, readRecent, removeRecent, selectFolder } from './actions';
import { useCtx } from '../app/ctx';
import { shortenPath } from './paths';
import { ageText, type RecentSession } from './recent';
import './session.css';

function PathText({ path, placeholder, limit = 45 }: { path: string; placeholder: string; limit?: number }) {
  if (path === '') {
    return (
      <span className="fs-path fs-path-empty" title={placeholder || undefined}>
        {placeholder}
      </span>
    );
  }
  return (
    <span className="fs-path mono" title={path}>
      {shortenPath(path, limit)}
    </span>
  );
}

function RecentSessions({ entries, onPick, onRemove }: {
  entries: RecentSession[];
  onPick: (e: RecentSession) => void;
  onRemove: (e: RecentSession) => void;
}) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const outside = (ev: MouseEvent) => {
      if (box.current && !box.current.contains(ev.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', outside);
    return () => document.removeEventListener('mousedown', outside);
  }, [open]);

  if (entries.length === 0) return null;
  const now = Date.now();
  return (
    <div className="recent" ref={box}>
      <button type="button" className="recent-button" onClick={() => setOpen((o) => !o)}>
        Recent ↩
      </button>
      {open && (
        <div className="recent-popup">
          <div className="recent-header label">Recent Sessions</div>
          {entries.map((e) => (
            <div
              key={e.csvPath}
              className="recent-entry"
              onClick={() => {
                setOpen(false);
                onPick(e);
              }}
            >
              <div className="recent-text">
                <div className="recent-name">{e.name || 'Untitled'}</div>
                <PathText path={e.csvPath} placeholder="" limit={50} />
              </div>
              <span className="recent-age">{ageText(e.timestamp, now)}</span>
              <button
                type="button"
                className="recent-remove"
                title="Remove"
                onClick={(ev) => {
                  ev.stopPropagation();
                  onRemove(e);
                }}
              >
                ×
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

export function FileSelector() {
  const ctx = useCtx();
  const state = ctx.get();
  const [recent, setRecent] = useState<RecentSession[]>([]);
  const reloadRecent = useCallback(() => {
    void readRecent().then(setRecent, () => undefined);
  }, []);
  useEffect(reloadRecent, [reloadRecent]);

  const promptFolder = state.csvPath === '' && hasCloudMetadata(state) && state.wavFolder === '';
  return (
    <section className="file-selector panel">
      <div className="fs-row">
        <span className="fs-label label">SESSION</span>
        <PathText path={state.csvPath} placeholder="Select CSV or Velquora ZIP" />
        <button type="button" className="fs-button" onClick={() => void importSession(ctx, hasBridge(), reloadRecent)}>
          Import
        </button>
        <RecentSessions
          entries={recent}
          onPick={(e) => void loadRecent(ctx, e)}
          onRemove={(e) => void removeRecent(e.csvPath).then(setRecent, () => undefined)}
        />
      </div>
      <div className={`fs-row${promptFolder ? ' fs-row-prompt' : ''}`}>
        <span className="fs-label label">WAV FOLDER</span>
        <PathText path={state.wavFolder} placeholder="No folder selected" />
        <button
          type="button"
          className={`fs-button${promptFolder ? ' fs-button-accent' : ''}`}
          onClick={() => void selectFolder(ctx, reloadRecent)}
        >
          Select Folder
        </button>
      </div>
    </section>
  );
}
