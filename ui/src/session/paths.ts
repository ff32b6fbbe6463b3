// Path texts as the file selector shows them, and the folders derived from chosen paths.

/** Up to `limit` characters whole, else "…/" and the last three "/"-separated parts. */
export function shortenPath(path: string, limit = 45): string {
  if ([...path].length <= limit) return path;
  return '…/' + path.split('/').slice(-3).join('/');
}

/** The path without its last "/" or "\" part, the remaining parts joined with "/". */
export function parentPath(path: string): string {
  return path.split(/[/\\]/).slice(0, -1).join('/');
}

/** The "photos" folder beside a session CSV (it may not exist). */
export function photosDirBeside(csvPath: string): string {
  const cut = Math.max(csvPath.lastIndexOf('/'), csvPath.lastIndexOf('\\'));
  return (cut >= 0 ? csvPath.slice(0, cut) : '') + '/photos';
}

export function hasSuffix(path: string, suffix: string): boolean {
  return path.toLowerCase().endsWith(suffix);
}
