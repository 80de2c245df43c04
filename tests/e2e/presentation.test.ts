// The page's look on the real engine: the appearance pane under each built-in
// theme and in Russian (pictures kept for a human to look at), the member
// panel's breakpoint of the main page, and the text size the preferences give.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchClient, type Client } from "./harness";
import { mountAppearancePane, mountMainPageSkeleton, mountMessages, saveScreenshot } from "./presentation-helpers";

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
      checked: Array.from(document.querySelectorAll('.settings-overlay.open .theme-opt[aria-checked="true"]')).map(
        (b) => b.className,
      ),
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
  ])(
    "at $width px the member panel is displayed as $panelDisplay",
    async ({ width, panelDisplay, looseListCollapsed }) => {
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
    },
  );
});

describe("text size", () => {
  const sizes = () =>
    client.page.evaluate(() => ({
      message: getComputedStyle(document.querySelector(".msg-text")!).fontSize,
      body: getComputedStyle(document.body).fontSize,
    }));
  const setRoot = (fontSize: string, classes: string[]) =>
    client.page.evaluate(
      (size, names) => {
        const root = document.documentElement;
        root.style.setProperty("--font-size", size);
        for (const name of ["compact-mode", "large-font"]) root.classList.toggle(name, names.includes(name));
      },
      fontSize,
      classes,
    );

  it.each([
    ["the default preference", "14px", "14px", "16px", []],
    ["the default preference, compact", "13px", "14px", "16px", ["compact-mode"]],
    ["20px", "17.5px", "17.5px", "20px", []],
    ["20px, compact", "16.25px", "17.5px", "20px", ["compact-mode"]],
    ["12px", "10.5px", "10.5px", "12px", []],
    ["large font over 12px", "15.75px", "15.75px", "12px", ["large-font"]],
  ])("with %s, messages are %s and other text %s", async (_name, message, body, fontSize, classes) => {
    await client.page.setViewport({ width: 1280, height: 800 });
    await mountMessages(client.page);
    await setRoot(fontSize, classes);
    expect(await sizes()).toEqual({ message, body });
    if (fontSize === "16px") await saveScreenshot(client.page, classes.length ? "messages-compact" : "messages");
  });

  it("at start-up the stored preferences are applied once, and a profile at version 2 is not migrated again", async () => {
    const { page } = client;
    await page.evaluate(() => {
      const put = (name: string, value: unknown) =>
        localStorage.setItem(`zorvane:settings:${name}`, JSON.stringify(value));
      put("prefSchemaVersion", 2);
      put("voiceSensitivity", 50);
      put("fontSize", 20);
      put("compactMode", true);
      put("highContrast", true);
      localStorage.setItem("zorvane:theme:active", "midnight");
    });
    await page.reload();
    await page.waitForFunction(() => document.readyState === "complete" && document.body.classList.length > 0);
    const seen = await page.evaluate(() => ({
      classes: Array.from(document.documentElement.classList).sort(),
      fontSize: document.documentElement.style.getPropertyValue("--font-size"),
      theme: document.body.className,
      sensitivity: localStorage.getItem("zorvane:settings:voiceSensitivity"),
    }));
    expect(seen).toEqual({
      classes: ["compact-mode", "high-contrast"],
      fontSize: "20px",
      theme: "theme-midnight",
      sensitivity: "50",
    });
    await page.evaluate(() => localStorage.clear());
  });
});
