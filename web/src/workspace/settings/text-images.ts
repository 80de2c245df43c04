// Text & Images: four switches read by the message renderers.
import type { CleanupScope } from "../../base/cleanup";
import { createPane, createSwitchRow, type SwitchRow } from "../../presentation/setting-rows";

const TEXT_IMAGE_ROWS: readonly SwitchRow[] = [
  {
    key: "showLinkPreviews",
    labelKey: "settings.text_images.link_preview.label",
    descKey: "settings.text_images.link_preview.desc",
  },
  {
    key: "showEmbeds",
    labelKey: "settings.text_images.embeds.label",
    descKey: "settings.text_images.embeds.desc",
  },
  {
    key: "inlineMedia",
    labelKey: "settings.text_images.inline.label",
    descKey: "settings.text_images.inline.desc",
  },
  {
    key: "animateGifs",
    labelKey: "settings.text_images.gifs.label",
    descKey: "settings.text_images.gifs.desc",
  },
];

export function createTextImagesPane(scope: CleanupScope): HTMLDivElement {
  const pane = createPane();
  for (const row of TEXT_IMAGE_ROWS) pane.append(createSwitchRow(row, scope));
  return pane;
}
