// The cards of the server browser, and the entries they show read from the wire.
import type { CleanupScope } from "../../base/cleanup";
import { createEl, setText } from "../../base/dom";
import { errorText } from "../../base/error-text";
import { mapServer, serversStore, setActiveServer, upsertServer } from "../../link/stores/servers";
import type { WireBrowseEntry } from "../../link/wire/answers";
import { translate } from "../../presentation/i18n";
import type { ServerBrowserOptions } from "./server-browser-options";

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

export function entryOf(wire: WireBrowseEntry): BrowseEntry {
  return {
    id: wire.id,
    name: wire.name,
    slug: wire.slug,
    icon: wire.icon ?? "",
    description: wire.description ?? "",
    is_public: wire.is_public === true || wire.is_public === 1,
    is_member: wire.is_member === true || wire.is_member === 1,
    member_count: wire.member_count,
  };
}

/** The entries listed as public, and the others (the user's private and hidden servers). */
export function splitEntries(entries: readonly BrowseEntry[]): { shown: BrowseEntry[]; others: BrowseEntry[] } {
  return { shown: entries.filter((e) => e.is_public), others: entries.filter((e) => !e.is_public) };
}

export interface CardContext {
  api: ServerBrowserOptions["api"];
  options: ServerBrowserOptions;
  /** The page's scope: a join in flight ends with it. */
  scope: CleanupScope;
}

export function browseCard({ api, options, scope }: CardContext, entry: BrowseEntry): HTMLElement {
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

export function placeholderCard(): HTMLElement {
  const el = createEl("div", { class: "sb-card-skeleton", "aria-hidden": "true" });
  for (const part of ["sb-skel-head", "sb-skel-lines", "sb-skel-cta"])
    el.appendChild(createEl("div", { class: `skeleton skeleton--shimmer ${part}` }));
  return el;
}
