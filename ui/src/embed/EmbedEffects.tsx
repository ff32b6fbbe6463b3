// Embed work that runs whatever is shown: a change of renaming marks embedded files.

import { useEffect, useRef } from 'react';
import { useApp } from '../app/store';
import { withRenameChange } from './settings';

/** Watches the rename flag whatever changed it; mounted once with the frame. */
export function EmbedEffects() {
  const { state, update } = useApp();
  const rename = state.settings.rename_files;
  const last = useRef(rename);
  useEffect(() => {
    if (last.current === rename) return;
    const before = last.current;
    last.current = rename;
    update((s) => withRenameChange(s, before));
  }, [rename, update]);
  return null;
}
