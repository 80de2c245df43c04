// Decoding what the service sends: one schema per record, applied before anything
// reaches a store. A record that does not decode is dropped with one log line naming
// its type and id; in a list, the other records stand.
import * as v from "valibot";
import { createLogger } from "../../base/logger";

const log = createLogger("wire");

/** The record's own id, for the log: the first of its id fields that is a number or a text. */
function idOf(value: unknown): string | number | undefined {
  if (value === null || typeof value !== "object") return undefined;
  const record = value as Record<string, unknown>;
  for (const key of ["id", "message_id", "channel_id", "user_id", "code"]) {
    const id = record[key];
    if (typeof id === "number" || typeof id === "string") return id;
  }
  return undefined;
}

/** Where a record failed: the paths of the fields, never their values (they may be secrets). */
export function failedFields(issues: readonly v.BaseIssue<unknown>[]): string[] {
  return issues.map((issue) => v.getDotPath(issue) ?? "(record)");
}

export function reportDropped(type: string, id: unknown, issues: readonly v.BaseIssue<unknown>[]): void {
  const shownId = typeof id === "number" || typeof id === "string" ? id : undefined;
  log.warn("Record dropped: it does not decode", { type, id: shownId, fields: failedFields(issues) });
}

/** The decoded record, or null (reported) when it does not decode. */
export function decodeRecord<S extends v.GenericSchema>(
  schema: S,
  value: unknown,
  type: string,
  id: unknown = idOf(value),
): v.InferOutput<S> | null {
  const result = v.safeParse(schema, value);
  if (result.success) return result.output;
  reportDropped(type, id, result.issues);
  return null;
}

/** The records that decode, in their order; the others are reported and left out. */
export function decodeEach<S extends v.GenericSchema>(
  item: S,
  values: readonly unknown[],
  type: string,
): v.InferOutput<S>[] {
  const kept: v.InferOutput<S>[] = [];
  for (const value of values) {
    const record = decodeRecord(item, value, type);
    if (record !== null) kept.push(record);
  }
  return kept;
}

/** A list whose records are decoded one by one: a record that does not decode is left out. */
export function listOf<S extends v.GenericSchema>(item: S, type: string) {
  return v.pipe(
    v.array(v.unknown()),
    v.transform((items) => decodeEach(item, items, type)),
  );
}

/** An answer read for nothing: whatever comes, the caller gets no value. */
export const noContent = v.pipe(
  v.unknown(),
  v.transform((): void => undefined),
);

/** An id as the service writes it; ids are integers. */
export const id = v.pipe(v.number(), v.integer());

/** A text the client may leave out, or that the service may send as null. */
export const nullableText = v.nullish(v.string(), null);
