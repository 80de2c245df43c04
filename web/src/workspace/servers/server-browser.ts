// The full-page browser of public servers, with a field to join by invite code.
import { openOverlay } from "../../presentation/overlay";
import { CleanupScope } from "../../base/cleanup";
import { createEl, setText } from "../../base/dom";
import type { View } from "../../base/view";
import { translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import { validateInviteCode } from "./server-modals";
import { showJoinedServer } from "./server-join";
import { errorText } from "../../base/error-text";
import { browseCard, entryOf, placeholderCard, splitEntries, type CardContext } from "./server-browser-cards";
import type { ServerBrowserOptions } from "./server-browser-options";

export type { ServerBrowserOptions } from "./server-browser-options";

export type { BrowseEntry } from "./server-browser-cards";

export const SEARCH_DELAY_MS = 250;
const PLACEHOLDER_CARDS = 6;

function buildPage() {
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

  return {
    page,
    close,
    invite,
    inviteInput,
    inviteButton,
    inviteError,
    search,
    status,
    publicGrid,
    privateGrid,
    privateSection,
  };
}

type BrowserPage = ReturnType<typeof buildPage>;

function wireInvite(ui: BrowserPage, { api, options, scope }: CardContext): void {
  const { invite, inviteInput, inviteButton, inviteError } = ui;
  const showInviteError = (text: string): void => {
    setText(inviteError, text);
    inviteError.style.display = text === "" ? "" : "block";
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
    api
      .redeemInvite(code, scope.signal)
      .then((answer) => showJoinedServer(api, answer, scope.signal))
      .then(
        (server) => {
          if (scope.isDestroyed) return;
          options.onToast(translate("browser.invite.joined_named", { name: server.name }), "success");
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
}

export function createServerBrowser(options: ServerBrowserOptions): View {
  const { api } = options;
  const scope = new CleanupScope();
  const ui = buildPage();
  const { page, search, status, publicGrid, privateGrid, privateSection } = ui;
  const ctx: CardContext = { api, options, scope };
  const card = (entry: Parameters<typeof browseCard>[1]): HTMLElement => browseCard(ctx, entry);
  scope.onEvent(ui.close, "click", () => options.onClose());

  const showPrivate = (shown: boolean): void => {
    privateSection.style.display = shown ? "flex" : "none";
  };
  showPrivate(false);
  const showStatus = (text: string): void => {
    setText(status, text);
    status.hidden = text === "";
  };
  wireInvite(ui, ctx);

  // One search at a time: a new one, or the page's end, cancels the one before.
  const running = scope.slot<CleanupScope>();
  function runSearch(query: string): void {
    const request = running.set(scope.child());
    showStatus("");
    publicGrid.replaceChildren(...Array.from({ length: PLACEHOLDER_CARDS }, () => placeholderCard()));
    showPrivate(false);
    api.browsePublicServers(query, undefined, request.signal).then(
      (list) => {
        if (request.isDestroyed) return;
        const { shown, others } = splitEntries((list ?? []).map(entryOf));
        publicGrid.replaceChildren(
          ...(shown.length
            ? shown.map(card)
            : [createEl("div", { class: "sb-empty" }, translate("browser.public.empty"))]),
        );
        privateGrid.replaceChildren(...others.map(card));
        showPrivate(others.length > 0);
      },
      (e: unknown) => {
        if (request.isDestroyed) return;
        publicGrid.replaceChildren();
        showStatus(errorText(e, translate("browser.search.failed")));
      },
    );
  }

  let cancelDelay = (): void => undefined;
  scope.onEvent(search, "input", () => {
    cancelDelay();
    cancelDelay = scope.onTimeout(() => runSearch(search.value.trim()), SEARCH_DELAY_MS);
  });

  return {
    mount(container) {
      // A page over the workspace: it holds the keyboard and Escape closes it.
      openOverlay(scope, {
        backdrop: page,
        box: page,
        onClose: options.onClose,
        parent: container,
        focus: () => search.focus(),
      });
      runSearch("");
    },
    destroy() {
      scope.destroy();
      page.remove();
    },
  };
}
