// The busy frames' usual form is read by hand: whatever the payload, the frame
// must decode exactly as its schema alone decodes it.
import fc from "fast-check";
import * as v from "valibot";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { propertyOptions } from "../../testing/property-runs";
import { decodeFrame, serverFrameSchemas } from "./frames";

type Busy = "presence" | "chat_message";

/** What the schema alone makes of the payload: its output, or null when it does not decode. */
function bySchema(type: Busy, payload: unknown): unknown {
  const result = v.safeParse(serverFrameSchemas[type], payload);
  return result.success ? result.output : null;
}

const ABSENT = Symbol("absent");
const odd = fc.oneof(
  fc.constant(null),
  fc.boolean(),
  fc.double(),
  fc.string({ maxLength: 3 }),
  fc.array(fc.integer(), { maxLength: 2 }),
  fc.dictionary(fc.constantFrom("id", "x"), fc.integer(), { maxKeys: 2 }),
);
/** Mostly the usual value, sometimes another JSON value, now and then left out. */
const field = <T>(usual: fc.Arbitrary<T>) =>
  fc.oneof(
    { weight: 20, arbitrary: usual },
    { weight: 2, arbitrary: odd },
    { weight: 1, arbitrary: fc.constant(ABSENT) },
  );
const id = fc.oneof(fc.integer(), fc.constantFrom(0, -1, 1.5, 2 ** 53));
const text = fc.string({ maxLength: 4 });
const withExtra = <T extends Record<string, unknown>>(fields: fc.Arbitrary<T>) =>
  fc.tuple(fields, fc.option(fc.record({ extra: odd }), { nil: undefined })).map(([f, extra]) => {
    const out: Record<string, unknown> = { ...extra };
    for (const [k, value] of Object.entries(f)) if (value !== ABSENT) out[k] = value;
    return out;
  });

const author = withExtra(
  fc.record({ id: field(id), username: field(text), avatar: field(fc.option(text, { nil: undefined })) }),
);
const attachment = fc.record({ id, url: text, filename: text });
const payloads: Record<Busy, fc.Arbitrary<unknown>> = {
  presence: fc.oneof({ weight: 9, arbitrary: withExtra(fc.record({ user_id: field(id), status: field(text) })) }, odd),
  chat_message: fc.oneof(
    {
      weight: 9,
      arbitrary: withExtra(
        fc.record({
          id: field(id),
          channel_id: field(id),
          user: field(author),
          content: field(text),
          reply_to: field(fc.option(id, { nil: undefined })),
          attachments: field(
            fc.oneof({ weight: 4, arbitrary: fc.constant([]) }, fc.array(attachment, { maxLength: 2 })),
          ),
          timestamp: field(text),
        }),
      ),
    },
    odd,
  ),
};

describe("decodeFrame of the busy frames", () => {
  // The schema reports each payload it drops; hundreds of such lines say nothing here.
  beforeEach(() => void vi.spyOn(console, "warn").mockImplementation(() => undefined));
  afterEach(() => vi.restoreAllMocks());

  it.each(["presence", "chat_message"] as const)("decodes a %s payload exactly as its schema does", (type) => {
    fc.assert(
      fc.property(payloads[type], (payload) => {
        const decoded = decodeFrame({ type, payload, seq: 3 });
        expect(decoded?.payload ?? null).toStrictEqual(bySchema(type, payload));
        if (decoded) expect(decoded.seq).toBe(3);
      }),
      propertyOptions(6301, 300),
    );
  });

  const usual = {
    presence: { user_id: 2, status: "idle" },
    chat_message: {
      id: 9,
      channel_id: 1,
      user: { id: 2, username: "alice", avatar: null },
      content: "hi",
      reply_to: null,
      attachments: [],
      timestamp: "2026-03-02T10:00:00Z",
    },
  };
  it.each([
    ["presence", usual.presence, false],
    ["presence", { ...usual.presence, user_id: "2" }, true],
    ["chat_message", usual.chat_message, false],
    ["chat_message", { ...usual.chat_message, attachments: [{ id: 1, url: "/u/1", filename: "a" }] }, true],
  ] as const)("a %s frame goes through its schema only outside its usual form (%j)", (type, payload, walked) => {
    const run = vi.spyOn(serverFrameSchemas[type], "~run");
    decodeFrame({ type, payload });
    expect(run.mock.calls.length > 0).toBe(walked);
  });
});
