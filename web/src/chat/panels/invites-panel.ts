// The active server's invites: list, create, copy and revoke.
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { createLogger } from "../../base/logger";
import { showToast } from "../../base/toast";
import { createIcon } from "../../presentation/icons";
import { translate } from "../../presentation/i18n";
import { openOverlay } from "../../presentation/overlay";
import type { WireInvite } from "../../link/wire/answers";

const log = createLogger("overlays");

export interface InviteEntry {
  code: string;
  createdBy: string;
  uses: number;
  maxUses: number | null;
}

export function toInviteEntry(w: WireInvite): InviteEntry {
  const name = w.created_by?.username ?? "";
  const uses = w.use_count ?? w.uses ?? 0;
  return {
    code: w.code,
    createdBy: name,
    uses,
    maxUses: w.max_uses ?? null,
  };
}

export const shortCode = (code: string): string => (code.length > 6 ? `${code.slice(0, 3)}...${code.slice(-3)}` : code);

export interface InvitesOptions {
  api: {
    getInvites(serverId: number): Promise<WireInvite[]>;
    createInvite(values: { server_id: number }): Promise<WireInvite>;
    revokeInvite(code: string): Promise<unknown>;
  };
  getRoot: () => HTMLElement | null;
  getActiveServerId: () => number | null;
  writeText?: (text: string) => Promise<void>;
}

export function createInvitesController(o: InvitesOptions): { open(): Promise<void>; cleanup(): void } {
  let panel: CleanupScope | null = null;
  const fail = (text: string, error: unknown, extra: Record<string, unknown> = {}): void => {
    log.error(text, { ...extra, error });
    showToast(text, "error");
  };
  const close = (): void => {
    panel?.destroy();
    panel = null;
  };

  function show(root: HTMLElement, serverId: number, entries: InviteEntry[]): void {
    const scope = new CleanupScope();
    const { signal } = scope;
    const overlay = createEl("div", { class: "modal-overlay visible", "data-testid": "invites-panel" });
    const modal = createEl("div", { class: "modal" });
    const header = createEl("div", { class: "modal-header" });
    const closeBtn = createEl("button", {
      class: "modal-close",
      type: "button",
      "aria-label": translate("common.close"),
    });
    closeBtn.append(createIcon("x", 14));
    header.append(createEl("h2", {}, translate("invites.title")), closeBtn);
    const body = createEl("div", { class: "modal-body" });
    const list = createEl("div", { class: "invite-manager__list" });
    const empty = createEl("div", { class: "invite-manager__empty" }, translate("invites.empty"));
    body.append(list, empty);
    const footer = createEl("div", { class: "modal-footer" });
    const create = createEl("button", { class: "invite-manager__create btn-modal-save", type: "button" });
    create.append(createIcon("external-link", 14), ` ${translate("invites.create")}`);
    footer.append(create);
    modal.append(header, body, footer);
    overlay.append(modal);

    const draw = (): void => {
      list.replaceChildren(
        ...entries.map((e) => {
          const item = createEl("div", { class: "invite-item" });
          const head = createEl("div", { class: "invite-item__header" });
          const actions = createEl("div", { class: "invite-item__actions" });
          const copy = createEl("button", { class: "invite-item__copy", type: "button" });
          copy.append(createIcon("external-link", 14), ` ${translate("invites.copy")}`);
          copy.addEventListener(
            "click",
            () => void (o.writeText ?? ((t) => navigator.clipboard.writeText(t)))(e.code).catch(() => undefined),
            { signal },
          );
          const revoke = createEl("button", { class: "invite-item__revoke", type: "button" });
          revoke.append(createIcon("trash-2", 14), ` ${translate("invites.revoke")}`);
          revoke.addEventListener(
            "click",
            () =>
              void o.api.revokeInvite(e.code).then(
                () => {
                  entries = entries.filter((x) => x !== e);
                  draw();
                },
                (error) => {
                  log.error("Invite revoke failed", { code: e.code, error });
                  fail(translate("invites.revoke_failed"), error);
                },
              ),
            { signal },
          );
          actions.append(copy, revoke);
          head.append(createEl("span", { class: "invite-item__code" }, shortCode(e.code)), actions);
          const uses =
            e.maxUses === null
              ? translate("invites.uses", { n: e.uses })
              : translate("invites.uses_of", { n: e.uses, max: e.maxUses });
          item.append(
            head,
            createEl(
              "div",
              { class: "invite-item__meta" },
              translate("invites.meta", { name: e.createdBy || translate("common.unknown"), uses }),
            ),
          );
          return item;
        }),
      );
      empty.hidden = entries.length > 0;
    };
    draw();
    create.addEventListener(
      "click",
      () =>
        void o.api.createInvite({ server_id: serverId }).then(
          (w) => {
            entries = [...entries, toInviteEntry(w)];
            draw();
          },
          (error) => fail(translate("invites.create_failed"), error),
        ),
      { signal },
    );
    closeBtn.addEventListener("click", close, { signal });
    panel = scope;
    openOverlay(scope, { backdrop: overlay, box: modal, onClose: close, parent: root });
  }

  return {
    async open() {
      const root = o.getRoot();
      if (panel || !root) return;
      const serverId = o.getActiveServerId();
      if (!serverId) {
        showToast("No active server — switch to a server first", "info");
        return;
      }
      try {
        const wire = await o.api.getInvites(serverId);
        // The page that asked may be gone, or another server shown, by the time the list comes.
        if (!panel && root.isConnected && o.getActiveServerId() === serverId)
          show(root, serverId, wire.map(toInviteEntry));
      } catch (error) {
        log.error("Failed to open invite manager", { error });
        showToast("Failed to load invites", "error");
      }
    },
    cleanup: close,
  };
}
