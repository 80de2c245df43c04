// A heap snapshot of a page through the debugging protocol, after a forced
// collection, read for what outlives its views: detached elements (the engine's
// `detachedness` mark) by tag, `Error` objects by name, and for any set of them
// the shortest chain of references from a root that keeps each one alive.
import type { CDPSession } from "puppeteer-core";

interface RawSnapshot {
  snapshot: {
    meta: {
      node_fields: string[];
      node_types: [string[], ...unknown[]];
      edge_fields: string[];
      edge_types: [string[], ...unknown[]];
    };
  };
  nodes: number[];
  edges: number[];
  strings: string[];
}

export interface Snapshot {
  /** Detached elements by tag name ("div", "button", "svg" …). */
  detached: Map<string, number>;
  detachedTotal: number;
  /** Error objects by constructor name (Error, TypeError, DOMException …). */
  errors: Map<string, number>;
  errorsTotal: number;
  /** Snapshot ids of the detached elements and of the errors: the same object keeps its id in later snapshots. */
  detachedIds: Set<number>;
  errorIds: Set<number>;
  /** The shortest retaining chain of a node, root first, as "holder.edge" steps. */
  pathOf(id: number): string[];
  /** The chain of `id` hop by hop, each holder with what else it holds (for reading an engine's own structures). */
  chainDetail(id: number): string[];
  /** The ids in `ids` (a set from this snapshot) grouped by their retaining chain, largest group first. */
  groupByPath(ids: Iterable<number>, steps?: number): { path: string; count: number; example: string; top: number }[];
}

export async function takeSnapshot(cdp: CDPSession): Promise<Snapshot> {
  // Twice: a collection can free what only the previous one made unreachable (weak maps, finalisers).
  await cdp.send("HeapProfiler.enable");
  await cdp.send("HeapProfiler.collectGarbage");
  await cdp.send("HeapProfiler.collectGarbage");
  const chunks: string[] = [];
  const onChunk = (e: { chunk: string }) => chunks.push(e.chunk);
  cdp.on("HeapProfiler.addHeapSnapshotChunk", onChunk);
  try {
    await cdp.send("HeapProfiler.takeHeapSnapshot", { reportProgress: false });
  } finally {
    cdp.off("HeapProfiler.addHeapSnapshotChunk", onChunk);
  }
  return readSnapshot(JSON.parse(chunks.join("")) as RawSnapshot);
}

const ERROR_NAME = /^(?:[A-Z]\w*Error|DOMException)$/;

/** "HTMLButtonElement" → "button"; "SVGPathElement" → "path"; anything else as it stands. */
function tagOf(name: string): string {
  const bare = name.replace(/^Detached /, "");
  const m = /^(?:HTML|SVG)(\w*)Element$/.exec(bare);
  if (!m) return bare;
  const known: Record<string, string> = {
    Anchor: "a",
    Paragraph: "p",
    Image: "img",
    UList: "ul",
    OList: "ol",
    LI: "li",
    TableCell: "td",
    TableRow: "tr",
    Heading: "h",
    "": bare.startsWith("SVG") ? "svg" : "element",
    SVG: "svg",
  };
  return known[m[1]] ?? m[1].toLowerCase();
}

export function readSnapshot(raw: RawSnapshot): Snapshot {
  const { meta } = raw.snapshot;
  const nf = meta.node_fields.length;
  const ef = meta.edge_fields.length;
  const nType = meta.node_fields.indexOf("type");
  const nName = meta.node_fields.indexOf("name");
  const nId = meta.node_fields.indexOf("id");
  const nEdges = meta.node_fields.indexOf("edge_count");
  const nDetached = meta.node_fields.indexOf("detachedness");
  const eType = meta.edge_fields.indexOf("type");
  const eName = meta.edge_fields.indexOf("name_or_index");
  const eTo = meta.edge_fields.indexOf("to_node");
  const nodeTypes = meta.node_types[0];
  const edgeTypes = meta.edge_types[0];
  const { nodes, edges, strings } = raw;
  const count = nodes.length / nf;
  const typeOf = (i: number) => nodeTypes[nodes[i * nf + nType]];
  const nameOf = (i: number) => strings[nodes[i * nf + nName]];

  // Where each node's edges start, and the parent of each node on a shortest path
  // from the root, through strong references only (weak ones keep nothing alive).
  const firstEdge = new Uint32Array(count + 1);
  for (let i = 0, e = 0; i < count; i++) {
    firstEdge[i] = e;
    e += nodes[i * nf + nEdges] * ef;
  }
  firstEdge[count] = edges.length;
  const parent = new Int32Array(count).fill(-1);
  const parentEdge = new Int32Array(count).fill(-1);
  const seen = new Uint8Array(count);
  const queue = new Uint32Array(count);
  let head = 0;
  let tail = 0;
  queue[tail++] = 0;
  seen[0] = 1;
  const weak = edgeTypes.indexOf("weak");
  while (head < tail) {
    const from = queue[head++];
    for (let e = firstEdge[from]; e < firstEdge[from + 1]; e += ef) {
      if (edges[e + eType] === weak) continue;
      const to = edges[e + eTo] / nf;
      if (seen[to]) continue;
      seen[to] = 1;
      parent[to] = from;
      parentEdge[to] = e;
      queue[tail++] = to;
    }
  }

  // A class's prototype bears its name too: it holds the constructor, an error does not.
  const isPrototype = (i: number): boolean => {
    for (let e = firstEdge[i]; e < firstEdge[i + 1]; e += ef)
      if (edgeTypes[edges[e + eType]] === "property" && strings[edges[e + eName]] === "constructor") return true;
    return false;
  };
  const detached = new Map<string, number>();
  const errors = new Map<string, number>();
  const detachedIds = new Set<number>();
  const errorIds = new Set<number>();
  const indexOfId = new Map<number, number>();
  for (let i = 0; i < count; i++) {
    const type = typeOf(i);
    const name = nameOf(i);
    const id = nodes[i * nf + nId];
    const isElement = /^(?:Detached )?(?:HTML|SVG)\w*Element$/.test(name);
    const isDetached = nDetached >= 0 ? nodes[i * nf + nDetached] === 2 : name.startsWith("Detached ");
    if (type === "native" && isElement && isDetached && seen[i]) {
      const tag = tagOf(name);
      detached.set(tag, (detached.get(tag) ?? 0) + 1);
      detachedIds.add(id);
      indexOfId.set(id, i);
    } else if (type === "object" && ERROR_NAME.test(name) && seen[i] && !isPrototype(i)) {
      errors.set(name, (errors.get(name) ?? 0) + 1);
      errorIds.add(id);
      indexOfId.set(id, i);
    }
  }

  const edgeName = (e: number) => {
    const type = edgeTypes[edges[e + eType]];
    const n = edges[e + eName];
    return type === "element" || type === "hidden" ? `[${n}]` : String(strings[n]);
  };
  const short = (s: string) => (s.length > 48 ? `${s.slice(0, 45)}...` : s).replace(/\s+/g, " ");
  const detachedIndex = new Set([...detachedIds].map((id) => indexOfId.get(id)!));
  /** Node indices from the root down to `i`. */
  const chainOf = (i: number): number[] => {
    const chain = [i];
    while (i > 0 && parent[i] >= 0) chain.push((i = parent[i]));
    return chain.reverse();
  };
  const stepsOf = (chain: number[]) =>
    chain.slice(1).map((to, k) => `${short(nameOf(chain[k]) || typeOf(chain[k]))}.${short(edgeName(parentEdge[to]))}`);
  const pathOf = (id: number): string[] => {
    const i = indexOfId.get(id);
    return i === undefined ? [] : stepsOf(chainOf(i));
  };
  const groupByPath = (ids: Iterable<number>, steps = 12) => {
    const groups = new Map<string, { count: number; example: string; top: number }>();
    for (const id of ids) {
      const i = indexOfId.get(id);
      if (i === undefined) continue;
      // A detached subtree is held through its topmost detached element: the chain to it
      // tells what holds them all. The steps nearest it say the most; the root's end is shared.
      const chain = chainOf(i);
      const top = chain.findIndex((n) => detachedIndex.has(n));
      const held = top >= 0 ? chain.slice(0, top + 1) : chain;
      // Element indices differ from one held object to the next: the holder is the same.
      const key = `${stepsOf(held).slice(-steps).join(" > ")} > ${nameOf(held[held.length - 1])}`.replace(
        /\.(?:\[\d+\]|\d+)(?= >)/g,
        ".[]",
      );
      const g = groups.get(key);
      if (g) g.count++;
      else groups.set(key, { count: 1, example: tagOf(nameOf(i)), top: nodes[held[held.length - 1] * nf + nId] });
    }
    return [...groups].map(([path, g]) => ({ path, ...g })).sort((a, b) => b.count - a.count);
  };
  const chainDetail = (id: number): string[] => {
    const i = indexOfId.get(id);
    if (i === undefined) return [];
    return chainOf(i).map((n) => {
      const out: string[] = [];
      for (let e = firstEdge[n]; e < firstEdge[n + 1] && out.length < 12; e += ef)
        out.push(`${short(edgeName(e))}:${short(nameOf(edges[e + eTo] / nf))}`);
      const more = (firstEdge[n + 1] - firstEdge[n]) / ef;
      return `${short(nameOf(n))} (${typeOf(n)}) @${nodes[n * nf + nId]} [${more}] ${out.join(", ")}`;
    });
  };
  const sum = (m: Map<string, number>) => [...m.values()].reduce((a, b) => a + b, 0);
  return {
    detached,
    detachedTotal: sum(detached),
    errors,
    errorsTotal: sum(errors),
    detachedIds,
    errorIds,
    pathOf,
    chainDetail,
    groupByPath,
  };
}

/**
 * The start of the markup of a snapshot's object that is still alive, to tell which view it was.
 * The handle is let go at once: a handle kept would hold the object in every later snapshot.
 */
export async function markupOf(cdp: CDPSession, id: number, length = 240): Promise<string> {
  const objectGroup = "heap-snapshot-markup";
  try {
    const { result } = await cdp.send("HeapProfiler.getObjectByHeapObjectId", { objectId: String(id), objectGroup });
    const { result: text } = await cdp.send("Runtime.callFunctionOn", {
      objectId: result.objectId!,
      functionDeclaration: `function () { return this instanceof Element ? this.outerHTML.slice(0, ${length}) : String(this.stack ?? this.message ?? this).slice(0, ${length}); }`,
      returnByValue: true,
    });
    return String(text.value);
  } catch (e) {
    return `(gone: ${String(e)})`;
  } finally {
    await cdp.send("Runtime.releaseObjectGroup", { objectGroup });
  }
}
