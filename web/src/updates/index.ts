// The update banner the main page mounts; the gate and the calls are main.ts's.
export { createUpdateNotifier, type UpdateNotifier } from "./update-notifier";
