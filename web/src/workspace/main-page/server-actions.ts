// The server flows the rail starts: create, join, browse, edit, transfer,
// delete and leave. One server modal at a time; delete and leave share one
// confirm and one error path.
import type { CleanupScope } from "../../base/cleanup";
import { errorText } from "../../base/error-text";
import { showToast } from "../../base/toast";
import type { ApiClient } from "../../link/api-client";
import {
  mapServer,
  removeServer,
  serversStore,
  setActiveServer,
  upsertServer,
  type Server,
} from "../../link/stores/servers";
import { showConfirmDialog } from "../chrome/confirm";
import { createServerBrowser } from "../servers/server-browser";
import { showJoinedServer } from "../servers/server-join";
import {
  createCreateServerModal,
  createEditServerModal,
  createJoinServerModal,
  createTransferOwnershipModal,
  type ServerModal,
  type TransferCandidate,
} from "../servers/server-modals";
import type { ServerRailOptions } from "../servers/server-rail";

export type ServerActionsApi = Pick<
  ApiClient,
  | "createServer"
  | "redeemInvite"
  | "updateServer"
  | "deleteServer"
  | "leaveServer"
  | "transferServerOwnership"
  | "listServerMembers"
  | "browsePublicServers"
  | "joinPublicServer"
  | "getServer"
>;

export function createServerActions(api: ServerActionsApi, scope: CleanupScope): Required<ServerRailOptions> {
  const modal = scope.slot<ServerModal>();

  /** Opens a modal unless one is open; its close, or success, destroys it. */
  function open(make: (close: () => void) => ServerModal): void {
    if (modal.value || scope.isDestroyed) return;
    let shown: ServerModal | null = null;
    const close = (): void => {
      if (shown && modal.value === shown) modal.clear();
    };
    shown = modal.set(make(close));
    shown.mount(document.body);
  }

  /** A modal's submit: the call, then close and the success toast; a failure stays in the modal. */
  const submit =
    <A>(close: () => void, run: (arg: A) => Promise<string>) =>
    async (arg: A): Promise<void> => {
      const done = await run(arg);
      close();
      showToast(done, "success");
    };

  function confirmRemoval(
    server: Server,
    o: {
      title: string;
      message: string;
      confirmLabel: string;
      call: () => Promise<unknown>;
      done: string;
      fallback: string;
    },
  ): void {
    const close = showConfirmDialog({
      title: o.title,
      message: o.message,
      confirmLabel: o.confirmLabel,
      danger: true,
      async onConfirm() {
        try {
          await o.call();
          removeServer(server.id);
          showToast(o.done, "success");
        } catch (e) {
          showToast(errorText(e, o.fallback), "error");
        }
      },
    });
    scope.addCleanup(close);
  }

  function openTransfer(server: Server, members: Iterable<TransferCandidate> | undefined): void {
    open((close) =>
      createTransferOwnershipModal({
        serverName: server.name,
        members,
        onClose: close,
        onConfirm: submit(close, async (userId: number) => {
          upsertServer(mapServer(await api.transferServerOwnership(server.id, userId)));
          return "Ownership transferred";
        }),
      }),
    );
  }

  return {
    onCreateServer: () =>
      open((close) =>
        createCreateServerModal({
          onClose: close,
          onCreate: submit(close, async (values) => {
            const server = mapServer(await api.createServer(values));
            upsertServer(server);
            setActiveServer(server.id);
            return `Created server “${server.name}”`;
          }),
        }),
      ),
    onJoinServer: () =>
      open((close) =>
        createJoinServerModal({
          onClose: close,
          onConfirm: submit(close, async (code: string) => {
            const server = await showJoinedServer(api, await api.redeemInvite(code));
            return `Joined “${server.name}”`;
          }),
        }),
      ),
    onBrowseServers: () =>
      open((close) => createServerBrowser({ api, onClose: close, onToast: (text, level) => showToast(text, level) })),
    onEditServer: (server) =>
      open((close) =>
        createEditServerModal({
          server,
          onClose: close,
          onSave: submit(close, async (changes) => {
            upsertServer(mapServer(await api.updateServer(server.id, changes)));
            return "Server updated";
          }),
        }),
      ),
    onTransferOwnership: (server) => {
      // The members store holds the active server's members only.
      const members =
        serversStore.getState().activeServerId === server.id
          ? Promise.resolve(undefined)
          : api.listServerMembers(server.id, scope.signal);
      members.then(
        (list) => openTransfer(server, list),
        (e: unknown) => {
          if (!scope.isDestroyed) showToast(errorText(e, "Failed to load members"), "error");
        },
      );
    },
    onDeleteServer: (server) =>
      confirmRemoval(server, {
        title: `Delete “${server.name}”?`,
        message: "This permanently removes the server, its channels, and all messages. This action cannot be undone.",
        confirmLabel: "Delete server",
        call: () => api.deleteServer(server.id),
        done: `Deleted “${server.name}”`,
        fallback: "Failed to delete server",
      }),
    onLeaveServer: (server) =>
      confirmRemoval(server, {
        title: `Leave “${server.name}”?`,
        message: "You'll need a new invite to rejoin. Channel history stays in the server but you won't see it.",
        confirmLabel: "Leave server",
        call: () => api.leaveServer(server.id),
        done: `Left “${server.name}”`,
        fallback: "Failed to leave server",
      }),
  };
}
