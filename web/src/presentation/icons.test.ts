import { describe, expect, it } from "vitest";
import { createIcon, createSignalBars, ICON_MARKUP } from "./icons";

const SVG_NS = "http://www.w3.org/2000/svg";

describe("createIcon", () => {
  it.each([
    ["pin", 16, "16"],
    ["mic-off", undefined, "24"],
    ["volume-2", 14, "14"],
  ])("%s at size %s carries the icon attributes", (name, size, expected) => {
    const svg = size === undefined ? createIcon(name) : createIcon(name, size);
    expect(svg.namespaceURI).toBe(SVG_NS);
    expect(svg.getAttributeNames()).toEqual([
      "viewBox",
      "width",
      "height",
      "fill",
      "stroke",
      "stroke-width",
      "stroke-linecap",
      "stroke-linejoin",
      "aria-hidden",
      "data-icon",
      "class",
    ]);
    expect(svg.getAttribute("viewBox")).toBe("0 0 24 24");
    expect(svg.getAttribute("width")).toBe(expected);
    expect(svg.getAttribute("height")).toBe(expected);
    expect(svg.getAttribute("stroke")).toBe("currentColor");
    expect(svg.getAttribute("data-icon")).toBe(name);
    expect(svg.classList.contains("icon")).toBe(true);
    expect(svg.children.length).toBeGreaterThan(0);
    for (const child of svg.children) expect(child.namespaceURI).toBe(SVG_NS);
  });

  it("gives a separate element each time: a change to one leaves the next as drawn", () => {
    const first = createIcon("pin", 16);
    const drawn = first.innerHTML;
    first.classList.add("active");
    first.firstElementChild!.remove();
    const second = createIcon("pin", 16);
    expect(second).not.toBe(first);
    expect(second.getAttribute("class")).toBe("icon");
    expect(second.innerHTML).toBe(drawn);
  });

  it("gives an empty drawing for a name outside the table", () => {
    const svg = createIcon("no-such-icon", 20);
    expect(svg.getAttribute("data-icon")).toBe("no-such-icon");
    expect(svg.getAttribute("width")).toBe("20");
    expect(svg.childNodes.length).toBe(0);
    expect(createIcon("toString").childNodes.length).toBe(0);
  });

  it("holds the 54 drawings; every -off one ends with the stroke from (2, 2) to (22, 22)", () => {
    const names = Object.keys(ICON_MARKUP);
    expect(names).toHaveLength(54);
    const offNames = names.filter((name) => name.endsWith("-off"));
    expect(offNames).toEqual([
      "mic-off",
      "headphones-off",
      "camera-off",
      "monitor-off",
      "phone-off",
      "pin-off",
      "eye-off",
    ]);
    for (const name of offNames) {
      expect(names).toContain(name.slice(0, -4));
      const stroke = createIcon(name).lastElementChild;
      expect(stroke?.tagName).toBe("line");
      expect(["x1", "y1", "x2", "y2"].map((a) => stroke?.getAttribute(a))).toEqual(["2", "2", "22", "22"]);
    }
  });

  it("draws only geometry; paint colours only on the palette dots and signal bars", () => {
    for (const [name, markup] of Object.entries(ICON_MARKUP)) {
      const svg = createIcon(name);
      for (const element of svg.querySelectorAll("*")) {
        expect(["path", "line", "polyline", "polygon", "rect", "circle"]).toContain(element.tagName);
        if (element.hasAttribute("fill")) {
          expect(["palette", "signal"]).toContain(name);
          expect(element.getAttribute("fill")).toBe("currentColor");
        }
        expect(element.hasAttribute("stroke")).toBe(false);
      }
      expect(markup).not.toMatch(/<(?!\/?(path|line|polyline|polygon|rect|circle)\b)/);
    }
  });
});

describe("createSignalBars", () => {
  const fills = (svg: SVGSVGElement): (string | null)[] => [...svg.children].map((bar) => bar.getAttribute("fill"));
  const EMPTY = "var(--bg-active, #383a40)";

  it.each([
    [0, [EMPTY, EMPTY, EMPTY, EMPTY]],
    [2, ["#0f0", "#0f0", EMPTY, EMPTY]],
    [4, ["#0f0", "#0f0", "#0f0", "#0f0"]],
    [7, ["#0f0", "#0f0", "#0f0", "#0f0"]],
  ])("%i filled bars", (count, expected) => {
    expect(fills(createSignalBars(count, "#0f0"))).toEqual(expected);
  });

  it("stands four bars on the bottom of a 22 x 16 box, 16 pixels by default", () => {
    const svg = createSignalBars(1, "var(--green)");
    expect(svg.getAttribute("width")).toBe("16");
    expect(svg.getAttribute("viewBox")).toBe("0 0 22 16");
    expect(svg.hasAttribute("class")).toBe(false);
    expect(svg.hasAttribute("aria-hidden")).toBe(false);
    const bars = [...svg.children].map((bar) => ["x", "y", "height", "rx"].map((a) => bar.getAttribute(a)));
    expect(bars).toEqual([
      ["2", "12", "4", "0.5"],
      ["7", "8", "8", "0.5"],
      ["12", "4", "12", "0.5"],
      ["17", "0", "16", "0.5"],
    ]);
    expect(fills(svg)[0]).toBe("var(--green)");
    expect(createSignalBars(1, "red", 12).getAttribute("height")).toBe("12");
  });
});
