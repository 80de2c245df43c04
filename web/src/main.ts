// Page entry point.
import { invoke, listen } from "./shell/core";

export const lazyShell = {
  app: () => import("./shell/app"),
  window: () => import("./shell/window"),
  notification: () => import("./shell/notification"),
};

const root = document.getElementById("app");
if (root) root.textContent = "Zorvane";
void invoke;
void listen;
