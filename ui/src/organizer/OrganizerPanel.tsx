import { useEffect, useRef, useState } from 'react';
import { hasBridge, openDialog } from '../app/bridge';
import { useCtx } from '../app/ctx';
import { plural } from '../app/state';
import type { ImportRecord, OrganizePlan, OrganizeResult } from '../app/types';
import {
  formatDateTime,
  formatSize,
  initialPanel,
  libraryChosen,
  libraryCleared,
  organize,
  preview,
  readLibraryRoot,
  resultCounts,
  saveLibraryRoot,
  sourceChosen,
  statusOf,
  structureChosen,
  STRUCTURES,
  type PanelState,
} from './logic';
import './organizer.css';

type Reveal = (path: string) => void;

function RevealButton({ filename, path, reveal }: { filename: string; path: string; reveal: Reveal }) {
  return (
    <button
      type="button"
      className="org-reveal"
      title={`Show ${filename} in Finder`}
      onClick={(e) => {
        e.stopPropagation();
        reveal(path);
      }}
    >
      Show in Finder ↗
    </button>
  );
}

function PlanView({ plan, busy, onOrganize }: { plan: OrganizePlan; busy: boolean; onOrganize: () => void }) {
  const n = plan.copy_count;
  return (
    <div className="org-plan">
      <div className="org-figures">
        <span className="org-figure org-copy">{plan.copy_count} to copy</span>
        <span className="org-figure">{plan.skip_count} skipped</span>
        <span className="org-figure">{formatSize(plan.total_size_bytes)}</span>
      </div>
      {plan.new_folders.length > 0 && (
        <div className="org-new-folders">
          <span className="org-new-label">New folders to create:</span>
          {plan.new_folders.map((f) => (
            <span key={f} className="org-tag mono">
              {f}
            </span>
          ))}
        </div>
      )}
      <div className="org-entries">
        {plan.entries.map((e, i) => (
          <div key={i} className={`org-entry${e.will_skip ? ' org-skipped' : ''}`} data-filename={e.filename}>
            <span className="org-icon">{e.will_skip ? '⊘' : '→'}</span>
            <span className="org-name">{e.filename}</span>
            <span className="org-path mono" title={e.relative_path}>
              {e.relative_path}
            </span>
            <span className="org-size">{formatSize(e.size_bytes)}</span>
            {e.will_skip && <span className="org-reason">{e.skip_reason}</span>}
          </div>
        ))}
      </div>
      <button type="button" className="org-primary" disabled={busy || n === 0} onClick={onOrganize}>
        {busy ? 'Organizing…' : `Organize ${n} file${plural(n)}`}
      </button>
    </div>
  );
}

function ResultsView({ p, reveal }: { p: PanelState & { results: OrganizeResult[] }; reveal: Reveal }) {
  const counts = resultCounts(p.results);
  return (
    <div className="org-results">
      <div className="org-figures">
        <span className="org-figure org-copy">✓ {counts.copied} copied</span>
        {counts.skipped > 0 && <span className="org-figure">{counts.skipped} skipped</span>}
        {counts.error > 0 && <span className="org-figure org-error">{counts.error} errors</span>}
        {p.libraryRoot !== '' && (
          <button type="button" title="Open Library Folder in Finder" onClick={() => reveal(p.libraryRoot)}>
            Open Library in Finder
          </button>
        )}
      </div>
      <div className="org-success">
        ✓ Successfully organized into library on {p.organizedAt ? formatDateTime(p.organizedAt) : ''}
      </div>
      <div className="org-entries">
        {p.results.map((r, i) => {
          const s = statusOf(r.status);
          return (
            <div key={i} className={`org-entry org-${s.kind}`} data-filename={r.filename}>
              <span className="org-icon">{s.kind === 'copied' ? '✓' : s.kind === 'skipped' ? '⊘' : '✗'}</span>
              <span className="org-name">{r.filename}</span>
              <span className="org-path mono" title={r.destination}>
                {r.destination}
              </span>
              {s.text !== '' && <span className="org-reason">{s.text}</span>}
              {s.kind === 'copied' && <RevealButton filename={r.filename} path={r.destination} reveal={reveal} />}
            </div>
          );
        })}
      </div>
    </div>
  );
}

function HistoryView({ p, set, reveal }: { p: PanelState; set: (c: (p: PanelState) => PanelState) => void; reveal: Reveal }) {
  const shown: ImportRecord[] = [...p.history].reverse();
  return (
    <div className="org-history">
      <button
        type="button"
        className="org-history-toggle"
        onClick={() => set((s) => ({ ...s, historyOpen: !s.historyOpen }))}
      >
        {p.historyOpen ? '▾' : '▸'} Import History ({p.history.length})
      </button>
      {p.historyOpen &&
        shown.map((r, i) => {
          const open = p.openRecord === i;
          const hasFiles = r.files.length > 0;
          return (
            <div
              key={i}
              className={`org-record${hasFiles ? ' org-has-files' : ''}`}
              onClick={() => set((s) => ({ ...s, openRecord: s.openRecord === i ? null : i }))}
            >
              <div className="org-record-line">
                <span className="org-record-date">
                  {hasFiles ? (open ? '▾ ' : '▸ ') : ''}
                  {formatDateTime(new Date(r.date))}
                </span>
                <span className="org-record-figures">
                  {r.files_copied} copied{r.files_skipped > 0 ? `, ${r.files_skipped} skipped` : ''} ·{' '}
                  {formatSize(r.total_size_bytes)} · {r.nesting}
                </span>
              </div>
              {open && hasFiles && (
                <div className="org-record-files">
                  {r.files.map((f, j) => (
                    <div key={j} className="org-entry">
                      <span className="org-name">{f.filename}</span>
                      <span className="org-path mono" title={f.destination}>
                        {f.destination}
                      </span>
                      <RevealButton filename={f.filename} path={f.destination} reveal={reveal} />
                    </div>
                  ))}
                </div>
              )}
            </div>
          );
        })}
    </div>
  );
}

/** Library organizer: standalone in its own tab, collapsed below an embedded session. */
export function OrganizerPanel({
  mode,
  csvPath,
  source,
}: {
  mode: 'standalone' | 'collapsed';
  csvPath: string | null;
  source: string;
}) {
  const ctx = useCtx();
  const [p, setP] = useState<PanelState>(() => initialPanel(source, mode === 'collapsed'));
  const latest = useRef(p);
  latest.current = p;
  const set = (change: (s: PanelState) => PanelState) => {
    latest.current = change(latest.current);
    setP(change);
  };

  useEffect(() => {
    let live = true;
    void readLibraryRoot().then(
      (root) => live && root !== '' && setP((s) => (s.libraryRoot === '' ? { ...s, libraryRoot: root } : s)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  // A new source from the application (a drop) replaces the panel's.
  const givenSource = useRef(source);
  useEffect(() => {
    if (source === givenSource.current) return;
    givenSource.current = source;
    if (source !== '') set((s) => sourceChosen(s, source));
  }, [source]);

  const reveal: Reveal = (path) => void ctx.call('show_in_folder', { path }).catch(() => undefined);

  const chooseSource = async (file: boolean) => {
    if (!hasBridge()) return;
    try {
      const picked = await openDialog(
        file
          ? { title: 'Select WAV File to Organize', filters: [{ name: 'Audio WAV', extensions: ['wav', 'WAV'] }] }
          : { directory: true, title: 'Select Source Folder (Phone Export or WAVs)' },
      );
      if (picked === null) return;
      set((s) => sourceChosen(s, picked));
      ctx.update((s) => ({ ...s, organizerSource: picked }));
    } catch {
      // a dialog that fails changes nothing
    }
  };

  const chooseLibrary = async () => {
    if (!hasBridge()) return;
    try {
      const picked = await openDialog({ directory: true, title: 'Select Library Root Drive/Folder' });
      if (picked === null) return;
      set((s) => libraryChosen(s, picked));
      await saveLibraryRoot(picked);
    } catch {
      // as above
    }
  };

  const clearLibrary = () => {
    set(libraryCleared);
    void saveLibraryRoot('').catch(() => undefined);
  };

  const collapsedForm = mode === 'collapsed';
  const open = !collapsedForm || !p.collapsed;
  const ready = p.source !== '' && p.libraryRoot !== '';
  return (
    <section className={`organizer-panel panel org-${mode}`}>
      <div
        className={`org-header${collapsedForm ? ' org-clickable' : ''}`}
        onClick={collapsedForm ? () => set((s) => ({ ...s, collapsed: !s.collapsed })) : undefined}
      >
        <h2 className="org-title">
          Organize to Library{collapsedForm && <span className="org-caret">{p.collapsed ? ' ▸' : ' ▾'}</span>}
        </h2>
        <p className="org-intro">
          Copy WAV files into a UCS folder structure (<code>Category/SubCategory/</code>) on your external drive or
          local library.
        </p>
        {!csvPath && (
          <span className="org-badge">Standalone Mode — Auto-detects UCS Filenames &amp; WAV Headers (Zero CSV)</span>
        )}
      </div>
      {open && (
        <div className="org-body">
          <div className="org-note">
            <b>Drag &amp; drop any WAV file or folder directly into the window</b>
            <span>Drop a phone-exported WAV or full recording directory anywhere to organize it</span>
          </div>
          <div className="org-row">
            <span className="org-label label">SOURCE</span>
            <button type="button" onClick={() => void chooseSource(false)}>
              Select Folder
            </button>
            <button type="button" onClick={() => void chooseSource(true)}>
              Select WAV File
            </button>
            <span className={`org-value mono${p.source ? '' : ' org-empty'}`} title={p.source} data-field="source">
              {p.source || 'Drop a WAV file/folder or choose above'}
            </span>
          </div>
          <div className="org-row">
            <span className="org-label label">LIBRARY</span>
            <button type="button" onClick={() => void chooseLibrary()}>
              {p.libraryRoot ? 'Change Folder' : 'Select Folder'}
            </button>
            {p.libraryRoot && (
              <button type="button" className="org-clear" title="Clear saved library destination" onClick={clearLibrary}>
                ✕
              </button>
            )}
            <span
              className={`org-value mono${p.libraryRoot ? ' org-set' : ' org-empty'}`}
              title={p.libraryRoot}
              data-field="library"
            >
              {p.libraryRoot || 'Select destination library root (e.g. /Volumes/SOUND_LIBRARY)'}
            </span>
          </div>
          <div className="org-row">
            <span className="org-label label">STRUCTURE</span>
            {STRUCTURES.map((st) => (
              <button
                key={st.value}
                type="button"
                title={st.tooltip}
                className={p.structure === st.value ? 'active org-chosen' : ''}
                aria-pressed={p.structure === st.value}
                onClick={() => set((s) => structureChosen(s, st.value))}
              >
                {st.button}
              </button>
            ))}
          </div>
          <div className="org-note">
            <span>
              <b>Smart matching:</b> If a folder like <code>ANIMALS-INSECT</code> or <code>ANIMALS/INSECT</code> already
              exists in your library, Redavide Vevav will automatically reuse it.
            </span>
          </div>
          <button
            type="button"
            className="org-primary"
            disabled={!ready || p.busy}
            onClick={() => void preview(ctx.call, latest.current, csvPath, set)}
          >
            {p.busy ? 'Scanning…' : 'Preview Organization Plan'}
          </button>
          {p.message !== null && <div className="org-message">{p.message}</div>}
          {p.plan !== null && p.results === null && (
            <PlanView plan={p.plan} busy={p.busy} onOrganize={() => void organize(ctx.call, latest.current, csvPath, set)} />
          )}
          {p.results !== null && <ResultsView p={{ ...p, results: p.results }} reveal={reveal} />}
          {p.history.length > 0 && <HistoryView p={p} set={set} reveal={reveal} />}
        </div>
      )}
    </section>
  );
}
