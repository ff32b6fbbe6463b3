import { useEffect, useMemo, useRef, useState } from 'react';
import { startPage } from './start';
import { preferenceSync } from './embed/prefs';
import { embedRegions, organizerSourceFor, sidebarFor, type EmbedRegion } from './app/state';
import { AppProvider, useApp } from './app/store';
import { useCtx } from './app/ctx';
import { arrivalQueue } from './beam/arrival';
import { BeamArrivalDialog } from './beam/BeamArrivalDialog';
import { BeamPill } from './beam/BeamPill';
import { Header } from './regions/Header';
import { StatusFooter } from './regions/StatusFooter';
import { OrganizerPanel } from './organizer/OrganizerPanel';
import { UpdateBanner, UpdateButton } from './update/UpdateBanner';
import { DragOverlay, ImportSessionEmpty, NoWavFilesEmpty, SelectWavFolderEmpty } from './session/EmptyStates';
import { FileSelector } from './session/FileSelector';
import { SessionEffects } from './session/SessionEffects';
import { loadZipResult } from './session/actions';
import { BatchEditor } from './matchlist/BatchEditor';
import { DetailPanel } from './matchlist/DetailPanel';
import { MatchList } from './matchlist/MatchList';
import { EmbedEffects } from './embed/EmbedEffects';
import { runEmbed } from './embed/run';
import { EmbedSummaryDialog } from './embed/EmbedSummaryDialog';
import { SettingsPanel } from './embed/SettingsPanel';
import { CloudSyncPanel } from './cloud/CloudSyncPanel';

/** Runs the start sequence and keeps the stored preferences in step with the settings once they have been read. */
function usePreferenceSync() {
  const { state, update } = useApp();
  const [prefsRead, setPrefsRead] = useState(false);
  const sync = useRef(preferenceSync());
  const ctx = useCtx();
  const onBeamArrival = useMemo(() => arrivalQueue(ctx, loadZipResult), [ctx]);

  useEffect(() => startPage(update, () => setPrefsRead(true), (p) => void onBeamArrival(p)), [update, onBeamArrival]);
  useEffect(() => {
    if (prefsRead) sync.current(state.settings);
  }, [prefsRead, state.settings]);
}

function EmbedView({ embed }: { embed: () => void }) {
  const { state } = useApp();
  const source = organizerSourceFor(state);
  const region = (r: EmbedRegion) => {
    switch (r) {
      case 'file-selector':
        return <FileSelector key={r} />;
      case 'settings-panel':
        return <SettingsPanel key={r} updateControl={<UpdateButton />} />;
      case 'match-list':
        return <MatchList key={r} onEmbed={embed} />;
      case 'import-session':
        return (
          <ImportSessionEmpty key={r}>
            <CloudSyncPanel />
          </ImportSessionEmpty>
        );
      case 'select-wav-folder':
        return <SelectWavFolderEmpty key={r} />;
      case 'no-wav-files':
        return <NoWavFilesEmpty key={r} folder={state.wavFolder} />;
      case 'organizer-collapsed':
        return <OrganizerPanel key={r} mode="collapsed" csvPath={state.csvPath || null} source={source} />;
    }
  };
  return <>{embedRegions(state).map(region)}</>;
}

function Frame() {
  usePreferenceSync();
  const { state } = useApp();
  const ctx = useCtx();
  // Features do not import each other: what one offers another is handed over here.
  const embed = () => void runEmbed(ctx);
  const sidebar = sidebarFor(state);
  return (
    <div className="app">
      <EmbedEffects />
      <SessionEffects />
      {state.isDragging && <DragOverlay view={state.view} />}
      <UpdateBanner />
      <Header beamPill={<BeamPill status={state.beamStatus} />} />
      <div className="app-body">
        <main className="main-area">
          {state.view === 'organize' ? (
            <OrganizerPanel
              mode="standalone"
              csvPath={state.csvPath || null}
              source={organizerSourceFor(state)}
            />
          ) : (
            <EmbedView embed={embed} />
          )}
        </main>
        {sidebar !== null && (
          <aside className="sidebar">{sidebar === 'batch' ? <BatchEditor /> : <DetailPanel />}</aside>
        )}
      </div>
      <StatusFooter />
      {state.beamArrival !== null && <BeamArrivalDialog onEmbedNow={embed} />}
      {state.embedSummary !== null && <EmbedSummaryDialog />}
    </div>
  );
}

export function App() {
  return (
    <AppProvider>
      <Frame />
    </AppProvider>
  );
}
