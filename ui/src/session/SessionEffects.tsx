// Session work that runs whatever is shown: each new CSV path loads its records, and files
// dragged over or dropped on the window are taken in.

import { useEffect } from 'react';
import { hasBridge, listenDragDrop, type Unlisten } from '../app/bridge';
import { handleDrop, loadCsvRecords } from './actions';
import { useCtx } from '../app/ctx';

export function SessionEffects() {
  const ctx = useCtx();
  const csvPath = ctx.get().csvPath;

  useEffect(() => {
    if (csvPath !== '') void loadCsvRecords(ctx, csvPath);
  }, [ctx, csvPath]);

  useEffect(() => {
    if (!hasBridge()) return;
    let stopped = false;
    let stop: Unlisten | null = null;
    listenDragDrop((e) => {
      if (e.type === 'enter' || e.type === 'over') {
        if (!ctx.get().isDragging) ctx.update((s) => ({ ...s, isDragging: true }));
      } else if (e.type === 'leave') {
        ctx.update((s) => ({ ...s, isDragging: false }));
      } else {
        ctx.update((s) => ({ ...s, isDragging: false }));
        void handleDrop(ctx, e.paths, true);
      }
    }).then(
      (u) => {
        if (stopped) u();
        else stop = u;
      },
      () => undefined,
    );
    return () => {
      stopped = true;
      stop?.();
    };
  }, [ctx]);

  return null;
}
