// The shell embeds the build output as it is: exactly four files, hashed names, no inlining.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';
import { afterAll, describe, expect, it } from 'vitest';

const root = resolve(__dirname, '..');
const outDir = mkdtempSync(join(tmpdir(), 'vv-ui-build-'));

afterAll(() => rmSync(outDir, { recursive: true, force: true }));

describe('production build', () => {
  it('emits index.html and, under assets/, one script, one style sheet and the icon', async () => {
    await build({ root, configFile: join(root, 'vite.config.ts'), logLevel: 'silent', build: { outDir, emptyOutDir: true } });
    expect(readdirSync(outDir).sort()).toEqual(['assets', 'index.html']);
    const assets = readdirSync(join(outDir, 'assets')).sort();
    expect(assets).toHaveLength(3);
    const [icon, script, style] = assets;
    expect(icon).toMatch(/^icon-[\w-]{8}\.png$/);
    expect(script).toMatch(/^index-[\w-]{8}\.js$/);
    expect(style).toMatch(/^style-[\w-]{8}\.css$/);

    const png = readFileSync(join(outDir, 'assets', icon));
    expect(png.subarray(1, 4).toString()).toBe('PNG');
    expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([1024, 1024]);

    const html = readFileSync(join(outDir, 'index.html'), 'utf8');
    expect(html).toContain('<html lang="en">');
    expect(html).toContain('<meta charset="UTF-8" />');
    expect(html).toContain('<title>Redavide Vevav</title>');
    expect(html).toContain('<div id="root"></div>');
    expect(html).toContain(`<script type="module" crossorigin src="/assets/${script}"></script>`);
    expect(html).toContain(`href="/assets/${style}"`);
    // Nothing is fetched from the network at run time.
    expect(html).not.toMatch(/https?:\/\//);
    const js = readFileSync(join(outDir, 'assets', script), 'utf8');
    expect(js).toContain(`/assets/${icon}`);
    expect(js).not.toContain('data:image/png');
    expect(readFileSync(join(outDir, 'assets', style), 'utf8')).not.toMatch(/@import|fonts\.googleapis/);
  }, 60_000);
});
