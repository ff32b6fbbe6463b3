// What the Cloud Sync panel's buttons do. The panel's own state goes through `panel`, the
// application's through `ctx`; tests hand in both.

import { errorText, STORE_FILE } from '../app/bridge';
import type { Ctx } from '../app/ctx';
import type { CloudManifest, CloudManifestSession, CloudSession } from '../app/types';
import {
  DIALOG_TITLE,
  localPhotosDir,
  sessionLoaded,
  sessionRecords,
  STORE_KEY,
  type PanelState,
  type Provider,
} from './sync';

export interface Panel {
  get: () => PanelState;
  update: (change: (p: PanelState) => PanelState) => void;
}

const PREFIX: Record<Provider, string> = { dropbox: 'Dropbox', google: 'Google Drive' };

function readManifest(ctx: Ctx, p: PanelState): Promise<CloudManifest> {
  switch (p.mode) {
    case 'dropbox':
      return ctx.call('cloud_dropbox_manifest', {});
    case 'google':
      return ctx.call('cloud_google_manifest', {});
    default:
      return ctx.call('read_cloud_manifest', { folderPath: p.folderPath ?? '' });
  }
}

function readSession(ctx: Ctx, p: PanelState, sessionId: string): Promise<CloudSession> {
  switch (p.mode) {
    case 'dropbox':
      return ctx.call('cloud_dropbox_session', { sessionId });
    case 'google':
      return ctx.call('cloud_google_session', { sessionId });
    default:
      return ctx.call('read_cloud_session', { folderPath: p.folderPath ?? '', sessionId });
  }
}

/** Resolves once what was set before is on screen, or after a bound when no frame comes (a
 *  hidden window draws none). The window is held while the back end answers (the sign-in until
 *  the browser comes back), so "Connecting…" has to be drawn before the call. */
export function drawn(bound = 250): Promise<void> {
  if (typeof requestAnimationFrame !== 'function') return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, bound);
    requestAnimationFrame(() =>
      requestAnimationFrame(() =>
        setTimeout(() => {
          clearTimeout(timer);
          resolve();
        }, 50),
      ),
    );
  });
}

/** "Dropbox" / "Google Drive": sign in through the browser, then read the manifest. */
export async function connect(ctx: Ctx, panel: Panel, provider: Provider): Promise<void> {
  panel.update((p) => ({ ...p, loading: true }));
  try {
    await drawn();
    if (provider === 'dropbox') await ctx.call('cloud_auth_dropbox', {});
    else await ctx.call('cloud_auth_google', {});
    const manifest = await ctx.call(provider === 'dropbox' ? 'cloud_dropbox_manifest' : 'cloud_google_manifest', {});
    panel.update((p) => ({ ...p, mode: provider, manifest, loading: false }));
  } catch (e) {
    panel.update((p) => ({ ...p, loading: false }));
    ctx.update((s) => ({ ...s, error: `${PREFIX[provider]}: ${errorText(e)}` }));
  }
}

/** "Local Folder": choose the sync folder, remember it, read its manifest. */
export async function chooseLocalFolder(ctx: Ctx, panel: Panel, withBridge: boolean): Promise<void> {
  if (!withBridge) return;
  let folder: string;
  try {
    const picked = await ctx.call('plugin:dialog|open', { options: { directory: true, title: DIALOG_TITLE } });
    const first = Array.isArray(picked) ? picked[0] : picked;
    if (typeof first !== 'string') return;
    folder = first;
    panel.update((p) => ({ ...p, folderPath: folder, mode: 'local', manifest: null, loading: true }));
    const rid = await ctx.call('plugin:store|load', { path: STORE_FILE });
    await ctx.call('plugin:store|set', { rid, key: STORE_KEY, value: folder });
    await ctx.call('plugin:store|save', { rid });
  } catch (e) {
    panel.update((p) => ({ ...p, loading: false }));
    ctx.update((s) => ({ ...s, error: `Failed to select folder: ${errorText(e)}` }));
    return;
  }
  try {
    const manifest = await ctx.call('read_cloud_manifest', { folderPath: folder });
    panel.update((p) => ({ ...p, manifest }));
  } catch {
    // no message: the body says "No sync data found."
  }
  panel.update((p) => ({ ...p, loading: false }));
}

/** "↻": the manifest again, from where it came. */
export async function refresh(ctx: Ctx, panel: Panel): Promise<void> {
  panel.update((p) => ({ ...p, loading: true }));
  try {
    await drawn();
    const manifest = await readManifest(ctx, panel.get());
    panel.update((p) => ({ ...p, manifest }));
  } catch (e) {
    ctx.update((s) => ({ ...s, error: `Refresh failed: ${errorText(e)}` }));
  }
  panel.update((p) => ({ ...p, loading: false }));
}

/** "✕": forget the provider's tokens (a local folder needs no call); the folder path stays. */
export async function disconnect(ctx: Ctx, panel: Panel): Promise<void> {
  const mode = panel.get().mode;
  try {
    if (mode === 'dropbox') await ctx.call('cloud_disconnect_dropbox', {});
    if (mode === 'google') await ctx.call('cloud_disconnect_google', {});
  } catch {
    return;
  }
  panel.update((p) => ({ ...p, mode: 'none', manifest: null, selectedSessionId: null }));
}

/** A session of the list: its entries become the session's records. */
export async function chooseSession(ctx: Ctx, panel: Panel, s: CloudManifestSession): Promise<void> {
  panel.update((p) => ({ ...p, loading: true }));
  const p = panel.get();
  try {
    await drawn();
    const session = await readSession(ctx, p, s.id);
    panel.update((q) => ({ ...q, selectedSessionId: s.id, loading: false }));
    const photos = p.mode === 'local' && p.folderPath !== null ? localPhotosDir(p.folderPath, s.id) : null;
    const name = s.name !== '' ? s.name : session.session.name;
    ctx.update((st) => sessionLoaded(st, sessionRecords(session), name, photos));
  } catch (e) {
    panel.update((q) => ({ ...q, loading: false }));
    ctx.update((st) => ({ ...st, error: `Failed to load session: ${errorText(e)}` }));
  }
}
