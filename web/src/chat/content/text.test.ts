import { afterEach, describe, expect, it, vi } from "vitest";
import { renderLinks, renderMessagePreview, renderMessageText } from "./text";

// A compact picture of the rendered nodes: elements as tag.class[children], text as "…".
function shape(node: Node): string {
  if (node.nodeType === Node.TEXT_NODE) return JSON.stringify(node.textContent);
  const el = node as Element;
  const name = el.tagName.toLowerCase() + (el.className ? `.${el.className.split(" ").join(".")}` : "");
  const kids = [...el.childNodes].map(shape).join(" ");
  return kids ? `${name}[${kids}]` : name;
}
const render = (text: string): string => [...renderMessageText(text).childNodes].map(shape).join(" ");

describe("renderMessageText", () => {
  it.each([
    ["***both***", 'div.msg-text[strong[em["both"]]]'],
    ["**bold**", 'div.msg-text[strong["bold"]]'],
    ["*it*", 'div.msg-text[em["it"]]'],
    ["~~gone~~", 'div.msg-text[s["gone"]]'],
    ["`a **b** c`", 'div.msg-text[code["a **b** c"]]'],
    ["**x *y* z**", 'div.msg-text[strong["x " em["y"] " z"]]'],
    ["> quoted *q*", 'div.msg-text[blockquote.msg-quote["quoted " em["q"]]]'],
    ["&gt; escaped", 'div.msg-text[blockquote.msg-quote["escaped"]]'],
    ["> a\n> b", 'div.msg-text[blockquote.msg-quote["a"] blockquote.msg-quote["b"]]'],
    ["one\ntwo", 'div.msg-text["one" br "two"]'],
    ["> q\nafter", 'div.msg-text[blockquote.msg-quote["q"] "after"]'],
    ["```\nline\n```", 'div.msg-codeblock-wrap[pre.msg-codeblock["line"] button.msg-codeblock-copy["Copy"]]'],
    ["```js\nx\n```", 'div.msg-codeblock-wrap[pre.msg-codeblock["js\\nx"] button.msg-codeblock-copy["Copy"]]'],
    [
      "before ```open\nrest *not bold*",
      'div.msg-text["before "] div.msg-codeblock-wrap[pre.msg-codeblock["open\\nrest *not bold*"] button.msg-codeblock-copy["Copy"]]',
    ],
    [
      "```x```\nafter  ",
      'div.msg-codeblock-wrap[pre.msg-codeblock["x"] button.msg-codeblock-copy["Copy"]] div.msg-text["after"]',
    ],
    ["see https://a.example/x?y=1 now", 'div.msg-text["see " a.msg-link["https://a.example/x?y=1"] " now"]'],
    ["HTTPS://A.EXAMPLE/", 'div.msg-text["HTTPS://A.EXAMPLE/"]'],
    ["(https://a.example/).", 'div.msg-text["(" a.msg-link["https://a.example/)."]]'],
    ["https://a.example/**x**", 'div.msg-text[a.msg-link["https://a.example/"] strong["x"]]'],
    ["hi @bob_2x-y", 'div.msg-text["hi " span.mention["@bob_2x"] "-y"]'],
    ["@anna ёж", 'div.msg-text[span.mention["@anna"] " ёж"]'],
    ["   \n\t ", ""],
    ["", ""],
  ])("%j", (input, expected) => {
    expect(render(input)).toBe(expected);
  });

  it("keeps hostile text as text: no element it names, no attribute it writes", () => {
    const hostile = [
      '<img src=x onerror="alert(1)">',
      "<script>alert(1)</script>",
      'https://a.example/"><script>alert(1)</script>',
      "javascript:alert(1)",
      "[x](javascript:alert(1))",
      '<a href="javascript:alert(1)">x</a>',
      "**<b onmouseover=alert(1)>**",
      "> <iframe src=//evil>",
      "```</pre><img src=x onerror=alert(1)>```",
    ];
    for (const text of hostile) {
      const host = document.createElement("div");
      host.appendChild(renderMessageText(text));
      expect(host.querySelectorAll("img, script, iframe, b").length, text).toBe(0);
      for (const a of host.querySelectorAll("a")) {
        expect(a.getAttribute("href"), text).toMatch(/^https?:\/\//);
        expect(a.getAttribute("rel")).toBe("noopener noreferrer");
        expect(a.getAttribute("target")).toBe("_blank");
      }
      for (const el of host.querySelectorAll("*")) {
        expect(
          [...el.attributes].map((at) => at.name).filter((n) => n.startsWith("on")),
          text,
        ).toEqual([]);
      }
      if (!/[*`]|^> /.test(text)) expect(host.textContent, text).toBe(text);
    }
  });

  it("renders a 4000-character line of asterisks, and deep nesting, without overflowing the stack", () => {
    expect(() => renderMessageText("*".repeat(4000))).not.toThrow();
    const deep = "~~".repeat(1000) + "x" + "~~".repeat(1000);
    const host = document.createElement("div");
    host.appendChild(renderMessageText(deep));
    expect(host.textContent).toContain("x");
  });
});

describe("renderMessagePreview", () => {
  const preview = (text: string): string => [...renderMessagePreview(text).childNodes].map(shape).join(" ");

  it.each([
    ["**bold** and `x`", 'strong["bold"] " and " code["x"]'],
    ["```ts\nconst a = 1;\n  return a;\n```", 'code["ts const a = 1; return a;"]'],
    ["see:\n```\nx\n```\nafter", '"see:" " " code["x"] " " "after"'],
    ["> quoted *q*\n> more", '"quoted " em["q"] " " "more"'],
    ["&gt; escaped", '"escaped"'],
    ["one\n\ntwo", '"one" " " "two"'],
    ["**a\nb**", '"**a" " " "b**"'],
    ["hi @bob at https://a.example/x", '"hi " span.mention["@bob"] " at https://a.example/x"'],
    ["```unclosed *x*", 'code["unclosed *x*"]'],
    ["  \n ``` ``` ", ""],
  ])("%j", (input, expected) => {
    expect(preview(input)).toBe(expected);
  });

  it("keeps hostile text as text and makes no link", () => {
    const host = document.createElement("div");
    host.appendChild(renderMessagePreview('<img src=x onerror="alert(1)"> https://a.example/"><script>x</script>'));
    expect(host.querySelectorAll("img, script, a").length).toBe(0);
    expect(host.textContent).toBe('<img src=x onerror="alert(1)"> https://a.example/"><script>x</script>');
  });
});

describe("code block copy button", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    ["Copied!", () => Promise.resolve()],
    ["Failed", () => Promise.reject(new Error("denied"))],
  ])("shows %s for 2 s, then Copy", async (label, writeText) => {
    vi.useFakeTimers();
    const write = vi.fn(writeText);
    Object.defineProperty(navigator, "clipboard", { value: { writeText: write }, configurable: true });
    const host = document.createElement("div");
    host.appendChild(renderMessageText("```\nsecret code\n```"));
    const button = host.querySelector<HTMLButtonElement>(".msg-codeblock-copy")!;
    button.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(write).toHaveBeenCalledWith("secret code");
    expect(button.textContent).toBe(label);
    await vi.advanceTimersByTimeAsync(1999);
    expect(button.textContent).toBe(label);
    await vi.advanceTimersByTimeAsync(1);
    expect(button.textContent).toBe("Copy");
  });
});

describe("renderLinks", () => {
  it("makes links and mentions only", () => {
    const host = document.createElement("div");
    host.appendChild(renderLinks("**@ann** joined https://x.example/a"));
    expect([...host.childNodes].map(shape).join(" ")).toBe(
      '"**" span.mention["@ann"] "** joined " a.msg-link["https://x.example/a"]',
    );
  });
});
