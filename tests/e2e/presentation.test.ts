// The page's look on the real engine: the appearance pane under each built-in
// theme and in Russian (pictures kept for a human to look at), and the
// member panel's breakpoint of the main page.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchClient, type Client } from "./harness";
import { mountAppearancePane, mountMainPageSkeleton, saveScreenshot } from "./presentation-helpers";

const THEMES = ["neon-glow", "dark", "midnight", "light"] as const;

let client: Client;
beforeAll(async () => {
  client = await launchClient();
  await client.page.setViewport({ width: 1280, height: 800 });
});
afterAll(async () => {
  await client?.close();
});

interface Look {
  themeClasses: string[];
  checked: string[];
  panelBackground: string;
  labelColor: string;
}

function readLook(): Promise<Look> {
  return client.page.evaluate(() => {
    const panel = document.querySelector(".settings-panel")!;
    const label = document.querySelector(".settings-content .setting-label")!;
    return {
      themeClasses: Array.from(document.body.classList).filter((c) => c.startsWith("theme-")),
      checked: Array.from(document.querySelectorAll('.settings-overlay.open .theme-opt[aria-checked="true"]')).map((b) => b.className),
      panelBackground: getComputedStyle(panel).backgroundColor,
      labelColor: getComputedStyle(label).color,
    };
  });
}

describe("appearance pane", () => {
  it("switches among the four built-in themes by its buttons", async () => {
    const { page } = client;
    await mountAppearancePane(page, "en");
    const backgrounds = new Set<string>();
    for (const theme of THEMES) {
      await page.click(`.theme-opt.${theme}`);
      const look = await readLook();
      expect(look.themeClasses).toEqual([`theme-${theme}`]);
      expect(look.checked).toEqual([`theme-opt ${theme} active`]);
      expect(look.labelColor).not.toBe(look.panelBackground);
      backgrounds.add(look.panelBackground);
      await saveScreenshot(page, `appearance-${theme}`);
    }
    expect(backgrounds.size).toBe(THEMES.length);
  });

  it("shows its texts in Russian, each inside its box", async () => {
    const { page } = client;
    await mountAppearancePane(page, "ru");
    await page.click(".theme-opt.neon-glow");
    const texts = await page.evaluate(() => {
      const content = document.querySelector(".settings-overlay.open .settings-content")!;
      const boxes = Array.from(content.querySelectorAll<HTMLElement>("h1, h3, .theme-opt, .setting-label"));
      return {
        lang: document.documentElement.lang,
        shown: boxes.map((b) => b.textContent),
        overflowing: boxes
          .filter((b) => b.scrollWidth > b.clientWidth + 1 || b.scrollHeight > b.clientHeight + 1)
          .map((b) => b.textContent),
      };
    });
    expect(texts.lang).toBe("ru");
    expect(texts.shown).toEqual([
      "Внешний вид",
      "Тема",
      "Neon-glow",
      "Светлая",
      "Тёмная",
      "Полночь",
      "Размер шрифта",
      "Компактный режим",
    ]);
    expect(texts.overflowing).toEqual([]);
    await saveScreenshot(page, "appearance-ru");
  });
});

describe("main page layout", () => {
  it.each([
    { width: 1200, panelDisplay: "none", looseListCollapsed: true },
    { width: 1201, panelDisplay: "flex", looseListCollapsed: false },
  ])("at $width px the member panel is displayed as $panelDisplay", async ({ width, panelDisplay, looseListCollapsed }) => {
    const { page } = client;
    await mountMainPageSkeleton(page);
    // A member list outside the panel follows the same breakpoint.
    await page.evaluate(() => {
      const list = document.createElement("div");
      list.className = "member-list";
      list.textContent = "member";
      document.querySelector(".chat-area")!.append(list);
    });
    await page.setViewport({ width, height: 800 });
    const seen = await page.evaluate(() => {
      const panel = getComputedStyle(document.querySelector(".right-member-panel")!);
      const looseList = getComputedStyle(document.querySelector(".chat-area > .member-list")!);
      return { innerWidth, panelDisplay: panel.display, looseListCollapsed: looseList.width === "0px" };
    });
    expect(seen).toEqual({ innerWidth: width, panelDisplay, looseListCollapsed });
  });
});
