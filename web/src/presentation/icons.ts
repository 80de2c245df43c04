// The line icons of the interface, drawn on a 24 x 24 grid. Each drawing inherits
// stroke, caps and joins from the svg element, so it takes the text colour of
// wherever it is placed and scales with the size it is made at.

const SVG_NS = "http://www.w3.org/2000/svg";

export const ICON_MARKUP: Readonly<Record<string, string>> = {
  mic: '<rect x="9" y="2" width="6" height="12" rx="3"/><path d="M5 10v1a7 7 0 0 0 14 0v-1"/><line x1="12" y1="18" x2="12" y2="22"/><line x1="8" y1="22" x2="16" y2="22"/>',
  "mic-off":
    '<path d="M9 5.6L9.03 4.6 9.28 3.74 9.53 3.3 9.84 2.91 10.56 2.37 11.02 2.17 11.5 2.04 12.4 2.03 12.89 2.13 13.35 2.32 14.09 2.84 14.42 3.22 14.7 3.69 14.89 4.21 14.98 4.7 15 11 14.95 11.55"/><path d="M5 10L5.06 11.9 5.22 12.74 5.48 13.55 5.86 14.37 6.29 15.05 6.86 15.75 7.51 16.37 8.24 16.91 9.03 17.34 9.88 17.67 10.75 17.89 11.55 17.99 12.45 17.99 13.35 17.87 14.22 17.64M18.01 14.59L18.52 13.55 18.84 12.49 18.98 11.5 19 10"/><line x1="12" y1="18" x2="12" y2="22"/><line x1="8" y1="22" x2="16" y2="22"/><line x1="2" y1="2" x2="22" y2="22"/>',
  headphones:
    '<path d="M4 15v-3a8 8 0 0 1 16 0v3"/><rect x="2" y="14" width="5" height="7" rx="2"/><rect x="17" y="14" width="5" height="7" rx="2"/>',
  "headphones-off":
    '<path d="M4 15v-3a8 8 0 0 1 16 0v3"/><rect x="2" y="14" width="5" height="7" rx="2"/><rect x="17" y="14" width="5" height="7" rx="2"/><line x1="2" y1="2" x2="22" y2="22"/>',
  camera: '<rect x="2" y="6" width="14" height="12" rx="2"/><path d="M16 10l6-3v10l-6-3"/>',
  "camera-off":
    '<path d="M9.4 6L14.2 6.01 14.88 6.2 15.38 6.55 15.8 7.12 15.99 7.8 16 12.6M14.5 17.94L14 18 3.9 18 3.17 17.82 2.55 17.38 2.16 16.79 2 16.1 2 7.9 2.08 7.45 2.25 7.03 2.55 6.62 2.9 6.33"/><path d="M16 10L22 7 22 17 18.82 15.41"/><line x1="2" y1="2" x2="22" y2="22"/>',
  monitor:
    '<rect x="2" y="3" width="20" height="14" rx="2"/><line x1="12" y1="17" x2="12" y2="21"/><line x1="8" y1="21" x2="16" y2="21"/>',
  "monitor-off":
    '<path d="M6.4 3L20.1 3 20.79 3.16 21.38 3.55 21.82 4.17 22 4.9 22 15.1 21.86 15.74 21.52 16.3 21.06 16.7 20.4 16.96M13.6 17L3.9 17 3.21 16.84 2.59 16.41 2.16 15.79 2 15.1 2 5.4"/><line x1="12" y1="17" x2="12" y2="21"/><line x1="8" y1="21" x2="16" y2="21"/><line x1="2" y1="2" x2="22" y2="22"/>',
  phone: '<path d="M19 3h-3l-2 5 2.5 1.5a11 11 0 0 1-5 5L10 12l-5 2v3a2 2 0 0 0 2 2A15 15 0 0 0 21 5a2 2 0 0 0-2-2z"/>',
  "phone-off":
    '<path d="M17.32 13.91L18.31 12.65 19.16 11.29 19.84 9.9 20.37 8.44 20.79 6.69 21 5 20.86 4.26 20.45 3.62 19.88 3.2 19.3 3.02 16 3 14 8 16.5 9.5 15.85 10.64 15.1 11.66M8.97 12.41L5 14 5.01 17.2 5.2 17.88 5.55 18.38 6.03 18.75 6.7 18.98 7.3 18.98 8.59 18.81 9.86 18.53 11.15 18.13 12.4 17.61 13.55 17.01"/><line x1="2" y1="2" x2="22" y2="22"/>',
  "volume-2":
    '<polygon points="11 5 6 9 2 9 2 15 6 15 11 19"/><path d="M15.5 8.5a5 5 0 0 1 0 7"/><path d="M18.5 5.5a9 9 0 0 1 0 13"/>',
  "volume-x":
    '<polygon points="11 5 6 9 2 9 2 15 6 15 11 19"/><line x1="16" y1="9" x2="22" y2="15"/><line x1="22" y1="9" x2="16" y2="15"/>',
  pin: '<path d="M12 22C8 17.5 5 13.5 5 9.5a7 7 0 0 1 14 0c0 4-3 8-7 12.5z"/><circle cx="12" cy="9.5" r="2.5"/>',
  "pin-off":
    '<path d="M15.01 18.41L12 22 9.91 19.57 8.41 17.65 7.26 15.98 6.31 14.33 5.6 12.71 5.2 11.3 5.01 9.9 5.07 8.5M7.55 4.1L8.59 3.39 9.78 2.86 11.05 2.56 12.35 2.51 13.64 2.7 14.87 3.12 15.97 3.73 16.93 4.53 17.71 5.45 18.36 6.58 18.77 7.71 18.97 8.9 18.98 10.1 18.76 11.5 18.32 12.91 17.71 14.28"/><path d="M14.17 10.75L14.45 10 14.48 9.2 14.26 8.43 13.8 7.77 13.16 7.29 12.35 7.03 11.5 7.05 10.75 7.33"/><line x1="2" y1="2" x2="22" y2="22"/>',
  users:
    '<circle cx="9" cy="8" r="4"/><path d="M2 21v-1a6 6 0 0 1 6-6h2a6 6 0 0 1 6 6v1"/><path d="M16 3.3a4 4 0 0 1 0 7.4"/><path d="M18 14.2a5 5 0 0 1 4 4.8v2"/>',
  settings:
    '<polygon points="19.18 10.21 21.9 10.61 21.9 13.39 19.18 13.79 18.34 15.81 19.99 18.02 18.02 19.99 15.81 18.34 13.79 19.18 13.39 21.9 10.61 21.9 10.21 19.18 8.19 18.34 5.98 19.99 4.01 18.02 5.66 15.81 4.82 13.79 2.1 13.39 2.1 10.61 4.82 10.21 5.66 8.19 4.01 5.98 5.98 4.01 8.19 5.66 10.21 4.82 10.61 2.1 13.39 2.1 13.79 4.82 15.81 5.66 18.02 4.01 19.99 5.98 18.34 8.19"/><circle cx="12" cy="12" r="3"/>',
  smile:
    '<circle cx="12" cy="12" r="10"/><path d="M8 14.5a4.5 4.5 0 0 0 8 0"/><line x1="9" y1="9" x2="9.01" y2="9"/><line x1="15" y1="9" x2="15.01" y2="9"/>',
  send: '<path d="M21.5 2.5L2.5 10l7 3.5 3.5 7z"/><line x1="21.5" y1="2.5" x2="9.5" y2="13.5"/>',
  reply: '<polyline points="9 14 4 9 9 4"/><path d="M4 9h9a7 7 0 0 1 7 7v4"/>',
  pencil: '<path d="M16.5 3.5a2.2 2.2 0 0 1 3 3L8 18l-4 1 1-4z"/><line x1="14.5" y1="5.5" x2="17.5" y2="8.5"/>',
  "trash-2":
    '<line x1="3" y1="6" x2="21" y2="6"/><path d="M9 6V4a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2"/><path d="M5 6l1 14a2 2 0 0 0 2 2h8a2 2 0 0 0 2-2l1-14"/><line x1="10" y1="10" x2="10" y2="17"/><line x1="14" y1="10" x2="14" y2="17"/>',
  "file-text":
    '<path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z"/><polyline points="14 2 14 8 20 8"/><line x1="8" y1="9" x2="10" y2="9"/><line x1="8" y1="13" x2="16" y2="13"/><line x1="8" y1="17" x2="16" y2="17"/>',
  download:
    '<path d="M3 15v4a2 2 0 0 0 2 2h14a2 2 0 0 0 2-2v-4"/><polyline points="7 10 12 15 17 10"/><line x1="12" y1="15" x2="12" y2="3"/>',
  "chevron-down": '<polyline points="6 9 12 15 18 9"/>',
  "chevron-right": '<polyline points="9 6 15 12 9 18"/>',
  x: '<line x1="18" y1="6" x2="6" y2="18"/><line x1="6" y1="6" x2="18" y2="18"/>',
  eye: '<path d="M2 12C4.5 7.5 8 5 12 5s7.5 2.5 10 7c-2.5 4.5-6 7-10 7s-7.5-2.5-10-7z"/><circle cx="12" cy="12" r="3"/>',
  "eye-off":
    '<path d="M15.02 18.5L13.76 18.83 12.4 18.99 11.01 18.95 9.66 18.7 8.37 18.26 7.12 17.63 5.94 16.81 4.81 15.81 4.05 14.99 3.33 14.08 2 12 3.33 9.92 4.05 9.01 4.78 8.22M8.98 5.5L10.24 5.17 11.6 5.01 12.99 5.05 14.34 5.3 15.63 5.74 16.88 6.37 18.06 7.19 19.19 8.19 19.95 9.01 20.67 9.92 22 12 20.67 14.08 19.95 14.99 19.22 15.78"/><path d="M9.03 12.45L9.32 13.35 9.88 14.12 10.65 14.68 11.55 14.97M14.97 11.55L14.68 10.65 14.16 9.91 13.78 9.58 13.35 9.32 12.45 9.03"/><line x1="2" y1="2" x2="22" y2="22"/>',
  play: '<polygon points="6 3 20 12 6 21"/>',
  pause: '<rect x="6" y="4" width="4" height="16" rx="1"/><rect x="14" y="4" width="4" height="16" rx="1"/>',
  check: '<polyline points="4 12.5 9 17.5 20 6.5"/>',
  "external-link":
    '<path d="M18 14v5a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h5"/><polyline points="15 3 21 3 21 9"/><line x1="10" y1="14" x2="21" y2="3"/>',
  loader: '<path d="M21 12a9 9 0 1 1-9-9"/>',
  "arrow-right": '<line x1="4" y1="12" x2="20" y2="12"/><polyline points="13 5 20 12 13 19"/>',
  hash: '<line x1="4" y1="9" x2="20" y2="9"/><line x1="4" y1="15" x2="20" y2="15"/><line x1="10" y1="3" x2="8" y2="21"/><line x1="16" y1="3" x2="14" y2="21"/>',
  "triangle-alert":
    '<path d="M10.3 3.9L1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z"/><line x1="12" y1="9" x2="12" y2="13"/><line x1="12" y1="17" x2="12.01" y2="17"/>',
  user: '<circle cx="12" cy="8" r="4"/><path d="M4 21v-1a7 7 0 0 1 7-7h2a7 7 0 0 1 7 7v1"/>',
  palette:
    '<path d="M12 2C6.5 2 2 6.5 2 12s4.5 10 10 10c1.4 0 2.2-.9 2.2-2 0-1.4-1.2-1.8-1.2-3s1-2 2.2-2H18a4 4 0 0 0 4-4c0-5-4.5-9-10-9z"/><circle cx="7" cy="12" r="1.5" fill="currentColor"/><circle cx="9" cy="7.5" r="1.5" fill="currentColor"/><circle cx="14.5" cy="6.5" r="1.5" fill="currentColor"/><circle cx="18" cy="10" r="1.5" fill="currentColor"/>',
  bell: '<path d="M6 8a6 6 0 0 1 12 0c0 7 3 9 3 9H3s3-2 3-9"/><path d="M10 20a2 2 0 0 0 4 0"/>',
  keyboard:
    '<rect x="2" y="5" width="20" height="14" rx="2"/><line x1="6" y1="9" x2="6.01" y2="9"/><line x1="10" y1="9" x2="10.01" y2="9"/><line x1="14" y1="9" x2="14.01" y2="9"/><line x1="18" y1="9" x2="18.01" y2="9"/><line x1="6" y1="12.5" x2="6.01" y2="12.5"/><line x1="10" y1="12.5" x2="10.01" y2="12.5"/><line x1="14" y1="12.5" x2="14.01" y2="12.5"/><line x1="18" y1="12.5" x2="18.01" y2="12.5"/><line x1="8" y1="16" x2="16" y2="16"/>',
  "scroll-text":
    '<path d="M5 3a2 2 0 0 0-2 2v2h4V5a2 2 0 0 0-2-2h12a2 2 0 0 1 2 2v12"/><path d="M7 5v14a2 2 0 0 0 2 2h11a2 2 0 0 0 2-2v-2H11v2a2 2 0 0 1-2 2"/><line x1="10" y1="8" x2="16" y2="8"/><line x1="10" y1="12" x2="16" y2="12"/>',
  image:
    '<rect x="3" y="3" width="18" height="18" rx="2"/><circle cx="8.5" cy="8.5" r="1.5"/><polyline points="21 15 16 10 5 21"/>',
  signal:
    '<rect x="2" y="12" width="3" height="4" rx="0.5" fill="currentColor"/><rect x="7" y="8" width="3" height="8" rx="0.5" fill="currentColor"/><rect x="12" y="4" width="3" height="12" rx="0.5" fill="currentColor"/><rect x="17" y="0" width="3" height="16" rx="0.5" fill="currentColor"/>',
  "log-out":
    '<path d="M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4"/><polyline points="16 17 21 12 16 7"/><line x1="21" y1="12" x2="9" y2="12"/>',
  zap: '<polygon points="13 2 3 14 12 14 11 22 21 10 12 10 13 2"/>',
  bold: '<path d="M6 4h8a4 4 0 0 1 0 8H6z"/><path d="M6 12h9a4 4 0 0 1 0 8H6z"/>',
  italic:
    '<line x1="19" y1="4" x2="10" y2="4"/><line x1="14" y1="20" x2="5" y2="20"/><line x1="15" y1="4" x2="9" y2="20"/>',
  strikethrough:
    '<path d="M16.5 6.5A4.5 3.5 0 0 0 12 4h-.5a4 4 0 0 0 0 8h1a4 4 0 0 1 0 8H12a4.5 3.5 0 0 1-4.5-2.5"/><line x1="4" y1="12" x2="20" y2="12"/>',
  code: '<polyline points="16 18 22 12 16 6"/><polyline points="8 6 2 12 8 18"/>',
  quote:
    '<path d="M10 11H6a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h3a1 1 0 0 1 1 1v4c0 3-1.5 5-4 6"/><path d="M19 11h-4a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h3a1 1 0 0 1 1 1v4c0 3-1.5 5-4 6"/>',
  search: '<circle cx="11" cy="11" r="7"/><line x1="21" y1="21" x2="16" y2="16"/>',
  clock: '<circle cx="12" cy="12" r="10"/><polyline points="12 6 12 12 15.5 14"/>',
  "check-check": '<polyline points="2 12.5 6.5 17 15 8"/><polyline points="11 15.5 12.5 17 21 8"/>',
  "refresh-cw":
    '<path d="M4 12A8.5 8.5 0 0 1 20 8"/><polyline points="20 3 20 8 15 8"/><path d="M20 12A8.5 8.5 0 0 1 4 16"/><polyline points="4 21 4 16 9 16"/>',
};

/** A new icon element; an unknown name gives an empty drawing with the same attributes. */
// Built once per name and size, then cloned: a list renders the same few icons in every row.
const iconTemplates = new Map<string, SVGSVGElement>();

export function createIcon(name: string, size = 24): SVGSVGElement {
  const key = `${name} ${size}`;
  let template = iconTemplates.get(key);
  if (!template || template.ownerDocument !== document) {
    template = buildIcon(name, size);
    iconTemplates.set(key, template);
  }
  return template.cloneNode(true) as SVGSVGElement;
}

function buildIcon(name: string, size: number): SVGSVGElement {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("width", String(size));
  svg.setAttribute("height", String(size));
  svg.setAttribute("fill", "none");
  svg.setAttribute("stroke", "currentColor");
  svg.setAttribute("stroke-width", "2");
  svg.setAttribute("stroke-linecap", "round");
  svg.setAttribute("stroke-linejoin", "round");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("data-icon", name);
  svg.classList.add("icon");
  // The markup is a constant of this module, never outside text.
  const markup = Object.prototype.hasOwnProperty.call(ICON_MARKUP, name) ? ICON_MARKUP[name] : "";
  svg.innerHTML = markup;
  return svg;
}

const SIGNAL_BARS = [
  { x: 2, y: 12, height: 4 },
  { x: 7, y: 8, height: 8 },
  { x: 12, y: 4, height: 12 },
  { x: 17, y: 0, height: 16 },
] as const;

/** The four-bar connection-quality sign; the first `filledBars` bars take `colour`. */
export function createSignalBars(filledBars: number, colour: string, size = 16): SVGSVGElement {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("width", String(size));
  svg.setAttribute("height", String(size));
  svg.setAttribute("viewBox", "0 0 22 16");
  svg.setAttribute("fill", "none");
  SIGNAL_BARS.forEach((bar, index) => {
    const rect = document.createElementNS(SVG_NS, "rect");
    rect.setAttribute("x", String(bar.x));
    rect.setAttribute("y", String(bar.y));
    rect.setAttribute("width", "3");
    rect.setAttribute("height", String(bar.height));
    rect.setAttribute("rx", "0.5");
    rect.setAttribute("fill", index < filledBars ? colour : "var(--bg-active, #383a40)");
    svg.appendChild(rect);
  });
  return svg;
}
