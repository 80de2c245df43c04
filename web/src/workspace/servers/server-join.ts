// The server an invite's answer names becomes the one shown: the whole record
// when the answer carries it, else fetched by its id, since the list does not
// hold a server joined just now.
import type { ApiClient } from "../../link/api-client";
import type { WireServer } from "../../link/protocol";
import { mapServer, setActiveServer, upsertServer, type Server } from "../../link/stores/servers";

export async function showJoinedServer(
  api: Pick<ApiClient, "getServer">,
  answer: { server?: WireServer; server_id?: number },
  signal?: AbortSignal,
): Promise<Server> {
  const record = answer.server ?? (await api.getServer(Number(answer.server_id), signal));
  const server = mapServer(record);
  upsertServer(server);
  setActiveServer(server.id);
  return server;
}
