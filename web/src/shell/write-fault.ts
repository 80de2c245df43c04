// What a native failure to write a file means to the user: the disk is full, or
// the folder cannot be written to. The native text names the path and the
// system's words; the user is told the cause only.
export type WriteFault = "disk-full" | "read-only";

export function writeFaultOf(text: string): WriteFault | null {
  if (/No space left on device|Disk quota exceeded|File too large/i.test(text)) return "disk-full";
  if (/Read-only file system|Permission denied|Operation not permitted/i.test(text)) return "read-only";
  return null;
}
