// Signs in to the service stand-in from inside the real client and shows the
// workspace's main page over the real clients and stores.
import type { Page } from "puppeteer-core";
import { runInPage } from "./page-modules";

const INSTALL = `
import { createApiClient } from "@web/link/api-client";
import { createWsClient } from "@web/link/ws-client";
import { attachDispatcher } from "@web/link/dispatcher";
import { authStore } from "@web/link/stores/auth";
import { membersStore } from "@web/link/stores/members";
import { serversStore, setActiveServer } from "@web/link/stores/servers";
import { channelsStore } from "@web/link/stores/channels";
import { applyBuiltinTheme } from "@web/presentation/themes";
import { createMainPage } from "@web/workspace/main-page";

const w = window as any;
w.__e2eWorkspace = {
  async signIn(host, username, password) {
    const api = createApiClient({ host }, () => undefined);
    const { token } = await api.login(username, password);
    api.setConfig({ token });
    authStore.setState((s) => ({ ...s, token }));
    const ws = createWsClient();
    attachDispatcher(ws, api);
    ws.connect({ host, token, maxReconnectDelayMs: 500 });
    const ready = () => serversStore.getState().servers.length > 0 && membersStore.getState().members.size > 0 && channelsStore.getState().channels.size > 0;
    for (let i = 0; i < 200 && !ready(); i++) await new Promise((r) => setTimeout(r, 50));
    const app = document.getElementById("app");
    app.replaceChildren();
    const page = createMainPage({ ws, api });
    page.mount(app);
    w.__e2eWorkspace.page = page;
    w.__e2eWorkspace.ws = ws;
    return ready();
  },
  theme: (id) => applyBuiltinTheme(id),
  activate: (id) => setActiveServer(id),
};
`;

export async function signInToWorkspace(
  page: Page,
  host: string,
  username: string,
  password: string,
): Promise<boolean> {
  await runInPage(page, INSTALL);
  return page.evaluate(
    (h, u, p) =>
      (
        window as unknown as { __e2eWorkspace: { signIn(h: string, u: string, p: string): Promise<boolean> } }
      ).__e2eWorkspace.signIn(h, u, p),
    host,
    username,
    password,
  );
}

export function setTheme(page: Page, id: string): Promise<void> {
  return page.evaluate(
    (t) => (window as unknown as { __e2eWorkspace: { theme(t: string): void } }).__e2eWorkspace.theme(t),
    id,
  );
}
