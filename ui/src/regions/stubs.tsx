// Regions that sit in the frame but are not built yet. Each keeps its place and its
// inputs so that it can be filled in without touching the frame.

import type { AppState } from '../state';

/** Covers the window while files are dragged over it. */
export function DragOverlay(_: { view: AppState['view'] }) {
  return null;
}

/** Thin band offering a newer version. */
export function UpdateBanner() {
  return null;
}

/** "Beam Ready" pill at the right of the header. */
export function BeamPill(_: { status: AppState['beamStatus'] }) {
  return null;
}

/** SESSION and WAV FOLDER rows with the recent-sessions control. */
export function FileSelector() {
  return null;
}

/** Embed settings, the embed run's button and the UPDATE row. */
export function SettingsPanel() {
  return null;
}

/** The matched files. */
export function MatchList() {
  return null;
}

/** "Import a Session" empty state, holding the cloud sync panel. */
export function ImportSessionEmpty() {
  return null;
}

/** "Select WAV Folder" empty state. */
export function SelectWavFolderEmpty() {
  return null;
}

/** Library organizer: standalone in its own tab, collapsed below an embedded session. */
export function OrganizerPanel(_: { mode: 'standalone' | 'collapsed'; csvPath: string | null; source: string }) {
  return null;
}

/** Sidebar editor for two or more checked rows. */
export function BatchEditor() {
  return null;
}

/** Sidebar details of the selected row. */
export function DetailPanel() {
  return null;
}

export function BeamArrivalDialog() {
  return null;
}

export function EmbedSummaryDialog() {
  return null;
}
