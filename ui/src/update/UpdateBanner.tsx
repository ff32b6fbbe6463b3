import { useSyncExternalStore } from 'react';
import './update.css';
import { hasBridge } from '../app/bridge';
import { updateAvailable, updateButtonText, updates, type UpdateState, type Updates } from './update';

/** Where "download from website" leads; a build setting. */
export const DOWNLOAD_PAGE = __DOWNLOAD_PAGE__;

function useUpdates(store: Updates): UpdateState {
  return useSyncExternalStore(store.subscribe, store.state, store.state);
}

/** The band's contents for one state (also what the tests render). */
export function UpdateBannerView({ s, onInstall, onDismiss }: { s: UpdateState; onInstall: () => void; onDismiss: () => void }) {
  if (!updateAvailable(s)) return null;
  const dismiss = (
    <button type="button" className="update-dismiss" title="Dismiss" onClick={onDismiss}>
      ✕
    </button>
  );
  if (s.downloading) {
    return (
      <div className="update-banner" data-state="downloading">
        <span>Downloading v{s.version}…</span>
        <span className="update-progress-text">{s.progress}%</span>
        <div className="update-progress" style={{ width: `${s.progress}%` }} />
      </div>
    );
  }
  if (s.error !== null) {
    return (
      <div className="update-banner" data-state="failed">
        <span>
          Auto-update failed —{' '}
          {/* The shell hands a new-window link to the desktop's default browser. */}
          <a href={DOWNLOAD_PAGE} target="_blank" rel="noreferrer">
            download from website
          </a>
        </span>
        {dismiss}
      </div>
    );
  }
  return (
    <div className="update-banner" data-state="available">
      <span>
        Redavide Vevav <b>v{s.version}</b> is available
      </span>
      <span className="update-sep">·</span>
      <button type="button" className="update-now" onClick={onInstall}>
        Update Now
      </button>
      {dismiss}
    </div>
  );
}

/** Thin blue band offering a newer version, between the drag overlay and the header. */
export function UpdateBanner({ store = updates }: { store?: Updates }) {
  const s = useUpdates(store);
  return <UpdateBannerView s={s} onInstall={() => void store.installUpdate()} onDismiss={store.dismiss} />;
}

/** The UPDATE row's button in the settings panel. */
export function UpdateButton({ store = updates }: { store?: Updates }) {
  const s = useUpdates(store);
  return (
    <button
      type="button"
      className="update-check"
      title="Check for a newer version of Redavide Vevav"
      disabled={s.checking}
      onClick={() => {
        if (hasBridge()) void store.checkForUpdates();
      }}
    >
      {updateButtonText(s)}
    </button>
  );
}
