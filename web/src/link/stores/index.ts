// The client-side stores of service data, one file each. They change only through
// their operations, which replace every changed collection with a new one so that
// selectors comparing by identity see the change; the large maps share their
// unchanged entries with the version before (entry-map.ts).
export * from "./auth";
export * from "./channels";
export * from "./dm-list";
export * from "./global-roles";
export * from "./members";
export * from "./server-roles";
export * from "./servers";
export * from "./sign-out";
export * from "./ui";
export * from "./voice";
