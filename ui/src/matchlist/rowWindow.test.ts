import { describe, expect, it } from 'vitest';
import { rowOffsets, visibleRows } from './rowWindow';

describe('row window', () => {
  const offsets = rowOffsets([10, 20, 10, 10, 30, 10]); // 0 10 30 40 50 80 90

  it('adds the heights up', () => {
    expect([...offsets]).toEqual([0, 10, 30, 40, 50, 80, 90]);
  });

  it.each([
    // scrollTop, viewport, margin, first, end
    [0, 25, 0, 0, 2],
    [10, 20, 0, 1, 2],
    [10, 21, 0, 1, 3],
    [45, 10, 0, 3, 5],
    [45, 10, 10, 2, 5],
    [0, 1000, 0, 0, 6],
    [85, 100, 0, 5, 6],
    [500, 100, 0, 6, 6],
  ])('at %d with %d visible and a margin of %d: rows %d to %d', (top, viewport, margin, first, end) => {
    expect(visibleRows(offsets, top, viewport, margin)).toEqual({ first, end });
  });

  it('has nothing to show for no rows', () => {
    expect(visibleRows(rowOffsets([]), 0, 100, 10)).toEqual({ first: 0, end: 0 });
  });
});
