// The server an invite's answer names becomes the one shown: the whole record
// when the answer carries it, else fetched by its id, since the list does not
// hold a server joined just now.
import type { ApiClient } from "../../link/api-client";
import { mapServer, setActiveServer, upsertServer, type Server } from "../../link/stores/servers";

export async function showJoinedServer(
  api: Pick<ApiClient, "getServer">,
  answer: unknown,
  signal?: AbortSignal,
): Promise<Server> {
  const a = (answer ?? {}) as { server?: unknown; server_id?: unknown };
  const record =
    a.server && typeof a.server === "object"
      ? (a.server as Record<string, unknown>)
      : await api.getServer(Number(a.server_id), signal);
  const server = mapServer(record);
  upsertServer(server);
  setActiveServer(server.id);
  return server;
}
