// Equal 16:9 tiles that fill the grid box: the column count whose tiles are largest.
export const GRID_GAP = 4;
export const GRID_PADDING = 8;
const ASPECT = 16 / 9;

export interface GridLayout {
  cols: number;
  rows: number;
  tileW: number;
  tileH: number;
}

export function computeGridLayout(count: number, width: number, height: number): GridLayout {
  if (count <= 0) return { cols: 1, rows: 1, tileW: 0, tileH: 0 };
  let best: GridLayout = { cols: 1, rows: count, tileW: 0, tileH: 0 };
  for (let cols = 1; cols <= count; cols++) {
    const rows = Math.ceil(count / cols);
    const usableW = width - 2 * GRID_PADDING - GRID_GAP * (cols - 1);
    const usableH = height - 2 * GRID_PADDING - GRID_GAP * (rows - 1);
    if (usableW <= 0 || usableH <= 0) continue;
    let w = usableW / cols;
    let h = w / ASPECT;
    if (rows * h > usableH) {
      h = usableH / rows;
      w = h * ASPECT;
    }
    const tileW = Math.floor(w);
    const tileH = Math.floor(tileW / ASPECT);
    // Strictly larger only: on a tie the fewer columns win.
    if (tileW * tileH > best.tileW * best.tileH) best = { cols, rows, tileW, tileH };
  }
  return best;
}
