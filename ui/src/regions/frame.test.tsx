import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { initialState, type AppState } from '../app/state';
import { AppProvider } from '../app/store';
import type { MatchResult } from '../app/types';
import { Header, subHeading } from './Header';
import { StatusFooter, statusText } from './StatusFooter';

function rows(statuses: MatchResult['status'][], hasMetadata = true): MatchResult[] {
  return statuses.map((status, i) => ({ filename: `t${i}.wav`, wav_path: `/w/t${i}.wav`, marker_count: 0, has_metadata: hasMetadata, status }));
}

function render(node: JSX.Element, over: Partial<AppState>): string {
  return renderToStaticMarkup(<AppProvider initial={{ ...initialState(), ...over }}>{node}</AppProvider>);
}

// Visible text only, tags dropped.
function text(html: string): string {
  return html
    .replace(/<[^>]+>/g, ' ')
    .replace(/&#x27;/g, "'")
    .replace(/&amp;/g, '&')
    .replace(/\s+/g, ' ')
    .trim();
}

describe('header', () => {
  it.each([
    [{}, 'Metadata Embedder'],
    [{ photoCount: 3 }, 'Metadata Embedder · 3 photos'],
    [{ displayName: 'Forest', photoCount: 1 }, 'Session Export · 1 photos'],
    [{ displayName: 'Forest' }, 'Session Export'],
  ] as [Partial<AppState>, string][])('sub-heading %o', (over, want) => {
    expect(subHeading({ ...initialState(), ...over })).toBe(want);
  });

  it('an empty start: name, tabs, no counters, no Clear', () => {
    const t = text(render(<Header />, {}));
    expect(t).toBe('Redavide Vevav Metadata Embedder Session Embedder Library Organizer');
  });

  it('counters appear with matched rows, "done" with embedded ones, Clear with a session', () => {
    expect(text(render(<Header />, { displayName: 'Forest', matches: rows(['Ready', 'Embedded', 'NoMatch']) }))).toBe(
      'Forest Session Export Session Embedder Library Organizer 3 WAVs · 3 matched · 1 done ✕ Clear',
    );
    expect(text(render(<Header />, { wavFolder: '/w', matches: rows(['NoMatch', 'NoMatch'], false) }))).toMatch(
      /Library Organizer ✕ Clear$/,
    );
    expect(render(<Header />, { csvPath: '/s.csv' })).toContain('title="Clear all and start over"');
  });

  it('highlights the shown tab', () => {
    const html = render(<Header />, { view: 'organize' });
    expect(html).toMatch(/class="view-tab active"[^>]*>Library Organizer/);
    expect(html).toMatch(/class="view-tab"[^>]*>Session Embedder/);
  });
});

describe('status footer', () => {
  it.each([
    [{ isProcessing: true }, 'Embedding metadata…'],
    [{ isProcessing: true, embedStatusText: 'Embedding 2 of 5' }, 'Embedding 2 of 5'],
    [{ matches: rows(['Embedded']) }, '✓ 1 file embedded successfully'],
    [{ matches: rows(['Embedded', 'Embedded', 'Ready']) }, '✓ 2 files embedded successfully'],
    [{ matches: rows(['Ready', 'Ready', 'Ready']) }, '3 files matched — ready to embed'],
    [{ matches: rows(['Ready']) }, '1 file matched — ready to embed'],
    [{ matches: rows(['NoMatch'], false) }, 'Select a CSV and WAV folder to begin'],
    [{}, 'Select a CSV and WAV folder to begin'],
  ] as [Partial<AppState>, string][])('without an error %o', (over, want) => {
    const s = { ...initialState(), ...over };
    expect(statusText(s).text).toBe(want);
    expect(text(render(<StatusFooter />, over))).toBe(want);
  });

  it('shows the hint in amber without an error, and hides it while an error shows', () => {
    const withHint = render(<StatusFooter />, { hint: 'WAV audio detected!' });
    expect(withHint).toContain('status-with-hint');
    expect(text(withHint)).toBe('Select a CSV and WAV folder to begin WAV audio detected!');

    const withError = render(<StatusFooter />, { hint: 'WAV audio detected!', error: 'Scan failed: Permission denied (os error 13)' });
    expect(withError).toContain('status-error');
    expect(withError).not.toContain('WAV audio detected!');
    expect(text(withError)).toMatch(/^⚠ Permission denied Redavide Vevav doesn't have access.* ▸ Show details$/);
    expect(withError).toContain('title="Show technical details"');
  });

  it('offers no details button when the stripped text is empty', () => {
    expect(render(<StatusFooter />, { error: 'Scan failed: ' })).not.toContain('Show details');
  });
});
