import DOMPurify from "dompurify";
import { afterEach, describe, expect, it } from "vitest";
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

  it.each([
    ["<b><strong>w</strong></b>", "**w**"],
    ["<i><em>w</em></i>", "*w*"],
    ["<strong>a <b>w</b></strong>", "**a w**"],
    ["<b><i>w</i></b>", "***w***"],
    ["<i><b><em>w</em></b></i>", "***w***"],
  ])("writes one marker for alike elements nested: %s", (editor, md) => {
    const div = document.createElement("div");
    div.innerHTML = editor;
    expect(editorToMarkdown(div)).toBe(md);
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
    ["<table><thead><tr><th>Head</th></tr></thead><tbody><tr><td>cell</td></tr></tbody></table>", "Headcell"],
    ["<html><head><title>T</title><style>b{}</style></head><body><b>x</b></body></html>", "<b>x</b>"],
  ])("sanitises %j", (input, expected) => {
    expect(html(sanitizePastedHtml(input))).toBe(expected);
  });

  // Each tries to run `window.__ran = 1` or to smuggle markup through the paste.
  const ATTACKS: [string, string][] = [
    ['<img src=x onerror="window.__ran=1">', ""],
    ['<b onclick="window.__ran=1" style="background:url(javascript:window.__ran=1)">b</b>', "<b>b</b>"],
    [
      '<a href="javascript:window.__ran=1">js</a> <a href="data:text/html,<script>window.__ran=1</script>">data</a>',
      "js data",
    ],
    ['<a href=" jav&#x09;ascript:window.__ran=1">tab</a>', "tab"],
    ['<style>@import "javascript:window.__ran=1"</style>text', "text"],
    ['<svg><g onload="window.__ran=1"><text>in svg</text></g></svg>after', "after"],
    ['<svg><style><img src=x onerror="window.__ran=1"></style></svg>', ""],
    ['<math><mtext><table><mglyph><style><img src=x onerror="window.__ran=1">', ""],
    ['<math><mi xlink:href="javascript:window.__ran=1">m</mi></math>', ""],
    ['<form><math><mtext></form><form><mglyph><style></math><img src onerror="window.__ran=1">', ""],
    ['<noscript><p title="</noscript><img src=x onerror=window.__ran=1>">', ""],
    ['<xmp><img src=x onerror="window.__ran=1"></xmp>', ""],
    ['<template><img src=x onerror="window.__ran=1"></template>kept', "kept"],
    ['<iframe srcdoc="<script>window.__ran=1</script>"></iframe><object data="javascript:1"></object>', ""],
    ['<b><i id="x" data-x="1" aria-label="y"><s>nested</s></i></b>', "<b><i><s>nested</s></i></b>"],
    ['<custom-el onmouseover="window.__ran=1">own</custom-el>', "own"],
    ['<p>a<!-- <img src=x onerror="window.__ran=1"> -->b</p>', "ab"],
  ];
  afterEach(() => void (DOMPurify.isSupported = true));
  it("a paste far past the message limit keeps what a message can hold, its attributes gone", () => {
    const row = (n: number) => `<p style="color:red" class="x${n}"><b data-n="${n}">line ${n}</b> text</p>`;
    const big = Array.from({ length: 3000 }, (_, n) => row(n)).join("");
    const out = document.createElement("div");
    out.append(...sanitizePastedHtml(big, 400));
    expect(out.textContent!.length).toBeGreaterThanOrEqual(400);
    expect(out.textContent!.length).toBeLessThan(450);
    expect(out.textContent).toContain("line 0 text");
    expect(out.querySelectorAll("b").length).toBeGreaterThan(0);
  });
  // Where DOMPurify cannot run, the walk alone must still hold.
  describe.each([true, false])("with the first pass %s", (first) => {
    it.each(ATTACKS)("keeps attacks out: %j", async (input, expected) => {
      DOMPurify.isSupported = first;
      const nodes = sanitizePastedHtml(input);
      expect(html(nodes)).toBe(expected);
      // What comes out carries no attribute anywhere (the quote's class is the editor's own).
      const holder = document.createElement("div");
      holder.append(...nodes);
      document.body.append(holder);
      for (const el of holder.querySelectorAll("*")) expect(el.attributes.length).toBe(0);
      await new Promise((r) => setTimeout(r, 20));
      holder.remove();
      expect((window as unknown as { __ran?: number }).__ran).toBeUndefined();
    });
  });

  it("counts code points", () => {
    expect(codePointLength("a😀b")).toBe(3);
    expect(codePointLength("😀".repeat(4000))).toBe(4000);
  });
});
