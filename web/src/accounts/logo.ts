// The product's mark over the sign-in form: "ZV" in the accent gradient over a
// blurred copy of itself.
const SVG_NS = "http://www.w3.org/2000/svg";

function svg<K extends keyof SVGElementTagNameMap>(
  tag: K,
  attributes: Record<string, string>,
  text?: string,
): SVGElementTagNameMap[K] {
  const element = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
  if (text !== undefined) element.textContent = text;
  return element;
}

export function createLogo(): SVGSVGElement {
  const mark = svg("svg", {
    width: "80",
    height: "50",
    viewBox: "0 0 140 80",
    class: "zv-logo",
    "aria-hidden": "true",
  });
  const defs = svg("defs", {});
  const gradient = svg("linearGradient", { id: "zv-grad-form", x1: "0%", y1: "0%", x2: "100%", y2: "0%" });
  gradient.append(
    svg("stop", { offset: "0%", "stop-color": "#00c8ff" }),
    svg("stop", { offset: "100%", "stop-color": "#7b2fff" }),
  );
  const filter = svg("filter", { id: "zv-glow-form", x: "-20%", y: "-20%", width: "140%", height: "140%" });
  filter.append(
    svg("feGaussianBlur", { in: "SourceGraphic", stdDeviation: "5", result: "blur" }),
    svg("feComposite", { in: "SourceGraphic", in2: "blur", operator: "over" }),
  );
  defs.append(gradient, filter);
  const letters = (extra: Record<string, string>) =>
    svg(
      "text",
      {
        x: "70",
        y: "62",
        "text-anchor": "middle",
        "font-family": "'Segoe UI',system-ui,sans-serif",
        "font-size": "68",
        "font-weight": "900",
        "letter-spacing": "-4",
        fill: "url(#zv-grad-form)",
        ...extra,
      },
      "ZV",
    );
  mark.append(defs, letters({ class: "zv-glow-layer", opacity: "0.4", filter: "url(#zv-glow-form)" }), letters({}));
  return mark;
}
