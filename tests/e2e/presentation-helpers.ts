// Helpers of the presentation tests: the appearance pane inside a stand-in of
// the settings overlay, screenshots, and the main page's column skeleton.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "puppeteer-core";
import { screenshotDir } from "./harness";
import { runInPage } from "./page-modules";

/**
 * Waits until every entry animation and transition on the page has ended, so a
 * picture shows the view as it rests and not half faded in. Endless animations
 * (spinners, the background drift) never end and are left alone.
 */
export async function settleAnimations(page: Page): Promise<void> {
  await page.evaluate(async () => {
    for (let round = 0; round < 10; round++) {
      const running = document
        .getAnimations()
        .filter((a) => a.playState === "running" && a.effect?.getComputedTiming().endTime !== Infinity);
      if (running.length === 0) return;
      // Entry animations last well under a second; a stuck one must not hang the test.
      const ended = Promise.all(running.map((a) => a.finished.catch(() => undefined)));
      await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, 2000))]);
      // One more frame: an animation's end can start the next one.
      await new Promise((resolve) => requestAnimationFrame(() => resolve(undefined)));
    }
  });
}

/** Saves a PNG of the whole view, at rest, under the screenshot folder and returns its path. */
export async function saveScreenshot(page: Page, name: string): Promise<string> {
  mkdirSync(screenshotDir, { recursive: true });
  const path = join(screenshotDir, `${name}.png`) as `${string}.png`;
  await settleAnimations(page);
  await page.screenshot({ path });
  return path;
}

/**
 * Builds the appearance pane with its own builder in `language`, inside the frame
 * the settings overlay gives its panes (sidebar with the tabs, content area).
 * Replaces an overlay mounted before; the pane's listeners end with it.
 */
export async function mountAppearancePane(page: Page, language: "en" | "ru"): Promise<void> {
  await runInPage(
    page,
    `
    import { CleanupScope } from "@web/base/cleanup";
    import { createEl } from "@web/base/dom";
    import { setLanguage, translate } from "@web/presentation/i18n";
    import { createAppearancePane } from "@web/workspace/settings/appearance";

    const w = window as unknown as { __e2eOverlay?: { el: HTMLElement; scope: CleanupScope } };
    w.__e2eOverlay?.scope.destroy();
    w.__e2eOverlay?.el.remove();

    setLanguage(${JSON.stringify(language)});
    const scope = new CleanupScope();
    const overlay = createEl("div", { class: "settings-overlay open" });
    const panel = createEl("div", { class: "settings-panel" });
    const sidebar = createEl("div", { class: "settings-sidebar" });
    sidebar.append(createEl("div", { class: "settings-cat" }, translate("settings.tab.account")));
    for (const tab of ["account", "appearance", "language", "notifications", "text_images", "accessibility"]) {
      const cls = tab === "appearance" ? "settings-nav-item active" : "settings-nav-item";
      sidebar.append(createEl("button", { class: cls }, translate("settings.tab." + tab)));
    }
    const content = createEl("div", { class: "settings-content" });
    content.append(createEl("h1", {}, translate("settings.tab.appearance")), createAppearancePane(scope));
    panel.append(sidebar, content);
    overlay.append(panel);
    document.body.append(overlay);
    w.__e2eOverlay = { el: overlay, scope };
    `,
  );
}

/** The main page's column container with the four columns of the layout, replacing #app's content. */
export async function mountMainPageSkeleton(page: Page): Promise<void> {
  await page.evaluate(() => {
    const root = document.getElementById("app")!;
    root.replaceChildren();
    const mainPage = document.createElement("div");
    mainPage.className = "main-page";
    mainPage.style.cssText = "display:flex;flex-direction:column;height:100vh;width:100%";
    const app = document.createElement("div");
    app.className = "app";
    for (const cls of ["server-strip", "unified-sidebar", "chat-area", "right-member-panel"]) {
      const column = document.createElement("div");
      column.className = cls;
      if (cls === "right-member-panel") {
        const list = document.createElement("div");
        list.className = "member-list";
        column.append(list);
      }
      app.append(column);
    }
    mainPage.append(app);
    root.append(mainPage);
  });
}

/** A few messages in the chat column of the main page's skeleton, as the message list draws them. */
export async function mountMessages(page: Page): Promise<void> {
  await mountMainPageSkeleton(page);
  await page.evaluate(() => {
    const w = window as unknown as { __e2eOverlay?: { el: HTMLElement; scope: { destroy(): void } } };
    w.__e2eOverlay?.scope.destroy();
    w.__e2eOverlay?.el.remove();
    delete w.__e2eOverlay;
    const container = document.createElement("div");
    container.className = "messages-container";
    const lines = [
      ["demo", "Good morning! The build is green again."],
      ["", "I moved the settings panes; rebase when you can."],
      ["mira", "Thanks, rebasing now. The compact view looks much tighter too."],
    ];
    for (const [author, text] of lines) {
      const message = document.createElement("div");
      message.className = author ? "message" : "message grouped";
      const avatar = document.createElement("div");
      avatar.className = "msg-avatar";
      avatar.textContent = (author || "d").slice(0, 1).toUpperCase();
      const content = document.createElement("div");
      content.className = "msg-content";
      const header = document.createElement("div");
      header.className = "msg-header";
      const name = document.createElement("span");
      name.className = "msg-author";
      name.textContent = author;
      const time = document.createElement("span");
      time.className = "msg-time";
      time.textContent = "09:41";
      header.append(name, time);
      const body = document.createElement("div");
      body.className = "msg-text";
      body.textContent = text;
      content.append(header, body);
      message.append(avatar, content);
      container.append(message);
    }
    document.querySelector(".chat-area")!.append(container);
  });
}
