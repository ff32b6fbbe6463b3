import { useState } from 'react';
import { classifyError, SUPPORT_EMAIL } from './errorHints';
import { embeddedCount, matchedCount, plural, scannedEmpty, type AppState } from '../app/state';
import { useApp } from '../app/store';

type Tone = 'progress' | 'success' | 'plain';

/** The footer's text while no error is shown. */
export function statusText(
  s: Pick<AppState, 'isProcessing' | 'embedStatusText' | 'matches' | 'wavFolder' | 'noWavFiles'>,
): { text: string; tone: Tone } {
  if (s.isProcessing) return { text: s.embedStatusText ?? 'Embedding metadata…', tone: 'progress' };
  const embedded = embeddedCount(s.matches);
  if (embedded > 0) {
    return { text: `✓ ${embedded} file${plural(embedded)} embedded successfully`, tone: 'success' };
  }
  const matched = matchedCount(s.matches);
  if (matched > 0) return { text: `${matched} file${plural(matched)} matched — ready to embed`, tone: 'plain' };
  if (scannedEmpty(s)) return { text: `No WAV files found in ${s.wavFolder}`, tone: 'plain' };
  return { text: 'Select a CSV and WAV folder to begin', tone: 'plain' };
}

export function StatusFooter() {
  const { state } = useApp();
  // Lives as long as the page: a later error opens with the details as they were left.
  const [detailsOpen, setDetailsOpen] = useState(false);

  if (state.error !== null) {
    const { title, hint, details } = classifyError(state.error);
    return (
      <footer className="status-bar status-error">
        <div className="status-main" onClick={() => setDetailsOpen((o) => !o)}>
          <span className="status-title">⚠ {title}</span>
          <span className="status-hint-text">{hint}</span>
          {details !== '' && (
            <button type="button" className="status-details-toggle" title="Show technical details">
              {detailsOpen ? '▾ Hide details' : '▸ Show details'}
            </button>
          )}
        </div>
        {detailsOpen && (
          <div className="status-details">
            <pre className="status-technical mono">{details}</pre>
            <div className="status-help">
              Need help? Email <a href={`mailto:${SUPPORT_EMAIL}`}>{SUPPORT_EMAIL}</a>
            </div>
          </div>
        )}
      </footer>
    );
  }

  const { text, tone } = statusText(state);
  const classes = ['status-bar'];
  if (tone === 'success') classes.push('status-success');
  if (state.hint !== null) classes.push('status-with-hint');
  return (
    <footer className={classes.join(' ')}>
      <span className={`status-text status-${tone}`}>{text}</span>
      {state.hint !== null && <span className="status-hint">{state.hint}</span>}
    </footer>
  );
}
