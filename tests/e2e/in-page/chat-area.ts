// Runs inside the real client: the main page's frame around an empty chat area,
// in place of the client's own page, for a test to mount chat pieces into.
import { createEl } from "@web/base/dom";

export function mountChatArea(): HTMLElement {
  const root = document.getElementById("app")!;
  root.replaceChildren();
  const main = createEl("div", { class: "main-page" });
  main.style.cssText = "display:flex;flex-direction:column;height:100vh;width:100%";
  const app = createEl("div", { class: "app" });
  const chat = createEl("div", { class: "chat-area" });
  app.append(createEl("div", { class: "server-strip" }), chat);
  main.append(app);
  root.append(main);
  return chat;
}
