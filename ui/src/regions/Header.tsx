import type { ReactNode } from 'react';
import icon from '../assets/icon.png';
import { cleared, embeddedCount, matchedCount, showsClear, type AppState, type View } from '../app/state';
import { useApp } from '../app/store';

const TABS: { view: View; label: string }[] = [
  { view: 'embed', label: 'Session Embedder' },
  { view: 'organize', label: 'Library Organizer' },
];

export function subHeading(s: Pick<AppState, 'displayName' | 'photoCount'>): string {
  const base = s.displayName ? 'Session Export' : 'Metadata Embedder';
  return s.photoCount > 0 ? `${base} · ${s.photoCount} photos` : base;
}

/** `beamPill` is the Beam receiver's pill, handed in by the page. */
export function Header({ beamPill }: { beamPill?: ReactNode }) {
  const { state, update } = useApp();
  const matched = matchedCount(state.matches);
  const embedded = embeddedCount(state.matches);
  const heading = state.displayName || 'Redavide Vevav';
  const sub = subHeading(state);
  return (
    <header className="app-header">
      <div className="header-left">
        <img className="app-icon" src={icon} alt="" width={32} height={32} draggable={false} />
        <div className="header-titles">
          <h1 className="app-heading" title={heading}>
            {heading}
          </h1>
          <div className="app-subheading" title={sub}>
            {sub}
          </div>
        </div>
      </div>
      <nav className="view-switcher">
        {TABS.map((t) => (
          <button
            key={t.view}
            type="button"
            className={`view-tab${state.view === t.view ? ' active' : ''}`}
            aria-pressed={state.view === t.view}
            onClick={() => update((s) => ({ ...s, view: t.view }))}
          >
            {t.label}
          </button>
        ))}
      </nav>
      <div className="header-right">
        {beamPill}
        {matched > 0 && (
          <div className="header-counters">
            <span>{state.matches.length} WAVs</span>
            <span className="counter-sep">·</span>
            <span>{matched} matched</span>
            {embedded > 0 && (
              <>
                <span className="counter-sep">·</span>
                <span className="counter-done">{embedded} done</span>
              </>
            )}
          </div>
        )}
        {showsClear(state) && (
          <button
            type="button"
            className="clear-button"
            title="Clear all and start over"
            onClick={() => update(cleared)}
          >
            ✕ Clear
          </button>
        )}
      </div>
    </header>
  );
}
