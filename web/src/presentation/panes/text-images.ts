// Text & Images: four switches read by the message renderers.
import { createPane, createSwitchRow, type SwitchRow } from "./setting-rows";

const TEXT_IMAGE_ROWS: readonly SwitchRow[] = [
  {
    key: "showLinkPreviews",
    labelKey: "settings.text_images.link_preview.label",
    descKey: "settings.text_images.link_preview.desc",
    fallback: true,
  },
  {
    key: "showEmbeds",
    labelKey: "settings.text_images.embeds.label",
    descKey: "settings.text_images.embeds.desc",
    fallback: true,
  },
  {
    key: "inlineMedia",
    labelKey: "settings.text_images.inline.label",
    descKey: "settings.text_images.inline.desc",
    fallback: true,
  },
  {
    key: "animateGifs",
    labelKey: "settings.text_images.gifs.label",
    descKey: "settings.text_images.gifs.desc",
    fallback: true,
  },
];

export function createTextImagesPane(signal: AbortSignal): HTMLDivElement {
  const pane = createPane();
  for (const row of TEXT_IMAGE_ROWS) pane.append(createSwitchRow(row, signal));
  return pane;
}
