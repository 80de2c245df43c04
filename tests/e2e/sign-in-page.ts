// The connect page as a user drives it: wait until it takes input, fill it in, submit.
import type { Page } from "puppeteer-core";
import { settleAnimations } from "./presentation-helpers";

export async function connectPageReady(page: Page): Promise<void> {
  await page.waitForSelector('[data-testid="connect-page"] #username', { timeout: 30_000 });
  await page.waitForFunction(
    () => !document.querySelector<HTMLButtonElement>('[data-testid="connect-submit"]')?.disabled,
  );
  // The form slides in: a click while it moves lands where its link was, as a user's would not.
  await settleAnimations(page);
}

export async function fillAndSubmit(page: Page, username: string, password: string, remember: boolean): Promise<void> {
  await page.evaluate(
    (u, p, r) => {
      const set = (id: string, v: string) => {
        const input = document.getElementById(id) as HTMLInputElement;
        input.value = v;
      };
      set("username", u);
      set("password", p);
      (document.getElementById("remember-password") as HTMLInputElement).checked = r;
    },
    username,
    password,
    remember,
  );
  await page.click('[data-testid="connect-submit"]');
}
