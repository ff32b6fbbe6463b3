import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { initialState } from '../app/state';
import { AppProvider } from '../app/store';
import type { FileMetadata, MatchResult } from '../app/types';
import { record, row } from '../testing/fixtures';
import { MatchList } from './MatchList';
import { ROW_PX } from './rowWindow';

/** The heights the list's children are drawn at, in order (null: none set): rows, and the spacers that stand for the rest. */
function heights(html: string): { rows: (number | null)[]; spacers: number[] } {
  const rows: (number | null)[] = [];
  const spacers: number[] = [];
  for (const m of html.matchAll(/<div (aria-hidden="true"|class="match-row(?: [^"]*)?")([^>]*)>/g)) {
    const h = /style="height:(\d+(?:\.\d+)?)px"/.exec(m[2] + m[1]);
    if (m[1].startsWith('aria')) spacers.push(h ? Number(h[1]) : NaN);
    else rows.push(h ? Number(h[1]) : null);
  }
  return { rows, spacers };
}

describe('match rows', () => {
  it('the list is exactly as tall as its rows are drawn, before any row is drawn', () => {
    // Takes with records (a preview line), among them long names, and WAVs the CSV does not know.
    const matches: MatchResult[] = [];
    const metadata = new Map<string, FileMetadata>();
    for (let i = 1; i <= 5200; i++) {
      const name = `T${String(i).padStart(5, '0')}.WAV`;
      matches.push(row(name, 'Ready', name.toLowerCase()));
      const fx = i % 4 === 0 ? `Birds and wind in the high pines far from the road at dawn, take ${i}` : `Take ${i}`;
      metadata.set(name.toLowerCase(), record(name, { fx_name: fx, category: i % 9 === 0 ? '' : 'AMBIENCE' }));
    }
    for (let i = 1; i <= 50; i++) matches.push(row(`X${String(i).padStart(4, '0')}.WAV`, 'NoMatch'));

    const html = renderToStaticMarkup(
      <AppProvider initial={{ ...initialState(), matches, metadata }}>
        <MatchList onEmbed={() => undefined} />
      </AppProvider>,
    );
    const { rows, spacers } = heights(html);
    expect(rows.length).toBeGreaterThan(10);
    expect(new Set(rows)).toEqual(new Set([ROW_PX.preview]));
    // One spacer below the drawn rows, for every row not drawn at the height it will be drawn at.
    expect(spacers).toEqual([(5200 - rows.length) * ROW_PX.preview + 50 * ROW_PX.plain]);
  });
});
