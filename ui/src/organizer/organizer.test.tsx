import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, it } from 'vitest';
import type { Invoke } from '../app/commands';
import { AppProvider } from '../app/store';
import type { ImportRecord, OrganizePlan } from '../app/types';
import { installFakeBridge, removeBridge } from '../testing/fakeBridge';
import {
  formatSize,
  initialPanel,
  libraryChosen,
  libraryCleared,
  LOCAL_LIBRARY_ROOT,
  organize,
  preview,
  PREF_LIBRARY_ROOT,
  readLibraryRoot,
  saveLibraryRoot,
  settingsFor,
  sourceChosen,
  structureChosen,
  type PanelState,
} from './logic';
import { OrganizerPanel } from './OrganizerPanel';

const PLAN: OrganizePlan = {
  entries: [
    {
      filename: 't.wav',
      source: '/src/t.wav',
      destination: '/lib/AMBIENCE/t.wav',
      relative_path: 'AMBIENCE/t.wav',
      category: 'AMBIENCE',
      sub_category: '',
      size_bytes: 1536,
      will_skip: false,
      skip_reason: null,
    },
  ],
  total_size_bytes: 1536,
  copy_count: 1,
  skip_count: 0,
  new_folders: ['AMBIENCE'],
};

const RECORD: ImportRecord = {
  date: '2026-03-14T09:26:53.120+00:00',
  source_folder: '/src',
  files_copied: 1,
  files_skipped: 0,
  total_size_bytes: 1536,
  nesting: 'nested',
  files: [{ filename: 't.wav', destination: '/lib/AMBIENCE/t.wav', size_bytes: 1536, status: 'copied' }],
};

class MemoryStorage {
  items = new Map<string, string>();
  getItem(k: string) {
    return this.items.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.items.set(k, v);
  }
  removeItem(k: string) {
    this.items.delete(k);
  }
}

function withLocalStorage(): MemoryStorage {
  const m = new MemoryStorage();
  (globalThis as { localStorage?: unknown }).localStorage = m;
  return m;
}

afterEach(() => {
  removeBridge();
  delete (globalThis as { localStorage?: unknown }).localStorage;
});

/** A call that answers from a table and records what it was asked. */
function fakeCall(answers: Record<string, unknown>, calls: [string, unknown][]): Invoke {
  return (async (name: string, args: unknown) => {
    calls.push([name, args]);
    const a = answers[name];
    if (a instanceof Error) throw a.message;
    return a;
  }) as Invoke;
}

function driver(p: PanelState) {
  let state = p;
  return {
    get: () => state,
    set: (change: (s: PanelState) => PanelState) => {
      state = change(state);
    },
  };
}

describe('sizes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023.0 B'],
    [1536, '1.5 KB'],
    [1024 * 1024 * 1024, '1.0 GB'],
    [5 * 1024 ** 4, '5120.0 GB'],
  ])('%d bytes', (n, want) => expect(formatSize(n)).toBe(want));
});

describe('panel state', () => {
  it('settings follow the structure', () => {
    const p = { source: '/s', libraryRoot: '/l' };
    expect(settingsFor({ ...p, structure: 'flat' })).toEqual({
      source_dir: '/s',
      library_root: '/l',
      use_subcategory_folders: false,
      structure_mode: 'flat',
    });
    expect(settingsFor({ ...p, structure: 'nested' }).use_subcategory_folders).toBe(true);
  });

  it('what each change clears', () => {
    const full: PanelState = { ...initialPanel('/s', false), plan: PLAN, results: [], message: 'x', libraryRoot: '/l' };
    expect(sourceChosen(full, '/t')).toMatchObject({ source: '/t', plan: null, results: null, message: null });
    expect(libraryChosen(full, '/m')).toMatchObject({ libraryRoot: '/m', plan: null, results: null, message: null });
    expect(libraryCleared(full)).toMatchObject({ libraryRoot: '', plan: null, results: null, message: 'x' });
    expect(structureChosen(full, 'flat')).toMatchObject({ structure: 'flat', plan: null, results: [] });
  });
});

describe('library root', () => {
  it('the settings store wins over local storage', async () => {
    installFakeBridge({ [PREF_LIBRARY_ROOT]: '/store' });
    withLocalStorage().setItem(LOCAL_LIBRARY_ROOT, '/local');
    expect(await readLibraryRoot()).toBe('/store');
  });

  it('local storage without the key in the store, and outside the window', async () => {
    installFakeBridge({});
    withLocalStorage().setItem(LOCAL_LIBRARY_ROOT, '/local');
    expect(await readLibraryRoot()).toBe('/local');
    removeBridge();
    expect(await readLibraryRoot()).toBe('/local');
    delete (globalThis as { localStorage?: unknown }).localStorage;
    expect(await readLibraryRoot()).toBe('');
  });

  it('kept in both places; cleared from both', async () => {
    const bridge = installFakeBridge({});
    const local = withLocalStorage();
    await saveLibraryRoot('/lib');
    expect(bridge.file[PREF_LIBRARY_ROOT]).toBe('/lib');
    expect(local.getItem(LOCAL_LIBRARY_ROOT)).toBe('/lib');
    await saveLibraryRoot('');
    expect(PREF_LIBRARY_ROOT in bridge.file).toBe(false);
    expect(local.getItem(LOCAL_LIBRARY_ROOT)).toBeNull();
  });
});

describe('preview and organize', () => {
  const ready = (): PanelState => ({ ...initialPanel('/src', false), libraryRoot: '/lib' });

  it('preview: plan, then history; csvPath null without a CSV', async () => {
    const calls: [string, unknown][] = [];
    const d = driver({ ...ready(), results: [] });
    await preview(fakeCall({ plan_organize: PLAN, get_import_history: [RECORD] }, calls), d.get(), '', d.set);
    expect(calls.map((c) => c[0])).toEqual(['plan_organize', 'get_import_history']);
    expect(calls[0][1]).toEqual({ csvPath: null, settings: settingsFor(ready()) });
    expect(calls[1][1]).toEqual({ libraryRoot: '/lib' });
    expect(d.get()).toMatchObject({ plan: PLAN, results: null, history: [RECORD], busy: false, message: null });
  });

  it('failures become the panel message; busy always ends', async () => {
    const d = driver(ready());
    await preview(fakeCall({ plan_organize: new Error('Library root not found: /lib') }, []), d.get(), '/s.csv', d.set);
    expect(d.get()).toMatchObject({ message: 'Preview failed: Library root not found: /lib', busy: false });
    await organize(fakeCall({ execute_organize: [], get_import_history: new Error('bad') }, []), d.get(), null, d.set);
    expect(d.get()).toMatchObject({ message: 'Organize failed: bad', busy: false, results: [] });
  });

  it('nothing runs without a source or a library', async () => {
    const calls: [string, unknown][] = [];
    const d = driver(initialPanel('/src', false));
    await preview(fakeCall({}, calls), d.get(), null, d.set);
    expect(calls).toEqual([]);
  });
});

describe('rendering', () => {
  const render = (csvPath: string | null, mode: 'standalone' | 'collapsed' = 'standalone') =>
    renderToStaticMarkup(
      <AppProvider>
        <OrganizerPanel mode={mode} csvPath={csvPath} source="/src" />
      </AppProvider>,
    );

  it('standalone: the badge without a CSV, the rows, the disabled preview', () => {
    const html = render(null);
    expect(html).toContain('Standalone Mode — Auto-detects UCS Filenames &amp; WAV Headers (Zero CSV)');
    expect(html).toContain('Select destination library root (e.g. /Volumes/SOUND_LIBRARY)');
    expect(html).toMatch(/<button[^>]*disabled=""[^>]*>Preview Organization Plan<\/button>/);
    expect(render('/s.csv')).not.toContain('Standalone Mode');
  });

  it('collapsed: only the header until opened', () => {
    const html = render('/s.csv', 'collapsed');
    expect(html).toContain('Organize to Library<span class="org-caret"> ▸</span>');
    expect(html).not.toContain('SOURCE');
  });
});
