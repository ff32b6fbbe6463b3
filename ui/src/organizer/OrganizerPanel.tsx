import { useEffect, useRef, useState } from 'react';
import { hasBridge, openDialog } from '../app/bridge';
import { useCtx, type Ctx } from '../app/ctx';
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
  type SetPanel,
  type Structure,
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
            <span key={f} className="org-tag mono" title={f}>
              {f}
            </span>
          ))}
        </div>
      )}
      <div className="org-entries">
        {plan.entries.map((e, i) => (
          <div key={i} className={`org-entry${e.will_skip ? ' org-skipped' : ''}`} data-filename={e.filename}>
            <span className="org-icon">{e.will_skip ? '⊘' : '→'}</span>
            <span className="org-name" title={e.filename}>
              {e.filename}
            </span>
            <span className="org-path mono" title={e.relative_path}>
              {e.relative_path}
            </span>
            <span className="org-size">{formatSize(e.size_bytes)}</span>
            {e.will_skip && (
              <span className="org-reason" title={e.skip_reason ?? undefined}>
                {e.skip_reason}
              </span>
            )}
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
              <span className="org-name" title={r.filename}>
                {r.filename}
              </span>
              <span className="org-path mono" title={r.destination}>
                {r.destination}
              </span>
              {s.text !== '' && (
                <span className="org-reason" title={s.text}>
                  {s.text}
                </span>
              )}
              {s.kind === 'copied' && <RevealButton filename={r.filename} path={r.destination} reveal={reveal} />}
            </div>
          );
        })}
      </div>
    </div>
  );
}

function HistoryView({ p, set, reveal }: { p: PanelState; set: SetPanel; reveal: Reveal }) {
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
                      <span className="org-name" title={f.filename}>
                        {f.filename}
                      </span>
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
/**
 * The panel's state, and a reference to it that the actions read between renders: a change is
 * applied to the reference at once, so an action that follows another sees its result.
 */
function usePanelState(source: string, collapsedForm: boolean) {
  const [p, setP] = useState<PanelState>(() => initialPanel(source, collapsedForm));
  const latest = useRef(p);
  latest.current = p;
  const set: SetPanel = (change) => {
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

  return { p, latest, set };
}

/** The folder and file choices of the SOURCE and LIBRARY rows. */
function choiceActions(ctx: Ctx, set: SetPanel) {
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

  return { chooseSource, chooseLibrary, clearLibrary };
}

function PanelHeader({ collapsedForm, collapsed, standalone, onToggle }: {
  collapsedForm: boolean;
  collapsed: boolean;
  standalone: boolean;
  onToggle: () => void;
}) {
  return (
    <div className={`org-header${collapsedForm ? ' org-clickable' : ''}`} onClick={collapsedForm ? onToggle : undefined}>
      <h2 className="org-title">
        Organize to Library{collapsedForm && <span className="org-caret">{collapsed ? ' ▸' : ' ▾'}</span>}
      </h2>
      <p className="org-intro">
        Copy WAV files into a UCS folder structure (<code>Category/SubCategory/</code>) on your external drive or
        local library.
      </p>
      {standalone && (
        <span className="org-badge">Standalone Mode — Auto-detects UCS Filenames &amp; WAV Headers (Zero CSV)</span>
      )}
    </div>
  );
}

function SourceRow({ source, choose }: { source: string; choose: (file: boolean) => Promise<void> }) {
  return (
    <div className="org-row">
      <span className="org-label label">SOURCE</span>
      <button type="button" onClick={() => void choose(false)}>
        Select Folder
      </button>
      <button type="button" onClick={() => void choose(true)}>
        Select WAV File
      </button>
      <span className={`org-value mono${source ? '' : ' org-empty'}`} title={source} data-field="source">
        {source || 'Drop a WAV file/folder or choose above'}
      </span>
    </div>
  );
}

function LibraryRow({ libraryRoot, choose, clear }: {
  libraryRoot: string;
  choose: () => Promise<void>;
  clear: () => void;
}) {
  return (
    <div className="org-row">
      <span className="org-label label">LIBRARY</span>
      <button type="button" onClick={() => void choose()}>
        {libraryRoot ? 'Change Folder' : 'Select Folder'}
      </button>
      {libraryRoot && (
        <button type="button" className="org-clear" title="Clear saved library destination" onClick={clear}>
          ✕
        </button>
      )}
      <span
        className={`org-value mono${libraryRoot ? ' org-set' : ' org-empty'}`}
        title={libraryRoot}
        data-field="library"
      >
        {libraryRoot || 'Select destination library root (e.g. /Volumes/SOUND_LIBRARY)'}
      </span>
    </div>
  );
}

function StructureRow({ structure, choose }: { structure: Structure; choose: (s: Structure) => void }) {
  return (
    <div className="org-row">
      <span className="org-label label">STRUCTURE</span>
      {STRUCTURES.map((st) => (
        <button
          key={st.value}
          type="button"
          title={st.tooltip}
          className={structure === st.value ? 'active org-chosen' : ''}
          aria-pressed={structure === st.value}
          onClick={() => choose(st.value)}
        >
          {st.button}
        </button>
      ))}
    </div>
  );
}

/** Where the files come from, where they go and in which folder structure. */
function PanelChoices({ p, set, ctx }: { p: PanelState; set: SetPanel; ctx: Ctx }) {
  const { chooseSource, chooseLibrary, clearLibrary } = choiceActions(ctx, set);
  return (
    <>
      <div className="org-note">
        <b>Drag &amp; drop any WAV file or folder directly into the window</b>
        <span>Drop a phone-exported WAV or full recording directory anywhere to organize it</span>
      </div>
      <SourceRow source={p.source} choose={chooseSource} />
      <LibraryRow libraryRoot={p.libraryRoot} choose={chooseLibrary} clear={clearLibrary} />
      <StructureRow structure={p.structure} choose={(v) => set((s) => structureChosen(s, v))} />
      <div className="org-note">
        <span>
          <b>Smart matching:</b> If a folder like <code>ANIMALS-INSECT</code> or <code>ANIMALS/INSECT</code> already
          exists in your library, Redavide Vevav will automatically reuse it.
        </span>
      </div>
    </>
  );
}

/** The preview and the copy, what they found and the library's history. */
function PanelRun({ p, latest, set, ctx, csvPath }: {
  p: PanelState;
  latest: { readonly current: PanelState };
  set: SetPanel;
  ctx: Ctx;
  csvPath: string | null;
}) {
  const reveal: Reveal = (path) => void ctx.call('show_in_folder', { path }).catch(() => undefined);
  const ready = p.source !== '' && p.libraryRoot !== '';
  return (
    <>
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
    </>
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
  const collapsedForm = mode === 'collapsed';
  const { p, latest, set } = usePanelState(source, collapsedForm);
  const open = !collapsedForm || !p.collapsed;
  return (
    <section className={`organizer-panel panel org-${mode}`}>
      <PanelHeader
        collapsedForm={collapsedForm}
        collapsed={p.collapsed}
        standalone={!csvPath}
        onToggle={() => set((s) => ({ ...s, collapsed: !s.collapsed }))}
      />
      {open && (
        <div className="org-body">
          <PanelChoices p={p} set={set} ctx={ctx} />
          <PanelRun p={p} latest={latest} set={set} ctx={ctx} csvPath={csvPath} />
        </div>
      )}
    </section>
  );
}
