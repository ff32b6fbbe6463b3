import type { EmbedSummary } from '../app/state';
import { useApp } from '../app/store';
import { useCtx } from '../app/ctx';
import './embed.css';

function SummaryFigures({ s }: { s: EmbedSummary }) {
  return (
    <div className="summary-figures">
      <div className="figure">
        <div className="figure-number">{s.embeddedCount}</div>
        <div className="figure-label">WAVs Embedded</div>
      </div>
      <div className="figure">
        <div className="figure-number">{s.embeddedCount}</div>
        <div className="figure-label">bext + iXML</div>
      </div>
      <div className="figure">
        <div className="figure-number">{s.photoCount}</div>
        <div className="figure-label">ID3 Photos</div>
      </div>
      <div className="figure">
        <div className={`figure-number${s.errorCount > 0 ? ' figure-warning' : ''}`}>{s.errorCount}</div>
        <div className="figure-label">{s.errorCount === 1 ? 'Error' : 'Errors'}</div>
      </div>
    </div>
  );
}

function SummaryBadge({ failed }: { failed: boolean }) {
  return failed ? (
    <div className="summary-badge summary-badge-failed">
      <span className="pulse-dot" /> EMBED FAILED
    </div>
  ) : (
    <div className="summary-badge">
      <span className="pulse-dot" /> EMBED COMPLETE
    </div>
  );
}

function SummaryNote({ failed }: { failed: boolean }) {
  return failed ? (
    <p className="summary-chunks summary-failed">
      No file was written. The status bar shows the cause; once it is fixed, embed again.
    </p>
  ) : (
    <p className="summary-chunks">
      Standard RIFF chunks written: Pro Tools, Nuendo MediaBay, Soundminer, BaseHead, and Reaper ready.
    </p>
  );
}

function SummaryButtons({ outputFolder, reveal, close }: {
  outputFolder: string | null;
  reveal: () => void;
  close: () => void;
}) {
  return (
    <div className="summary-buttons">
      {outputFolder !== null && (
        <button type="button" className="summary-reveal" onClick={reveal}>
          Reveal in Finder
        </button>
      )}
      <button type="button" className="summary-done" onClick={close}>
        Done
      </button>
    </div>
  );
}

export function EmbedSummaryDialog() {
  const { state, update } = useApp();
  const ctx = useCtx();
  const s = state.embedSummary;
  if (!s) return null;
  // Nothing written: the dialog must not announce completion.
  const failed = s.embeddedCount === 0 && s.errorCount > 0;
  const close = () => update((st) => ({ ...st, embedSummary: null }));
  const reveal = () => {
    if (s.outputFolder === null) return;
    ctx.call('show_in_folder', { path: s.outputFolder }).catch((e) => {
      console.error('Failed to open output folder:', e);
    });
  };
  return (
    <div className="summary-backdrop" onClick={close}>
      <div className="embed-summary-content" onClick={(e) => e.stopPropagation()}>
        <button type="button" className="summary-dismiss" title="Dismiss" onClick={close}>
          ✕
        </button>
        <SummaryBadge failed={failed} />
        <h2 className="summary-heading">{s.sessionName ?? 'Session Embed Finished'}</h2>
        <p className="summary-line">
          {s.embeddedCount} of {s.totalCount} files written with studio-grade metadata
        </p>
        <SummaryFigures s={s} />
        <SummaryNote failed={failed} />
        {s.outputFolder !== null && (
          <div className="summary-destination">
            Destination: <span className="mono">{s.outputFolder}</span>
          </div>
        )}
        <SummaryButtons outputFolder={s.outputFolder} reveal={reveal} close={close} />
      </div>
    </div>
  );
}
