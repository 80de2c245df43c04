import { describe, expect, it } from "vitest";
import { EMPTY_HISTORY, type ChannelHistory } from "./history-runs";
import {
  confirmCopy,
  failCopy,
  lateCopyOf,
  readUpTo,
  SendLifecycle,
  splitOwnCopies,
  type MessageStatus,
  type OwnCopy,
} from "./send-lifecycle";

const ME = 1;
const message = (id: number, over: Partial<OwnCopy> = {}): OwnCopy => ({
  id,
  user: { id: 2 },
  content: `m${id}`,
  timestamp: `t${id}`,
  status: null,
  correlationId: null,
  ...over,
});
const copy = (id: number, correlationId: string, status: MessageStatus = "sending", content = "hello"): OwnCopy =>
  message(id, { user: { id: ME }, content, timestamp: "local", status, correlationId });
/** A window whose one run, 1 to `last`, takes what comes live. */
const liveTo = (last: number): ChannelHistory => ({
  ...EMPTY_HISTORY,
  runs: [{ first: 1, last, start: true, live: true }],
  heard: 7,
});
const shape = (list: readonly OwnCopy[]) => list.map((m) => [m.id, m.status, m.correlationId]);

describe("an own message's confirmation", () => {
  it.each([
    {
      what: "pending, its broadcast not yet heard: it takes its id at the end",
      server: [message(1), message(2)],
      own: [copy(-1, "c1")],
      confirm: { correlationId: "c1", messageId: 3, timestamp: "t3" },
      list: [
        [1, null, null],
        [2, null, null],
        [3, "sent", "c1"],
      ],
      own_: [],
    },
    {
      what: "another's message came while it was pending: it stands where the service ordered it",
      server: [message(1), message(2), message(5)],
      own: [copy(-1, "c1")],
      confirm: { correlationId: "c1", messageId: 4, timestamp: "t4" },
      list: [
        [1, null, null],
        [2, null, null],
        [4, "sent", "c1"],
        [5, null, null],
      ],
      own_: [],
    },
    {
      what: "its broadcast came first: the server's entry takes the copy's place",
      server: [message(1), message(3, { user: { id: ME }, content: "hello" })],
      own: [copy(-1, "c1")],
      confirm: { correlationId: "c1", messageId: 3, timestamp: "t3" },
      list: [
        [1, null, null],
        [3, "sent", "c1"],
      ],
      own_: [],
    },
    {
      what: "failed by its timer before the acknowledgement came: healed",
      server: [message(1)],
      own: [copy(-1, "c1", "failed")],
      confirm: { correlationId: "c1", messageId: 2, timestamp: "t2" },
      list: [
        [1, null, null],
        [2, "sent", "c1"],
      ],
      own_: [],
    },
    {
      what: "the second of two copies: the first stays pending after the server's messages",
      server: [message(1)],
      own: [copy(-1, "c1"), copy(-2, "c2")],
      confirm: { correlationId: "c2", messageId: 2, timestamp: "t2" },
      list: [
        [1, null, null],
        [2, "sent", "c2"],
      ],
      own_: [[-1, "sending", "c1"]],
    },
  ])("$what", ({ server, own, confirm, list, own_ }) => {
    const h = liveTo(server[server.length - 1].id);
    const out = confirmCopy(server, own, h, confirm)!;
    expect(shape(out.list)).toEqual(list);
    expect(shape(out.own)).toEqual(own_);
    // The broadcast still comes: it is not counted as heard yet.
    expect(out.history.heard).toBe(h.heard);
    expect(out.list.find((m) => m.id === confirm.messageId)?.timestamp).toBe(confirm.timestamp);
  });

  it.each([
    ["sent over the link that is up, it begins the run live messages join", true, true],
    ["sent before the link was lost, it stands alone: what came after it then was not heard", false, false],
  ])("with no live run, %s", (_what, sameLink, live) => {
    const h: ChannelHistory = { ...EMPTY_HISTORY, runs: [{ first: 1, last: 2, start: true, live: false }] };
    const confirm = { correlationId: "c1", messageId: 4, timestamp: "t4" };
    const out = confirmCopy([message(1), message(2)], [copy(-1, "c1")], h, confirm, sameLink)!;
    expect(shape(out.list).map(([id]) => id)).toEqual([1, 2, 4]);
    expect(out.history.runs.map((r) => [r.first, r.last, r.live])).toEqual([
      [1, 2, false],
      [4, 4, live],
    ]);
  });

  it("knows no copy of another correlation id", () => {
    expect(
      confirmCopy([message(1)], [copy(-1, "c1")], liveTo(1), { correlationId: "c9", messageId: 2, timestamp: "" }),
    ).toBeNull();
  });
});

describe("an own message's other states", () => {
  it.each([
    [
      "fails the pending copy",
      failCopy([message(1), copy(-1, "c1")], "c1"),
      [
        [1, null, null],
        [-1, "failed", "c1"],
      ],
    ],
    ["fails nothing it does not hold", failCopy([message(1)], "c1"), null],
    [
      "reads the user's sent messages up to the receipt, no later one and no other's",
      readUpTo([message(1), copy(2, "a", "sent"), copy(3, "b", "sent"), copy(-1, "c")], 2, ME),
      [
        [1, null, null],
        [2, "read", "a"],
        [3, "sent", "b"],
        [-1, "sending", "c"],
      ],
    ],
    [
      "reads nothing when no sent message of the user is covered",
      readUpTo([message(1), copy(3, "b", "sent")], 2, ME),
      null,
    ],
  ])("%s", (_what, list, expected) => {
    expect(list && shape(list)).toEqual(expected);
  });

  it.each([
    ["a failed copy of the same text", [copy(-1, "c1", "failed")], 0],
    ["a copy still sending", [copy(-1, "c1")], -1],
    ["a failed copy of another text", [copy(-1, "c1", "failed", "other")], -1],
  ])("takes a broadcast of the user's as the late copy it is: %s", (_what, own, index) => {
    expect(lateCopyOf(own, message(5, { user: { id: ME }, content: "hello" }))).toBe(index);
  });

  it.each([
    ["copies after the server's messages", [message(1), message(2), copy(-1, "a"), copy(-2, "b")], [1, 2], [-1, -2]],
    ["a copy an older list holds among them", [message(1), copy(-1, "a"), message(2)], [1, 2], [-1]],
    ["no copy", [message(1)], [1], []],
  ])("parts a window into the server's messages and the own copies: %s", (_what, list, server, own) => {
    const parts = splitOwnCopies(list);
    expect([parts.server.map((m) => m.id), parts.own.map((m) => m.id)]).toEqual([server, own]);
  });
});

describe("copy ids and acknowledgement timers", () => {
  /** Time moved by hand. */
  function clock() {
    let now = 0;
    let next = 0;
    const due = new Map<number, { at: number; fn: () => void }>();
    return {
      time: {
        set: (fn: () => void, ms: number) => {
          due.set(++next, { at: now + ms, fn });
          return next as unknown as ReturnType<typeof setTimeout>;
        },
        clear: (t: ReturnType<typeof setTimeout>) => void due.delete(t as unknown as number),
      },
      advance(ms: number) {
        now += ms;
        for (const [id, t] of [...due].sort((a, b) => a[1].at - b[1].at))
          if (t.at <= now) {
            due.delete(id);
            t.fn();
          }
      },
      pending: () => due.size,
    };
  }

  it("gives each copy a negative id of its own, anew from the reset", () => {
    const sends = new SendLifecycle(clock().time);
    expect([sends.copyId(), sends.copyId(), sends.copyId()]).toEqual([-1, -2, -3]);
    sends.reset();
    expect(sends.copyId()).toBe(-1);
  });

  // Each timer waits 30; `fired` gives each key heard with the moment it fired.
  it.each([
    {
      what: "fires once its time is up",
      steps: [
        ["start", "a"],
        ["wait", 29],
        ["wait", 1],
      ],
      fired: ["a@30"],
    },
    {
      what: "stays silent once cancelled",
      steps: [
        ["start", "a"],
        ["cancel", "a"],
        ["wait", 30],
      ],
      fired: [],
    },
    {
      what: "started again for the same key, counts from then and fires once",
      steps: [
        ["start", "a"],
        ["wait", 20],
        ["start", "a"],
        ["wait", 20],
        ["wait", 10],
      ],
      fired: ["a@50"],
    },
    {
      what: "keeps the keys apart",
      steps: [
        ["start", "a"],
        ["start", "b"],
        ["cancel", "a"],
        ["wait", 30],
      ],
      fired: ["b@30"],
    },
    {
      what: "ends with the reset",
      steps: [
        ["start", "a"],
        ["reset", ""],
        ["wait", 30],
      ],
      fired: [],
    },
  ] as { what: string; steps: [string, string | number][]; fired: string[] }[])(
    "an acknowledgement timer $what",
    ({ steps, fired }) => {
      const c = clock();
      const sends = new SendLifecycle(c.time);
      const heard: string[] = [];
      let now = 0;
      for (const [step, arg] of steps) {
        if (step === "start") sends.startAckTimer(String(arg), 30, () => heard.push(`${arg}@${now}`));
        else if (step === "cancel") sends.cancelAckTimer(String(arg));
        else if (step === "reset") sends.reset();
        else {
          now += Number(arg);
          c.advance(Number(arg));
        }
      }
      expect(heard).toEqual(fired);
      expect(c.pending()).toBe(0);
    },
  );
});
