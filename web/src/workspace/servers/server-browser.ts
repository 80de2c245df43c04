// The full-page browser of public servers, with a field to join by invite code.
import { CleanupScope } from "../../base/cleanup";
import { createEl, setText } from "../../base/dom";
import type { ToastKind } from "../../base/toast";
import type { View } from "../../base/view";
import type { ApiClient } from "../../link/api-client";
import { mapServer, serversStore, setActiveServer, upsertServer } from "../../link/stores/servers";
import { translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import { validateInviteCode } from "./server-modals";
import { errorText } from "../../base/error-text";

export const SEARCH_DELAY_MS = 250;
const PLACEHOLDER_CARDS = 6;

export interface BrowseEntry {
  id: number;
  name: string;
  slug: string;
  icon: string;
  description: string;
  is_public: boolean;
  is_member: boolean;
  member_count: number;
}

export interface ServerBrowserOptions {
  api: Pick<ApiClient, "browsePublicServers" | "redeemInvite" | "joinPublicServer">;
  onToast: (text: string, level: ToastKind) => void;
  onClose: () => void;
}

function entryOf(wire: Record<string, unknown>): BrowseEntry {
  return {
    id: Number(wire.id),
    name: String(wire.name ?? ""),
    slug: String(wire.slug ?? ""),
    icon: typeof wire.icon === "string" ? wire.icon : "",
    description: typeof wire.description === "string" ? wire.description : "",
    is_public: wire.is_public === true || wire.is_public === 1,
    is_member: wire.is_member === true || wire.is_member === 1,
    member_count: Number(wire.member_count ?? 0),
  };
}

export function createServerBrowser(options: ServerBrowserOptions): View {
  const { api } = options;
  const scope = new CleanupScope();
  const page = createEl("div", { class: "server-browser-page", "data-testid": "server-browser-page" });

  const header = createEl("div", { class: "sb-header" });
  const headerInner = createEl("div", { class: "sb-header-inner" });
  header.appendChild(headerInner);
  const title = translate("browser.title");
  const close = createEl("button", {
    type: "button",
    class: "sb-close",
    "data-testid": "server-browser-close",
    "aria-label": title,
    title,
  });
  close.appendChild(createIcon("x", 18));
  headerInner.append(createEl("h1", { class: "sb-title" }, title), close);
  scope.onEvent(close, "click", () => options.onClose());

  const invite = createEl("form", { class: "sb-invite", "data-testid": "server-browser-invite-section" });
  const inviteInput = createEl("input", {
    class: "form-input",
    maxlength: 64,
    autocomplete: "off",
    spellcheck: "false",
    placeholder: translate("browser.invite.placeholder"),
    "data-testid": "server-browser-invite-input",
  });
  const inviteButton = createEl(
    "button",
    { type: "submit", "data-testid": "server-browser-invite-submit" },
    translate("browser.invite.btn"),
  );
  const inviteError = createEl("div", { class: "sb-invite-error", role: "alert" });
  const inviteRow = createEl("div", { class: "sb-invite-row" });
  inviteRow.append(inviteInput, inviteButton);
  invite.append(
    createEl("h3", {}, translate("browser.invite.heading")),
    createEl("p", {}, translate("browser.invite.subtitle")),
    inviteRow,
    inviteError,
  );

  const search = createEl("input", {
    class: "form-input sb-search",
    type: "search",
    placeholder: translate("browser.search.placeholder"),
    "data-testid": "server-browser-search",
  });
  const status = createEl("div", { class: "sb-status", "data-testid": "server-browser-status" });
  status.hidden = true;
  const publicGrid = createEl("div", { class: "sb-grid", "data-testid": "server-browser-public-list" });
  const privateGrid = createEl("div", { class: "sb-grid", "data-testid": "server-browser-private-list" });
  const privateSection = createEl("section", { class: "sb-section" });
  privateSection.append(
    createEl("h2", { class: "sb-section-title" }, translate("browser.private.heading")),
    createEl("p", { class: "sb-section-subtitle" }, translate("browser.private.subtitle")),
    privateGrid,
  );
  const publicSection = createEl("section", { class: "sb-section" });
  for (const section of [publicSection, privateSection])
    Object.assign(section.style, { display: "flex", flexDirection: "column", gap: "10px" });
  publicSection.append(createEl("h2", { class: "sb-section-title" }, translate("browser.public.heading")), publicGrid);

  const body = createEl("div", { class: "sb-body" });
  body.append(invite, search, status, publicSection, privateSection);
  page.append(header, body);

  const showPrivate = (shown: boolean): void => {
    privateSection.style.display = shown ? "flex" : "none";
  };
  showPrivate(false);
  const showInviteError = (text: string): void => {
    setText(inviteError, text);
    inviteError.style.display = text === "" ? "" : "block";
  };
  const showStatus = (text: string): void => {
    setText(status, text);
    status.hidden = text === "";
  };

  scope.onEvent(invite, "submit", (e) => {
    e.preventDefault();
    const code = inviteInput.value.trim();
    if (validateInviteCode(code) !== null) {
      showInviteError(translate("browser.invite.invalid"));
      return;
    }
    showInviteError("");
    inviteButton.disabled = true;
    setText(inviteButton, translate("browser.invite.btn_loading"));
    api.redeemInvite(code, scope.signal).then(
      (answer) => {
        if (scope.isDestroyed) return;
        if (answer?.server && typeof answer.server === "object") {
          const server = mapServer(answer.server);
          upsertServer(server);
          setActiveServer(server.id);
          options.onToast(translate("browser.invite.joined_named", { name: server.name }), "success");
        } else {
          setActiveServer(Number(answer?.server_id));
          options.onToast(translate("browser.invite.joined_generic"), "success");
        }
        options.onClose();
      },
      (e: unknown) => {
        if (scope.isDestroyed) return;
        showInviteError(errorText(e, translate("browser.invite.fail")));
        inviteButton.disabled = false;
        setText(inviteButton, translate("browser.invite.btn"));
      },
    );
  });

  function card(entry: BrowseEntry): HTMLElement {
    const active = serversStore.getState().activeServerId === entry.id;
    const el = createEl("div", {
      class: active ? "sb-card active" : "sb-card",
      "data-testid": `server-browser-card-${entry.id}`,
    });
    const icon = createEl("div", { class: "sb-card-avatar" });
    if (entry.icon) icon.appendChild(createEl("img", { src: entry.icon, alt: "" }));
    else setText(icon, entry.name.slice(0, 2).toUpperCase());
    const key = entry.member_count === 1 ? "browser.card.member_one" : "browser.card.member_other";
    const meta = createEl("div", { class: "sb-card-meta" }, translate(key, { count: entry.member_count }));
    const tag = !entry.is_public && !entry.is_member ? "ghost" : !entry.is_public ? "private" : null;
    if (tag) meta.appendChild(createEl("span", { class: "sb-card-tag" }, translate(`browser.card.tag.${tag}`)));
    const opens = entry.is_member || !entry.is_public;
    const cta = createEl(
      "button",
      { type: "button", class: "sb-card-cta", "data-testid": `server-browser-cta-${entry.id}` },
      translate(opens ? "browser.card.cta.open" : "browser.card.cta.join"),
    );
    cta.addEventListener("click", () => {
      if (opens) {
        upsertServer({
          id: entry.id,
          name: entry.name,
          slug: entry.slug,
          ownerUserId: 0,
          icon: entry.icon || null,
          description: entry.description,
          isPublic: entry.is_public,
          createdAt: "",
        });
        setActiveServer(entry.id);
        options.onClose();
        return;
      }
      cta.disabled = true;
      setText(cta, translate("browser.card.cta.joining"));
      api.joinPublicServer(entry.id, scope.signal).then(
        (answer) => {
          if (scope.isDestroyed) return;
          const server = mapServer(answer);
          upsertServer(server);
          setActiveServer(server.id);
          options.onToast(translate("browser.invite.joined_named", { name: server.name }), "success");
          options.onClose();
        },
        (e: unknown) => {
          if (scope.isDestroyed) return;
          options.onToast(errorText(e, translate("browser.card.join_fail")), "error");
          cta.disabled = false;
          setText(cta, translate("browser.card.cta.join"));
        },
      );
    });
    const head = createEl("div", { class: "sb-card-head" });
    const headText = createEl("div", { class: "sb-card-headtext" });
    headText.append(createEl("div", { class: "sb-card-name", title: entry.name }, entry.name), meta);
    head.append(icon, headText);
    el.append(
      head,
      createEl("div", { class: "sb-card-desc" }, entry.description || translate("browser.card.no_description")),
      cta,
    );
    return el;
  }

  const placeholderCard = (): HTMLElement => {
    const el = createEl("div", { class: "sb-card-skeleton", "aria-hidden": "true" });
    for (const part of ["sb-skel-head", "sb-skel-lines", "sb-skel-cta"])
      el.appendChild(createEl("div", { class: `skeleton skeleton--shimmer ${part}` }));
    return el;
  };

  let running: AbortController | null = null;
  scope.addCleanup(() => running?.abort());

  function runSearch(query: string): void {
    running?.abort();
    const request = new AbortController();
    running = request;
    showStatus("");
    publicGrid.replaceChildren(...Array.from({ length: PLACEHOLDER_CARDS }, () => placeholderCard()));
    showPrivate(false);
    api.browsePublicServers(query, undefined, request.signal).then(
      (list) => {
        if (request.signal.aborted || scope.isDestroyed) return;
        const entries = (list ?? []).map(entryOf);
        const shown = entries.filter((e) => e.is_public);
        const others = entries.filter((e) => !e.is_public);
        publicGrid.replaceChildren(
          ...(shown.length
            ? shown.map(card)
            : [createEl("div", { class: "sb-empty" }, translate("browser.public.empty"))]),
        );
        privateGrid.replaceChildren(...others.map(card));
        showPrivate(others.length > 0);
      },
      (e: unknown) => {
        if (request.signal.aborted || scope.isDestroyed) return;
        publicGrid.replaceChildren();
        showStatus(errorText(e, translate("browser.search.failed")));
      },
    );
  }

  let timer: ReturnType<typeof setTimeout> | null = null;
  scope.addCleanup(() => {
    if (timer !== null) clearTimeout(timer);
  });
  scope.onEvent(search, "input", () => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      runSearch(search.value.trim());
    }, SEARCH_DELAY_MS);
  });

  return {
    mount(container) {
      container.appendChild(page);
      runSearch("");
      search.focus();
    },
    destroy() {
      scope.destroy();
      page.remove();
    },
  };
}
