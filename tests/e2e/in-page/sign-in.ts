// Runs inside the real client (bundled into the page by runInPage): signs in to
// the service stand-in with the page's own API and WebSocket clients, and waits
// until the servers, members and channels have arrived.
import { createApiClient } from "@web/link/api-client";
import { attachDispatcher } from "@web/link/dispatcher";
import { authStore } from "@web/link/stores/auth";
import { channelsStore } from "@web/link/stores/channels";
import { membersStore } from "@web/link/stores/members";
import { serversStore } from "@web/link/stores/servers";
import { createWsClient, type WsConfig } from "@web/link/ws-client";

/** Whether the first state of the signed-in user has arrived. */
export const signedInStateArrived = (): boolean =>
  serversStore.getState().servers.length > 0 &&
  membersStore.getState().members.size > 0 &&
  channelsStore.getState().channels.size > 0;

export async function signInClients(host: string, username: string, password: string, connect: Partial<WsConfig> = {}) {
  const api = createApiClient({ host }, () => undefined);
  const { token } = await api.login(username, password);
  if (token === undefined) throw new Error(`${username} signs in with a second factor`);
  api.setConfig({ token });
  authStore.setState((s) => ({ ...s, token }));
  const ws = createWsClient();
  attachDispatcher(ws, api);
  ws.connect({ host, token, ...connect });
  for (let i = 0; i < 200 && !signedInStateArrived(); i++) await new Promise((r) => setTimeout(r, 50));
  return { api, ws };
}
