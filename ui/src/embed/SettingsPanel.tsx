import type { ReactNode } from 'react';
import { useApp } from '../app/store';
import type { EmbedSettings, MetadataStrategy } from '../app/types';
import {
  FPS_OPTIONS,
  outputMode,
  RENAME_TOOLTIP,
  STRATEGY_OPTIONS,
  withOutputMode,
  type OutputMode,
} from './settings';
import './embed.css';

export function SettingsPanel({ updateControl }: { updateControl?: ReactNode }) {
  const { state, update } = useApp();
  const s = state.settings;
  const set = (change: (old: EmbedSettings) => EmbedSettings) =>
    update((st) => ({ ...st, settings: change(st.settings) }));
  const strategy = STRATEGY_OPTIONS.find((o) => o.value === s.metadata_strategy) ?? STRATEGY_OPTIONS[1];
  return (
    <section className="settings-panel panel">
      <label className="setting">
        <span className="label">FPS</span>
        <select
          data-setting="fps"
          value={String(s.fps)}
          onChange={(e) => {
            const fps = Number(e.target.value);
            set((old) => ({ ...old, fps }));
          }}
        >
          {FPS_OPTIONS.map((o) => (
            <option key={o.label} value={String(o.value)}>
              {o.label}
            </option>
          ))}
        </select>
      </label>
      <label className="setting">
        <span className="label">OUTPUT</span>
        <select
          data-setting="output"
          value={outputMode(s)}
          onChange={(e) => {
            const mode = e.target.value as OutputMode;
            set((old) => withOutputMode(old, mode));
          }}
        >
          <option value="inplace">Overwrite In-Place</option>
          <option value="copy">Copy to Folder</option>
        </select>
      </label>
      <label className="setting">
        <span className="label">METADATA</span>
        <select
          data-setting="strategy"
          title={strategy.tooltip}
          value={s.metadata_strategy}
          onChange={(e) => {
            const v = e.target.value as MetadataStrategy;
            set((old) => ({ ...old, metadata_strategy: v }));
          }}
        >
          {STRATEGY_OPTIONS.map((o) => (
            <option key={o.value} value={o.value} title={o.tooltip}>
              {o.label}
            </option>
          ))}
        </select>
      </label>
      <div className="setting" title={RENAME_TOOLTIP}>
        <span className="label">RENAME</span>
        <button
          type="button"
          role="switch"
          data-setting="rename"
          aria-checked={s.rename_files}
          className={`switch${s.rename_files ? ' on' : ''}`}
          onClick={() => set((old) => ({ ...old, rename_files: !old.rename_files }))}
        >
          <span className="switch-knob" />
        </button>
        <span className="switch-text">{s.rename_files ? 'UCS' : 'Original'}</span>
      </div>
      {updateControl !== undefined && (
        <div className="setting">
          <span className="label">UPDATE</span>
          {updateControl}
        </div>
      )}
    </section>
  );
}
