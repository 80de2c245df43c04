// The shapes of what the native services answer, shared by the command table
// and the wrappers of those services.

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
  /** In bytes, for a file. */
  size?: number;
}

export interface Position {
  x: number;
  y: number;
}
export interface Size {
  width: number;
  height: number;
}
export interface Monitor {
  name: string | null;
  position: Position; // physical
  size: Size; // physical
  scaleFactor: number;
}
export type Unit = "Physical" | "Logical";
