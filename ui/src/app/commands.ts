// The one map of what the page may call, its argument keys and its result. Application commands are
// declared in the back end's command table (src/lib/commands.cpp), and their entries here must say the
// same, key for key in reading order: tests/unit/command_table_test.cpp holds one against the other.
// They take camelCase argument keys; the records inside them keep the back end's snake_case keys.
// Shell plug-ins are named "plugin:{module}|{command}".

import type {
  CloudManifest,
  CloudSession,
  CloudStatus,
  BeamServerStatus,
  EmbedSettings,
  FileMetadata,
  ImportRecord,
  MatchResult,
  MetadataStrategy,
  OrganizePlan,
  OrganizeResult,
  OrganizeSettings,
  ReEmbedResult,
  WaveformData,
  ZipImportResult,
} from './types';

export interface OpenDialogOptions {
  directory?: boolean;
  title?: string;
  filters?: { name: string; extensions: string[] }[];
}

/** What "plugin:updater|check" answers for a newer release; `rid` is the handle for installing. */
export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
}

/** The messages of the updater's download channel. */
export type UpdaterEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface Commands {
  // the metadata engine
  parse_csv: { args: { csvPath: string }; result: FileMetadata[] };
  // "__cloud__" as csvPath scans the WAV folder alone (the records live in the page)
  scan_and_match: { args: { csvPath: string; wavFolder: string }; result: MatchResult[] };
  // records: the page's records of the matched rows (edits included) in place of the CSV's rows
  embed_all: { args: { settings: EmbedSettings; records?: FileMetadata[] | null }; result: MatchResult[] };
  embed_single: { args: { settings: EmbedSettings; filename: string }; result: MatchResult };
  re_embed: {
    args: {
      meta: FileMetadata;
      wavPath: string;
      fps: number;
      photosDir?: string | null;
      metadataStrategy: MetadataStrategy;
      renameFiles: boolean;
    };
    result: ReEmbedResult;
  };
  read_photo: { args: { photosDir: string; filename: string }; result: string };
  get_waveform: { args: { wavPath: string }; result: WaveformData };
  // the library organizer ("csvPath" null: no session CSV)
  plan_organize: { args: { csvPath?: string | null; settings: OrganizeSettings }; result: OrganizePlan };
  execute_organize: { args: { csvPath?: string | null; settings: OrganizeSettings }; result: OrganizeResult[] };
  get_import_history: { args: { libraryRoot: string }; result: ImportRecord[] };
  // session intake
  import_zip: { args: { zipPath: string }; result: ZipImportResult };
  // the local sync folder
  read_cloud_manifest: { args: { folderPath: string }; result: CloudManifest };
  read_cloud_session: { args: { folderPath: string; sessionId: string }; result: CloudSession };
  read_cloud_photo: { args: { folderPath: string; sessionId: string; filename: string }; result: string };
  mark_as_committed: { args: { folderPath: string; sessionId: string; recorderFilename: string }; result: null };
  // Dropbox and Google Drive (the sign-ins wait for the browser)
  cloud_status: { args: Record<string, never>; result: CloudStatus };
  cloud_auth_google: { args: Record<string, never>; result: null };
  cloud_auth_dropbox: { args: Record<string, never>; result: null };
  cloud_disconnect_google: { args: Record<string, never>; result: null };
  cloud_disconnect_dropbox: { args: Record<string, never>; result: null };
  cloud_google_manifest: { args: Record<string, never>; result: CloudManifest };
  cloud_dropbox_manifest: { args: Record<string, never>; result: CloudManifest };
  cloud_google_session: { args: { sessionId: string }; result: CloudSession };
  cloud_dropbox_session: { args: { sessionId: string }; result: CloudSession };
  // the Beam receiver's status ("state" is the shell's, never sent)
  get_beam_status: { args: Record<string, never>; result: BeamServerStatus };
  // the desktop
  show_in_folder: { args: { path: string }; result: null };
  is_directory: { args: { path: string }; result: boolean };

  // shell plug-ins: the settings store ("rid" is the id load returns)
  'plugin:store|load': { args: { path: string }; result: number };
  'plugin:store|get': { args: { rid: number; key: string }; result: [unknown, boolean] };
  'plugin:store|set': { args: { rid: number; key: string; value: unknown }; result: null };
  'plugin:store|delete': { args: { rid: number; key: string }; result: boolean };
  'plugin:store|save': { args: { rid: number }; result: null };
  // the native open dialog: null when cancelled
  'plugin:dialog|open': { args: { options: OpenDialogOptions }; result: string | string[] | null };
  'plugin:process|exit': { args: { code?: number }; result: null };
  'plugin:process|restart': { args: Record<string, never>; result: null };
  // the updater: "onEvent" is a channel id (openChannel in bridge.ts) that receives UpdaterEvent
  'plugin:updater|check': { args: Record<string, never>; result: UpdateMetadata | null };
  'plugin:updater|download': { args: { rid: number; onEvent: number }; result: null };
  'plugin:updater|install': { args: { rid: number }; result: null };
  'plugin:updater|download_and_install': { args: { rid: number; onEvent: number }; result: null };
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]['args'];
export type CommandResult<K extends CommandName> = Commands[K]['result'];

/** A typed call of one command: what `invoke` is, and what tests hand in instead. */
export type Invoke = <K extends CommandName>(name: K, args: CommandArgs<K>) => Promise<CommandResult<K>>;

/** Stand-in answers by command, for fakes of the shell: each sees the typed arguments. */
export type CommandHandlers = {
  [K in CommandName]?: (args: CommandArgs<K>) => CommandResult<K> | Promise<CommandResult<K>>;
};
