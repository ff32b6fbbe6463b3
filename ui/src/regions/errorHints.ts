// Turns an error message into a title and a plain-language hint for the status footer.

export const SUPPORT_EMAIL: string = __SUPPORT_EMAIL__;

interface HintRow {
  pattern: RegExp;
  title: string;
  hint: string;
}

// Tried in order; the first pattern found in the stripped text or the full message wins.
const HINT_ROWS: readonly HintRow[] = [
  {
    pattern: /CSV error:.*found record with (\d+) fields.*previous record has (\d+)/i,
    title: 'CSV format error',
    hint: 'The CSV file has inconsistent column counts. This usually happens when the file was edited in a text editor or spreadsheet that added extra separators. Try re-exporting the session from Velquora.',
  },
  {
    pattern: /CSV error:.*UnequalLengths/i,
    title: 'CSV format error',
    hint: 'Some rows in the CSV have a different number of columns than the header. Re-export the session from Velquora or check the file in a spreadsheet app.',
  },
  {
    pattern: /CSV error:.*Utf8/i,
    title: 'CSV encoding error',
    hint: 'The CSV file contains invalid characters. Make sure it was saved as UTF-8. Try opening it in a text editor and re-saving with UTF-8 encoding.',
  },
  {
    pattern: /CSV error:/i,
    title: 'Could not read CSV',
    hint: "The CSV file could not be parsed. Make sure it's a valid Velquora session export. If it was edited externally, try re-exporting from the Velquora app.",
  },
  {
    pattern: /permission denied/i,
    title: 'Permission denied',
    hint: "Redavide Vevav doesn't have access to this file or folder. On macOS, go to System Settings → Privacy & Security → Files and Folders, and grant access.",
  },
  {
    pattern: /No such file or directory|not found/i,
    title: 'File not found',
    hint: 'The file or folder was moved, renamed, or deleted since it was selected. Try selecting it again.',
  },
  {
    pattern: /already exists/i,
    title: 'File already exists',
    hint: "A file with the same name already exists in the output folder. Try using 'Overwrite In-Place' mode or clear the output folder.",
  },
  {
    pattern: /invalid RIFF|not a valid WAV|bad header/i,
    title: 'Invalid audio file',
    hint: "This file doesn't appear to be a valid WAV file. Make sure you're pointing to the correct folder with your recorder's WAV files.",
  },
  {
    pattern: /RIFF/i,
    title: 'Audio file error',
    hint: 'There was a problem reading the WAV file. The file may be corrupted or in an unsupported format.',
  },
  {
    pattern: /ZIP.*invalid|corrupt/i,
    title: 'Invalid ZIP file',
    hint: 'The ZIP file appears to be corrupted. Try downloading or exporting it again from Velquora.',
  },
  {
    // "No CSV file found in ZIP" is the import's own text.
    pattern: /ZIP.*no CSV found|no CSV file found in ZIP|missing session/i,
    title: 'No session data in ZIP',
    hint: "The ZIP doesn't contain a Velquora session CSV. Make sure you're importing a ZIP exported from the Velquora app.",
  },
  {
    pattern: /output.*folder.*create|mkdir/i,
    title: 'Could not create output folder',
    hint: "Redavide Vevav couldn't create the output folder. Check that you have write permissions to the parent directory.",
  },
  {
    pattern: /disk.*full|no space/i,
    title: 'Disk full',
    hint: "There isn't enough disk space to write the output files. Free up space and try again.",
  },
];

// One leading context of the interface's own messages; other prefixes stay.
const LEADING_CONTEXT =
  /^(?:Scan failed|Embed failed|Re-embed failed for .*?|Re-embed failed|ZIP import failed|Folder selection failed): /i;

export function stripContext(message: string): string {
  return message.replace(LEADING_CONTEXT, '').trim();
}

export interface ErrorHint {
  title: string;
  hint: string;
  details: string;
}

export function classifyError(message: string): ErrorHint {
  const details = stripContext(message);
  for (const row of HINT_ROWS) {
    if (row.pattern.test(details) || row.pattern.test(message)) {
      return { title: row.title, hint: row.hint, details };
    }
  }
  return {
    title: 'Something went wrong',
    hint: `If this keeps happening, please contact us at ${SUPPORT_EMAIL} with a screenshot of this error.`,
    details,
  };
}
