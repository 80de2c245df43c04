// The chosen devices across runs: the engine renews every id (and group) each
// run, devices come and go, the user chooses; whenever the chosen device is
// there, the run finds it, and when it is not, the run says so and keeps it.
import fc from "fast-check";
import { afterEach, describe, expect, it } from "vitest";
import { clearLogBuffer } from "../../base/logger";
import { propertyOptions } from "../../testing/property-runs";
import {
  captureDevice,
  findChosen,
  readChoice,
  rebindChoice,
  storeChoice,
  type ChoiceKind,
  type ListedDevice,
} from "./device-choice";

afterEach(() => {
  clearLogBuffer();
  localStorage.clear();
});

const dev = (kind: ChoiceKind, deviceId: string, label: string, groupId = ""): ListedDevice => ({
  kind,
  deviceId,
  label,
  groupId,
});

describe("findChosen", () => {
  const list = [
    dev("audioinput", "default", "Default - Headset"),
    dev("audioinput", "a1", "Headset", "g1"),
    dev("audioinput", "a2", "Headset", "g2"),
    dev("audioinput", "a3", "Webcam Mic", "g3"),
  ];
  it.each<[string, { id: string; label: string; group: string }, string | null]>([
    ["the same id", { id: "a3", label: "old name", group: "x" }, "a3"],
    ["a new id, by label", { id: "gone", label: "Webcam Mic", group: "x" }, "a3"],
    ["equal labels, by group", { id: "gone", label: "Headset", group: "g2" }, "a2"],
    ["equal labels, no group known", { id: "gone", label: "Headset", group: "zz" }, "a1"],
    ["the default is no device", { id: "", label: "Headset", group: "g1" }, null],
    ["no label kept: nothing to match", { id: "gone", label: "", group: "g1" }, null],
    ["the engine's default entry is never a choice", { id: "gone", label: "Default - Headset", group: "" }, null],
  ])("%s", (_name, choice, want) => {
    expect(findChosen(choice, list)?.deviceId ?? null).toBe(want);
  });
});

// ---- the model: runs of the client over a changing set of devices

interface Physical {
  kind: ChoiceKind;
  label: string;
}
/** Microphones, speakers and cameras; one of each audio kind shares a label, as a headset's halves may. */
const PHYSICAL: Physical[] = [
  { kind: "audioinput", label: "Built-in Microphone" },
  { kind: "audioinput", label: "Headset" },
  { kind: "audioinput", label: "Webcam Mic" },
  { kind: "audiooutput", label: "Built-in Speakers" },
  { kind: "audiooutput", label: "Headset" },
  { kind: "audiooutput", label: "HDMI" },
  { kind: "videoinput", label: "Integrated Camera" },
  { kind: "videoinput", label: "USB Camera" },
];
const KINDS: ChoiceKind[] = ["audioinput", "audiooutput", "videoinput"];

interface Model {
  run: number;
  plugged: Set<number>;
  /** The physical device chosen per kind; null is the default. */
  chosen: Record<ChoiceKind, number | null>;
}

interface World {
  run: number;
  /** This run's ids, renewed at each start. */
  ids: Map<number, string>;
  listed(model: Model): ListedDevice[];
}

function newWorld(run: number): World {
  const ids = new Map(PHYSICAL.map((_, i) => [i, `r${run}-${i}`]));
  return {
    run,
    ids,
    listed: (model) => [
      dev("audioinput", "default", "Default"),
      dev("audiooutput", "default", "Default"),
      dev("videoinput", "default", "Default"),
      ...[...model.plugged].map((i) => dev(PHYSICAL[i].kind, ids.get(i)!, PHYSICAL[i].label, `grp-${run}-${i}`)),
    ],
  };
}

/** What this run captures from (or plays on), and what it says, for each kind: the invariant. */
function check(model: Model, world: World): void {
  const list = world.listed(model);
  for (const kind of KINDS) {
    const chosen = model.chosen[kind];
    const capture = captureDevice(kind, list);
    const state = rebindChoice(kind, list);
    if (chosen === null) {
      expect(state.kind).toBe("default");
      expect(readChoice(kind).id).toBe("");
      expect(capture).toEqual({ deviceId: null, absent: false });
    } else if (model.plugged.has(chosen)) {
      expect(state.kind).toBe("present");
      expect(readChoice(kind).id).toBe(world.ids.get(chosen));
      expect(capture).toEqual({ deviceId: world.ids.get(chosen), absent: false });
    } else {
      expect(state.kind).toBe("absent");
      expect(readChoice(kind).label).toBe(PHYSICAL[chosen].label);
      // Gone: the capture takes the default, and the choice waits for the device.
      expect(capture).toEqual({ deviceId: null, absent: true });
    }
  }
}

class NewRun implements fc.Command<Model, { world: World }> {
  check = () => true;
  run(m: Model, r: { world: World }): void {
    m.run++;
    r.world = newWorld(m.run);
    check(m, r.world);
  }
  toString = () => "restart";
}

class Plug implements fc.Command<Model, { world: World }> {
  constructor(readonly device: number) {}
  check = (m: Readonly<Model>) => !m.plugged.has(this.device);
  run(m: Model, r: { world: World }): void {
    m.plugged.add(this.device);
    check(m, r.world);
  }
  toString = () => `plug ${this.device}`;
}

class Unplug implements fc.Command<Model, { world: World }> {
  constructor(readonly device: number) {}
  check = (m: Readonly<Model>) => m.plugged.has(this.device);
  run(m: Model, r: { world: World }): void {
    m.plugged.delete(this.device);
    check(m, r.world);
  }
  toString = () => `unplug ${this.device}`;
}

class Choose implements fc.Command<Model, { world: World }> {
  constructor(
    readonly kind: ChoiceKind,
    readonly device: number | null,
  ) {}
  check = (m: Readonly<Model>) =>
    this.device === null || (PHYSICAL[this.device].kind === this.kind && m.plugged.has(this.device));
  run(m: Model, r: { world: World }): void {
    // The pane stores the listed device it was given.
    const listed =
      this.device === null ? null : r.world.listed(m).find((d) => d.deviceId === r.world.ids.get(this.device!))!;
    storeChoice(this.kind, listed);
    m.chosen[this.kind] = this.device;
    check(m, r.world);
  }
  toString = () => `choose ${this.kind} ${this.device ?? "default"}`;
}

describe("the chosen devices across runs", () => {
  it("a run uses the chosen device whenever it is there, and says when it is not", () => {
    const device = fc.integer({ min: 0, max: PHYSICAL.length - 1 });
    const steps = [
      fc.constant(new NewRun()),
      device.map((d) => new Plug(d)),
      device.map((d) => new Unplug(d)),
      fc.tuple(fc.constantFrom(...KINDS), fc.option(device)).map(([k, d]) => new Choose(k, d)),
    ];
    fc.assert(
      fc.property(fc.commands(steps, { maxCommands: 30 }), (commands) => {
        localStorage.clear();
        const model: Model = {
          run: 0,
          plugged: new Set(PHYSICAL.map((_, i) => i)),
          chosen: { audioinput: null, audiooutput: null, videoinput: null },
        };
        fc.modelRun(() => ({ model, real: { world: newWorld(0) } }), commands);
      }),
      propertyOptions(58_115, 60),
    );
  });
});
