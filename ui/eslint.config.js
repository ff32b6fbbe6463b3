// The recommended rules of ESLint and typescript-eslint, and the interface's rooms: app/ is the
// shared plumbing and imports nothing above it; a feature folder imports app/, the assets and its
// own files, never another feature: the page (App.tsx, start.ts) wires features together.
// Tests may also use testing/, and reach into another feature to check how the two meet.
import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import tseslint from 'typescript-eslint';

/** Relative imports that leave the folder, except into the given sibling folders. */
function leavesFolder(allowed, message) {
  const exceptions = allowed.map((f) => `${f}/`).join('|');
  const regex = exceptions === '' ? '^\\.\\.(?:/|$)' : `^\\.\\.(?:/|$)(?!(?:${exceptions}))`;
  return { 'no-restricted-imports': ['error', { patterns: [{ regex, message }] }] };
}

const TESTS = ['src/**/*.test.ts', 'src/**/*.test.tsx'];

export default defineConfig(
  { ignores: ['dist/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['src/*/**/*.{ts,tsx}'],
    ignores: ['src/app/**', 'src/testing/**', ...TESTS],
    rules: leavesFolder(
      ['app', 'assets'],
      'A feature imports app/, the assets and its own files; the page (App.tsx) hands it what another feature offers.',
    ),
  },
  {
    files: ['src/app/**/*.{ts,tsx}'],
    ignores: TESTS,
    rules: leavesFolder([], 'app/ is the shared plumbing: it imports no feature.'),
  },
  {
    files: ['src/testing/**/*.{ts,tsx}'],
    rules: leavesFolder(['app'], 'The test helpers build on app/ alone.'),
  },
);
