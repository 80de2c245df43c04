// Signs in to the service stand-in through the real client's connect page, so
// the main page shown is the one the client's own start-up builds and wires.
import type { Page } from "puppeteer-core";
import { waitFor } from "./harness";
import { runInPage } from "./page-modules";

const INSTALL = `
import { applyBuiltinTheme } from "@web/presentation/themes";
(window as any).__e2eWorkspace = { theme: (id) => applyBuiltinTheme(id) };
`;

/** The client must have been started with the stand-in as its service host. */
export async function signInToWorkspace(page: Page, username: string, password: string): Promise<boolean> {
  await page.waitForSelector('[data-testid="connect-page"] #username', { timeout: 30_000 });
  await page.waitForFunction(
    () => !document.querySelector<HTMLButtonElement>('[data-testid="connect-submit"]')?.disabled,
  );
  await page.evaluate(
    (u, p) => {
      (document.getElementById("username") as HTMLInputElement).value = u;
      (document.getElementById("password") as HTMLInputElement).value = p;
      (document.getElementById("remember-password") as HTMLInputElement).checked = false;
    },
    username,
    password,
  );
  await page.click('[data-testid="connect-submit"]');
  await page.waitForSelector('[data-testid="main-page"]', { timeout: 30_000 });
  await waitFor("the channels", async () => ((await page.$(".channel-sidebar .channel-item")) ? true : undefined));
  await runInPage(page, INSTALL);
  return true;
}

export function setTheme(page: Page, id: string): Promise<void> {
  return page.evaluate(
    (t) => (window as unknown as { __e2eWorkspace: { theme(t: string): void } }).__e2eWorkspace.theme(t),
    id,
  );
}
