// A hand-assembled stand-in of the RNNoise module for tests: the five functions
// under their plain names, memory imported from env, and a "denoiser" that
// outputs half of its input. `exports` picks which functions it exports.
const ALL = ["rnnoise_create", "rnnoise_destroy", "rnnoise_process_frame", "malloc", "free"];

const uleb = (n: number): number[] => {
  const out: number[] = [];
  do {
    let byte = n & 0x7f;
    n >>>= 7;
    if (n !== 0) byte |= 0x80;
    out.push(byte);
  } while (n !== 0);
  return out;
};
const sleb = (n: number): number[] => {
  const out: number[] = [];
  for (;;) {
    const byte = n & 0x7f;
    n >>= 7;
    if ((n === 0 && !(byte & 0x40)) || (n === -1 && byte & 0x40)) {
      out.push(byte);
      return out;
    }
    out.push(byte | 0x80);
  }
};
const name = (s: string): number[] => [...uleb(s.length), ...Array.from(s, (c) => c.charCodeAt(0))];
const vec = (items: number[][]): number[] => [...uleb(items.length), ...items.flat()];
const section = (id: number, body: number[]): number[] => [id, ...uleb(body.length), ...body];
const f32 = (v: number): number[] => Array.from(new Uint8Array(new Float32Array([v]).buffer));

const I32 = 0x7f;
const F32 = 0x7d;
const op = {
  end: 0x0b,
  loop: 0x03,
  brIf: 0x0d,
  localGet: 0x20,
  localTee: 0x22,
  globalGet: 0x23,
  globalSet: 0x24,
  f32Load: 0x2a,
  f32Store: 0x38,
  i32Const: 0x41,
  f32Const: 0x43,
  i32LtU: 0x49,
  i32Add: 0x6a,
  f32Mul: 0x94,
};

export function tinyRnnoiseWasm(exports: readonly string[] = ALL): Uint8Array {
  const types = vec([
    [0x60, ...vec([]), ...vec([[I32]])], // () -> i32
    [0x60, ...vec([[I32]]), ...vec([])], // (i32) -> ()
    [0x60, ...vec([[I32], [I32], [I32]]), ...vec([[F32]])], // (state, out, in) -> f32
    [0x60, ...vec([[I32]]), ...vec([[I32]])], // (i32) -> i32
  ]);
  const imports = vec([[...name("env"), ...name("memory"), 0x02, 0x00, ...uleb(1)]]);
  const functions = vec([[0], [1], [2], [3], [1]]);
  const globals = vec([[I32, 0x01, op.i32Const, ...sleb(1024), op.end]]);
  const exported = vec(exports.map((n) => [...name(n), 0x00, ALL.indexOf(n)]));
  const body = (locals: number[][], code: number[]) => {
    const b = [...vec(locals), ...code, op.end];
    return [...uleb(b.length), ...b];
  };
  const process = [
    op.loop,
    0x40,
    op.localGet,
    1,
    op.localGet,
    3,
    op.i32Add,
    op.localGet,
    2,
    op.localGet,
    3,
    op.i32Add,
    op.f32Load,
    2,
    0,
    op.f32Const,
    ...f32(0.5),
    op.f32Mul,
    op.f32Store,
    2,
    0,
    op.localGet,
    3,
    op.i32Const,
    ...sleb(4),
    op.i32Add,
    op.localTee,
    3,
    op.i32Const,
    ...sleb(480 * 4),
    op.i32LtU,
    op.brIf,
    0,
    op.end,
    op.f32Const,
    ...f32(0),
  ];
  const malloc = [op.globalGet, 0, op.globalGet, 0, op.localGet, 0, op.i32Add, op.globalSet, 0];
  const code = [
    ...uleb(5),
    ...body([], [op.i32Const, ...sleb(16)]),
    ...body([], []),
    ...body([[1, I32]], process),
    ...body([], malloc),
    ...body([], []),
  ];
  return new Uint8Array([
    0x00,
    0x61,
    0x73,
    0x6d,
    0x01,
    0x00,
    0x00,
    0x00,
    ...section(1, types),
    ...section(2, imports),
    ...section(3, functions),
    ...section(6, globals),
    ...section(7, exported),
    ...section(10, code),
  ]);
}
