// Where the embedded copies go: shared by the session loaders and the embed settings.

export const OUTPUT_SUFFIX = '_velquora';

/** Every folder choice writes into the sibling folder with this suffix. */
export function outputFolderFor(wavFolder: string): string {
  return wavFolder + OUTPUT_SUFFIX;
}
