import { describe, expect, it } from 'vitest';
import { classifyError, stripContext, SUPPORT_EMAIL } from './errorHints';

describe('error titles', () => {
  it.each([
    ['Scan failed: CSV error: record 3 (line: 4, byte: 120): found record with 5 fields, but the previous record has 4 fields', 'CSV format error'],
    ['CSV error: UnequalLengths', 'CSV format error'],
    ['CSV error: Utf8 at 3', 'CSV encoding error'],
    ['Import failed: CSV error: something else', 'Could not read CSV'],
    // The parser's invalid UTF-8 message is not one of the CSV rows.
    ['Scan failed: CSV parse error: invalid UTF-8 in line 2', 'Something went wrong'],
    ['Embed failed: Failed to open x.wav: PERMISSION DENIED (os error 13)', 'Permission denied'],
    ['Scan failed: No such file or directory (os error 2)', 'File not found'],
    ['Command foo not found', 'File not found'],
    ['Embed failed: target already exists', 'File already exists'],
    ['Embed failed: bad header', 'Invalid audio file'],
    ['Embed failed for take_01.wav: Not a RIFF file: take_01.wav', 'Audio file error'],
    ['ZIP import failed: ZIP archive is invalid', 'Invalid ZIP file'],
    ['Import failed: the archive is corrupt', 'Invalid ZIP file'],
    ['ZIP import failed: missing session data', 'No session data in ZIP'],
    ['ZIP import failed: No CSV file found in ZIP', 'No session data in ZIP'],
    ['Import failed: No CSV file found in ZIP', 'No session data in ZIP'],
    ['ZIP import failed: no CSV found', 'No session data in ZIP'],
    ['Embed failed: output folder /w_velquora: cannot create', 'Could not create output folder'],
    ['Embed failed: could not create output folder', 'Something went wrong'],
    ['Embed failed: mkdir refused', 'Could not create output folder'],
    ['Embed failed: disk is full', 'Disk full'],
    ['Embed failed: No space left on device (os error 28)', 'Disk full'],
    ['Dropbox: token expired', 'Something went wrong'],
  ])('%s → %s', (message, title) => {
    expect(classifyError(message).title).toBe(title);
  });

  // The ZIP reader's texts for a broken archive or entry, as the import and the drop report them.
  it.each(
    [
      'Not a ZIP archive, or an invalid one (no end of central directory record)',
      'Not a ZIP archive, or an invalid one (file too short)',
      'Corrupt ZIP archive (truncated: unexpected end of file)',
      'Corrupt ZIP archive (truncated: no end of central directory record)',
      'Corrupt ZIP archive (truncated: central directory lies outside the file)',
      'Corrupt ZIP archive (truncated: central directory runs past its end)',
      'Corrupt ZIP archive (truncated: local header of entry `take.wav` lies outside the file)',
      'Corrupt ZIP archive (truncated: data of entry `take.wav` runs past the end of the file)',
      'Corrupt ZIP archive (bad central directory record)',
      'Corrupt ZIP archive (bad local header of entry `take.wav`)',
      'Corrupt ZIP archive (bad ZIP64 end of central directory locator)',
      'Corrupt ZIP archive (ZIP64 end of central directory record missing)',
      'Corrupt ZIP archive (short ZIP64 extra field in entry `take.wav`)',
      'Corrupt ZIP archive (missing ZIP64 extra field in entry `take.wav`)',
      'Corrupt ZIP archive (entries `a.wav` and `b.wav` overlap)',
      'Corrupt ZIP entry `take.wav`: CRC-32 mismatch',
      'Corrupt ZIP entry `take.wav`: larger than its declared size (1024 bytes)',
      'Corrupt ZIP entry `take.wav`: shorter than its declared size (3 of 10 bytes)',
      'Corrupt data in ZIP entry `take.wav`: deflate: invalid distance too far back',
    ].flatMap((text) => [`Import failed: ${text}`, `ZIP import failed: ${text}`]),
  )('%s → Invalid ZIP file', (message) => {
    expect(classifyError(message).title).toBe('Invalid ZIP file');
  });

  it('rows are tried in order: the first match wins', () => {
    // "not found" (row 6) before "RIFF" (row 9).
    expect(classifyError('RIFF chunk not found').title).toBe('File not found');
    // The CSV rows come before "permission denied".
    expect(classifyError('CSV error: permission denied').title).toBe('Could not read CSV');
  });

  it('gives the hints of the table, and the support address when nothing matched', () => {
    expect(classifyError('CSV error: x found record with 5 fields, but the previous record has 4').hint).toMatch(
      /^The CSV file has inconsistent column counts\./,
    );
    expect(classifyError('odd').hint).toBe(
      `If this keeps happening, please contact us at ${SUPPORT_EMAIL} with a screenshot of this error.`,
    );
  });
});

describe('stripped text', () => {
  it.each([
    ['Scan failed: CSV error: x', 'CSV error: x'],
    ['scan FAILED: x', 'x'],
    ['Embed failed: x', 'x'],
    ['Re-embed failed: x', 'x'],
    ['Re-embed failed for a.wav: Not a RIFF file: a.wav', 'Not a RIFF file: a.wav'],
    ['ZIP import failed:   No CSV file found in ZIP  ', 'No CSV file found in ZIP'],
    ['Folder selection failed: x', 'x'],
    // Only one context is removed, and only these contexts.
    ['Scan failed: Scan failed: x', 'Scan failed: x'],
    ['Embed failed for a.wav: Not a RIFF file: a.wav', 'Embed failed for a.wav: Not a RIFF file: a.wav'],
    ['Import failed: x', 'Import failed: x'],
    ['Dropbox: x', 'Dropbox: x'],
    ['Failed to load session: x', 'Failed to load session: x'],
    ['Scan failed: ', ''],
  ])('%j → %j', (message, stripped) => {
    expect(stripContext(message)).toBe(stripped);
    expect(classifyError(message).details).toBe(stripped);
  });
});
