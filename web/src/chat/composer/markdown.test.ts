import { describe, expect, it } from "vitest";
import { codePointLength, editorToMarkdown, markdownToEditor, sanitizePastedHtml } from "./markdown";

const html = (nodes: Node[] | DocumentFragment): string => {
  const d = document.createElement("div");
  d.append(...(nodes instanceof DocumentFragment ? [nodes] : nodes));
  return d.innerHTML;
};

describe("markdown", () => {
  it.each([
    ["**bold** and *it*", "<strong>bold</strong> and <em>it</em>"],
    ["***both***", "<strong><em>both</em></strong>"],
    ["~~gone~~ `a*b*`", "<s>gone</s> <code>a*b*</code>"],
    ["line\nnext", "line<br>next"],
    ["> quoted\nafter", '<blockquote class="msg-editor-quote">quoted</blockquote>after'],
  ])("%j round-trips", (md, editor) => {
    const frag = markdownToEditor(md);
    expect(html(frag)).toBe(editor);
    const div = document.createElement("div");
    div.innerHTML = editor;
    expect(editorToMarkdown(div).replace(/\n$/, "")).toBe(md.replace("> quoted\nafter", "> quoted\nafter"));
  });

  it("drops zero-width spaces and turns no-break spaces into blanks", () => {
    const div = document.createElement("div");
    div.innerHTML = "a\u00a0b<br>\u200b";
    expect(editorToMarkdown(div)).toBe("a b");
  });

  it.each([
    ["<p>one</p><p>two</p>", "one<br>two"],
    ['<a href="x" onclick="alert(1)">link</a>', "link"],
    ["<b>a</b> <i>b</i>", "<b>a</b> <i>b</i>"],
    ["<div>\n  <b>x</b>\n</div>", "<b>x</b>"],
    ["<script>alert(1)</script>", ""],
    ['<b style="color:red" onmouseover="x()">bold</b><img src=x onerror="window.__ran=1">', "<b>bold</b>"],
    ["<blockquote>q</blockquote>", '<blockquote class="msg-editor-quote">q</blockquote>'],
    ["<br><span>t</span><br>", "t"],
  ])("sanitises %j", (input, expected) => {
    expect(html(sanitizePastedHtml(input))).toBe(expected);
    expect((window as unknown as { __ran?: number }).__ran).toBeUndefined();
  });

  it("counts code points", () => {
    expect(codePointLength("a😀b")).toBe(3);
    expect(codePointLength("😀".repeat(4000))).toBe(4000);
  });
});
