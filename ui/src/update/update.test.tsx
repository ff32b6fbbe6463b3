import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CommandName, UpdateMetadata, UpdaterEvent } from '../app/commands';
import { INSTALL_TIMEOUT_MS, updateButtonText, Updates, type UpdateDeps } from './update';
import { UpdateBannerView } from './UpdateBanner';

const NEWER: UpdateMetadata = { rid: 7, currentVersion: '1.6.0', version: '1.7.0', date: null, body: null };

interface Fake {
  deps: UpdateDeps;
  calls: { name: string; args: unknown }[];
  logs: string[];
  errors: string[];
  /** Messages the download sends on its channel, then how it ends (never, when absent). */
  answer: Partial<Record<CommandName, (send: (m: UpdaterEvent) => void) => Promise<unknown>>>;
}

function fake(): Fake {
  const f: Fake = { calls: [], logs: [], errors: [], answer: {}, deps: undefined as unknown as UpdateDeps };
  let handler: ((m: UpdaterEvent) => void) | null = null;
  f.deps = {
    call: (async (name: CommandName, args: unknown) => {
      f.calls.push({ name, args });
      const a = f.answer[name];
      if (!a) throw `no answer for ${name}`;
      return a((m) => handler?.(m));
    }) as UpdateDeps['call'],
    channel: (h) => {
      handler = h;
      return { id: 42, close: () => (handler = null) };
    },
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
    log: (...p) => f.logs.push(p.join(' ')),
    error: (...p) => f.errors.push(p.join(' ')),
  };
  return f;
}

function text(u: Updates): string {
  return renderToStaticMarkup(<UpdateBannerView s={u.state()} onInstall={() => {}} onDismiss={() => {}} />)
    .replace(/<[^>]+>/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('update check', () => {
  it('at start: a found update shows the banner; nothing or a failure changes nothing', async () => {
    const f = fake();
    const u = new Updates(f.deps);
    f.answer['plugin:updater|check'] = async () => null;
    await u.checkAtStart();
    expect(text(u)).toBe('');
    f.answer['plugin:updater|check'] = async () => Promise.reject('Could not fetch the release manifest: timeout');
    await u.checkAtStart();
    expect(f.errors).toEqual(['[UPDATER] check failed: Could not fetch the release manifest: timeout']);
    f.answer['plugin:updater|check'] = async () => NEWER;
    await u.checkAtStart();
    expect(text(u)).toBe('Redavide Vevav v1.7.0 is available · Update Now ✕');
  });

  it('by hand: "Checking…", then "Up to date ✓" for 3 seconds when nothing is found', async () => {
    const f = fake();
    const u = new Updates(f.deps);
    let finish: (v: UpdateMetadata | null) => void = () => {};
    f.answer['plugin:updater|check'] = () => new Promise((r) => (finish = r));
    const running = u.checkForUpdates();
    expect(u.state().checking).toBe(true);
    expect(updateButtonText(u.state())).toBe('Checking…');
    finish(null);
    await running;
    expect(updateButtonText(u.state())).toBe('Up to date ✓');
    vi.advanceTimersByTime(2999);
    expect(updateButtonText(u.state())).toBe('Up to date ✓');
    vi.advanceTimersByTime(1);
    expect(updateButtonText(u.state())).toBe('Check for Updates');
  });

  it('after dismissing: a check that finds the update shows it again, one that finds nothing keeps it hidden', async () => {
    const f = fake();
    const u = new Updates(f.deps);
    f.answer['plugin:updater|check'] = async () => NEWER;
    await u.checkForUpdates();
    expect(updateButtonText(u.state())).toBe('Check for Updates');
    u.dismiss();
    expect(text(u)).toBe('');
    await u.checkForUpdates();
    expect(text(u)).toContain('v1.7.0 is available');
    u.dismiss();
    f.answer['plugin:updater|check'] = async () => null;
    await u.checkForUpdates();
    expect(text(u)).toBe('');
    expect(updateButtonText(u.state())).toBe('Up to date ✓');
  });
});

describe('installing', () => {
  async function found(f: Fake): Promise<Updates> {
    const u = new Updates(f.deps);
    f.answer['plugin:updater|check'] = async () => NEWER;
    await u.checkAtStart();
    return u;
  }

  it('follows the channel, then restarts', async () => {
    const f = fake();
    const u = await found(f);
    const seen: number[] = [];
    let step: () => void = () => {};
    f.answer['plugin:updater|download_and_install'] = (send) =>
      new Promise((resolve) => {
        step = () => {
          send({ event: 'Started', data: { contentLength: 1000 } });
          send({ event: 'Progress', data: { chunkLength: 333 } });
          seen.push(u.state().progress);
          send({ event: 'Progress', data: { chunkLength: 667 } });
          seen.push(u.state().progress);
          send({ event: 'Finished' });
          resolve(null);
        };
      });
    f.answer['plugin:process|restart'] = async () => null;
    const running = u.installUpdate();
    expect(text(u)).toBe('Downloading v1.7.0… 0%');
    step();
    await running;
    expect(seen).toEqual([33, 100]);
    expect(f.logs).toEqual(['[UPDATER] Download started: 1000 bytes', '[UPDATER] Download finished, installing...']);
    expect(f.calls.map((c) => c.name)).toEqual([
      'plugin:updater|check',
      'plugin:updater|download_and_install',
      'plugin:process|restart',
    ]);
    expect(f.calls[1].args).toEqual({ rid: 7, onEvent: 42 });
  });

  it('without a content length the progress stays 0 until Finished', async () => {
    const f = fake();
    const u = await found(f);
    const seen: number[] = [];
    f.answer['plugin:updater|download_and_install'] = async (send) => {
      send({ event: 'Started', data: { contentLength: null } });
      send({ event: 'Progress', data: { chunkLength: 500 } });
      seen.push(u.state().progress);
      send({ event: 'Finished' });
      seen.push(u.state().progress);
      return null;
    };
    f.answer['plugin:process|restart'] = async () => null;
    await u.installUpdate();
    expect(seen).toEqual([0, 100]);
    expect(f.logs[0]).toBe('[UPDATER] Download started: 0 bytes');
  });

  it('a refused download offers the download page', async () => {
    const f = fake();
    const u = await found(f);
    f.answer['plugin:updater|download_and_install'] = async () =>
      Promise.reject("The update's signature does not verify: the download is not the signed file");
    await u.installUpdate();
    expect(f.errors).toEqual(["[UPDATER] Error: The update's signature does not verify: the download is not the signed file"]);
    expect(u.state().downloading).toBe(false);
    expect(text(u)).toBe('Auto-update failed — download from website ✕');
    expect(renderToStaticMarkup(<UpdateBannerView s={u.state()} onInstall={() => {}} onDismiss={() => {}} />)).toMatch(
      /<a href="https:\/\/[^"]+" target="_blank"/,
    );
    expect(f.calls.some((c) => c.name === 'plugin:process|restart')).toBe(false);
    u.dismiss();
    expect(text(u)).toBe('');
  });

  it('a server that never answers fails after 60 seconds with "timeout"', async () => {
    const f = fake();
    const u = await found(f);
    f.answer['plugin:updater|download_and_install'] = () => new Promise(() => {});
    const running = u.installUpdate();
    await vi.advanceTimersByTimeAsync(INSTALL_TIMEOUT_MS - 1);
    expect(u.state().downloading).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await running;
    expect(f.errors).toEqual(['[UPDATER] Error: timeout']);
    expect(text(u)).toBe('Auto-update failed — download from website ✕');
  });

  it('the bar is the progress share of the banner', () => {
    const f = fake();
    const u = new Updates(f.deps);
    const s = { ...u.state(), found: true, version: '1.7.0', downloading: true, progress: 42 };
    const html = renderToStaticMarkup(<UpdateBannerView s={s} onInstall={() => {}} onDismiss={() => {}} />);
    expect(html).toContain('style="width:42%"');
    expect(html).toContain('42%');
  });
});
