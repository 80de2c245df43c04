(function () {
  const internals = window.__ZORVANE_INTERNALS__;
  if (!internals) return;
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    const a = e.composedPath().find((el) => el instanceof Node && el.nodeName.toUpperCase() === "A");
    if (!a || !a.href) return;
    if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href); } catch { return; }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    e.preventDefault();
    internals.invoke("plugin:opener|open_url", { url: url.href }).catch((err) => console.error(err));
  });
})();
