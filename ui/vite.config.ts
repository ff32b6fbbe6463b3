import { defineConfig } from 'vitest/config';

// The support address shown under error details is a build setting.
const supportEmail = process.env.VV_SUPPORT_EMAIL || 'support@ezezuzaz.did';
// So is the download page the update banner offers when an update fails.
const downloadPage = process.env.VV_DOWNLOAD_PAGE || 'https://www.velquora.com/download';

export default defineConfig({
  base: '/',
  // React's automatic JSX runtime straight through esbuild; no extra plug-in needed.
  esbuild: { jsx: 'automatic' },
  define: { __SUPPORT_EMAIL__: JSON.stringify(supportEmail), __DOWNLOAD_PAGE__: JSON.stringify(downloadPage) },
  build: {
    // The shell embeds exactly index.html, one script, one style sheet and the icon:
    // nothing may be inlined as a data URL or split into further chunks.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
