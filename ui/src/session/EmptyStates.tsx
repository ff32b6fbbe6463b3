import type { ReactNode } from 'react';
import { useApp } from '../app/store';
import './session.css';

/** Prompts for a session; the cloud sync panel sits below it. */
export function ImportSessionEmpty({ children }: { children?: ReactNode }) {
  const { update } = useApp();
  return (
    <section className="empty-state import-session">
      <div className="empty-icon">↓</div>
      <h2 className="empty-heading">Import a Session</h2>
      <p className="empty-text">
        Drop a Velquora <b>.zip</b> or <b>.csv</b> export here, or use the Import button above.
      </p>
      <p className="empty-text">Or organize phone-exported WAVs directly into your library?</p>
      <button type="button" className="empty-link" onClick={() => update((s) => ({ ...s, view: 'organize' }))}>
        Open Zero-CSV Library Organizer →
      </button>
      {children}
    </section>
  );
}

export function SelectWavFolderEmpty() {
  return (
    <section className="empty-state select-wav-folder">
      <div className="empty-icon">⌕</div>
      <h2 className="empty-heading">Select WAV Folder</h2>
      <p className="empty-text">
        Point to the folder containing your recorder's WAV files to match them against the session metadata.
      </p>
    </section>
  );
}

/** The chosen folder was read and held no WAV file. */
export function NoWavFilesEmpty({ folder }: { folder: string }) {
  return (
    <section className="empty-state no-wav-files">
      <div className="empty-icon">⊘</div>
      <h2 className="empty-heading">No WAV Files Found</h2>
      <p className="empty-text">
        No WAV files were found in <span className="mono">{folder}</span> or its sub-folders. Choose the folder that
        holds your recorder's WAV files.
      </p>
    </section>
  );
}

export function DragOverlay({ view }: { view: 'embed' | 'organize' }) {
  return (
    <div className="drag-overlay">
      <div className="drag-frame">
        <div className="drag-icon">↓</div>
        <div className="drag-text">
          {view === 'organize' ? 'Drop WAV file or folder to organize into Library' : 'Drop Velquora ZIP, CSV, or WAV files'}
        </div>
      </div>
    </div>
  );
}
