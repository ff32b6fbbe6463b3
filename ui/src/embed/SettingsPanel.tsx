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

type SetSettings = (change: (old: EmbedSettings) => EmbedSettings) => void;

interface SettingProps {
  s: EmbedSettings;
  set: SetSettings;
}

function FpsSetting({ s, set }: SettingProps) {
  return (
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
  );
}

function OutputSetting({ s, set }: SettingProps) {
  return (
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
  );
}

function StrategySetting({ s, set }: SettingProps) {
  const strategy = STRATEGY_OPTIONS.find((o) => o.value === s.metadata_strategy) ?? STRATEGY_OPTIONS[1];
  return (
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
  );
}

function RenameSetting({ s, set }: SettingProps) {
  return (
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
  );
}

export function SettingsPanel({ updateControl }: { updateControl?: ReactNode }) {
  const { state, update } = useApp();
  const s = state.settings;
  const set: SetSettings = (change) => update((st) => ({ ...st, settings: change(st.settings) }));
  return (
    <section className="settings-panel panel">
      <FpsSetting s={s} set={set} />
      <OutputSetting s={s} set={set} />
      <StrategySetting s={s} set={set} />
      <RenameSetting s={s} set={set} />
      {updateControl !== undefined && (
        <div className="setting">
          <span className="label">UPDATE</span>
          {updateControl}
        </div>
      )}
    </section>
  );
}
