// Fenwick tree over item heights: offsets and the item at a pixel offset in
// logarithmic time, so a window over thousands of items stays cheap to move.
export class PrefixSumTree {
  readonly size: number;
  readonly tree: Float64Array;
  readonly values: Float64Array;

  constructor(size: number) {
    this.size = size;
    this.tree = new Float64Array(size + 1);
    this.values = new Float64Array(size);
  }

  set(index: number, height: number): void {
    const delta = height - this.values[index];
    if (delta === 0) return;
    this.values[index] = height;
    for (let i = index + 1; i <= this.size; i += i & -i) this.tree[i] += delta;
  }

  get(index: number): number {
    return this.values[index];
  }

  /** Sum of the heights of items 0..index inclusive. */
  prefixSum(index: number): number {
    let sum = 0;
    for (let i = Math.min(index, this.size - 1) + 1; i > 0; i -= i & -i) sum += this.tree[i];
    return sum;
  }

  total(): number {
    return this.prefixSum(this.size - 1);
  }

  /** The item containing offset y; an item ending exactly at y yields the next one. */
  findIndex(y: number): number {
    if (this.size === 0) return 0;
    let pos = 0;
    let sum = 0;
    let step = 1;
    while (step * 2 <= this.size) step *= 2;
    for (; step > 0; step >>= 1) {
      const next = pos + step;
      if (next <= this.size && sum + this.tree[next] <= y) {
        pos = next;
        sum += this.tree[next];
      }
    }
    return Math.min(pos, this.size - 1);
  }
}
