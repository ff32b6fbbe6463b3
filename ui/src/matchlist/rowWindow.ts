// Which rows of a long list are in the DOM: those within the visible height of the scroller,
// and a margin above and below. Every other row is stood for by the height it takes.

/** Pixel height of a match row: with the preview line of its record, or without. The styles
 * keep each row's content to these (one line per text). */
export const ROW_PX = { preview: 49, plain: 34 } as const;

export function rowHeight(hasPreview: boolean): number {
  return hasPreview ? ROW_PX.preview : ROW_PX.plain;
}

/** Start offsets of the rows and, last, the total height: heights[i] is row i's height. */
export function rowOffsets(heights: ArrayLike<number>): Float64Array {
  const out = new Float64Array(heights.length + 1);
  for (let i = 0; i < heights.length; i++) out[i + 1] = out[i] + heights[i];
  return out;
}

/** First row whose bottom lies below y (binary search over the offsets). */
function rowAt(offsets: Float64Array, y: number): number {
  let lo = 0;
  let hi = offsets.length - 1; // number of rows
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** Rows [first, end) that meet the band from scrollTop − margin to scrollTop + viewport + margin. */
export function visibleRows(
  offsets: Float64Array,
  scrollTop: number,
  viewport: number,
  margin: number,
): { first: number; end: number } {
  const rows = offsets.length - 1;
  if (rows <= 0) return { first: 0, end: 0 };
  const first = rowAt(offsets, Math.max(0, scrollTop - margin));
  const bottom = scrollTop + viewport + margin;
  // Rows whose top lies above the band's bottom.
  let end = rowAt(offsets, bottom);
  if (end < rows && offsets[end] < bottom) end += 1;
  return { first: Math.min(first, end), end };
}
