// The rail of server icons with its browse and add buttons.
import { CleanupScope } from "../../base/cleanup";
import { createEl, setText } from "../../base/dom";
import { createKeyedList } from "../../base/keyed-list";
import { frameUpdater, type View } from "../../base/view";
import { authStore } from "../../link/stores/auth";
import { DEFAULT_SERVER_ID, serversStore, setActiveServer, type Server } from "../../link/stores/servers";
import { createIcon } from "../../presentation/icons";
import { translate } from "../../presentation/i18n";
import { showContextMenu, type ContextMenuItem } from "../chrome/context-menu";
import { serverColour, serverInitials } from "./server-icons";

export interface ServerRailOptions {
  onCreateServer: () => void;
  onBrowseServers?: () => void;
  onJoinServer?: () => void;
  onEditServer?: (server: Server) => void;
  onDeleteServer?: (server: Server) => void;
  onLeaveServer?: (server: Server) => void;
  onTransferOwnership?: (server: Server) => void;
}

export function serverDisplayName(server: Server, serviceName: string | null): string {
  if (server.id === DEFAULT_SERVER_ID && serviceName && serviceName.trim() !== "") return serviceName;
  return server.name;
}

export function createServerRail(options: ServerRailOptions): View {
  const scope = new CleanupScope();
  const element = createEl("nav", {
    class: "server-strip",
    "data-testid": "server-strip",
    "aria-label": translate("rail.aria"),
  });

  if (options.onBrowseServers) {
    const browse = createEl("button", {
      class: "server-icon browse",
      type: "button",
      title: translate("rail.browse"),
      "aria-label": translate("rail.browse"),
      "data-testid": "server-strip-browse",
    });
    browse.appendChild(createIcon("search", 22));
    browse.addEventListener("click", () => options.onBrowseServers?.());
    element.append(browse, createEl("div", { class: "server-strip-divider" }));
  }

  const stack = createEl("div", { class: "server-strip-stack" });
  const divider = createEl("div", { class: "server-strip-divider" });
  const add = createEl(
    "button",
    {
      class: "server-icon add",
      type: "button",
      title: translate("rail.add"),
      "aria-label": translate("rail.add"),
      "data-testid": "server-strip-add",
    },
    "+",
  );
  element.append(stack, divider, add);

  function openMenu(server: Server, x: number, y: number): void {
    const user = authStore.getState().user;
    if (!user) return;
    const items: ContextMenuItem[] = [];
    const push = (label: string, testId: string, action: ((s: Server) => void) | undefined, danger = false): void => {
      if (action) items.push({ label, testId, danger, onClick: () => action(server) });
    };
    if (server.ownerUserId === user.id) {
      push(translate("rail.menu.edit"), "server-edit", options.onEditServer);
      if (server.id !== DEFAULT_SERVER_ID) {
        push(translate("rail.menu.transfer"), "server-transfer-ownership", options.onTransferOwnership);
        push(translate("rail.menu.delete"), "server-delete", options.onDeleteServer, true);
      }
    } else {
      push(translate("rail.menu.leave"), "server-leave", options.onLeaveServer, true);
    }
    if (items.length > 0)
      showContextMenu({ x, y, items, signal: scope.signal, className: "server-strip-context-menu" });
  }

  const icons = createKeyedList<Server>(
    stack,
    {
      key: (s) => s.id,
      create(server) {
        let current = server;
        const icon = createEl("button", {
          class: "server-icon",
          type: "button",
          "data-server-id": server.id,
          "data-testid": `server-icon-${server.id}`,
        });
        icon.style.background = serverColour(server.id);
        icon.addEventListener("click", () => setActiveServer(current.id));
        icon.addEventListener("contextmenu", (e) => {
          e.preventDefault();
          openMenu(current, e.clientX, e.clientY);
        });
        const paint = (s: Server): void => {
          current = s;
          const name = serverDisplayName(s, authStore.getState().serverName);
          icon.title = name;
          icon.setAttribute("aria-label", name);
          icon.classList.toggle("active", s.id === serversStore.getState().activeServerId);
          icon.replaceChildren();
          if (s.icon) icon.appendChild(createEl("img", { class: "server-icon-img", src: s.icon, alt: "" }));
          else setText(icon, serverInitials(name));
        };
        paint(server);
        return { element: icon, update: paint };
      },
    },
    scope,
  );

  const update = frameUpdater(scope, () => {
    const { servers } = serversStore.getState();
    icons.update(servers);
    divider.style.display = servers.length === 0 ? "none" : "";
  });

  add.addEventListener("click", () => {
    if (!options.onJoinServer) {
      options.onCreateServer();
      return;
    }
    const box = add.getBoundingClientRect();
    showContextMenu({
      x: box.right + 6,
      y: box.top,
      signal: scope.signal,
      className: "server-strip-add-menu",
      items: [
        { label: translate("rail.add.create"), testId: "server-strip-add-create", onClick: options.onCreateServer },
        { label: translate("rail.add.join"), testId: "server-strip-add-join", onClick: () => options.onJoinServer?.() },
      ],
    });
  });

  return {
    mount(container) {
      container.appendChild(element);
      scope.onStoreChange(serversStore, (s) => s, update);
      scope.onStoreChange(authStore, (s) => s.serverName, update);
      const { servers } = serversStore.getState();
      icons.update(servers);
      divider.style.display = servers.length === 0 ? "none" : "";
    },
    destroy() {
      scope.destroy();
      element.remove();
    },
  };
}
