(function () {
  const internals = window.__ZORVANE_INTERNALS__;
  if (!internals) return;
  const core = Object.freeze({
    invoke: (cmd, args) => internals.invoke(cmd, args),
    async listen(event, handler) {
      const nativeId = await internals.invoke("plugin:event|listen", { event });
      const id = internals.addListener(event, handler);
      return () => {
        internals.removeListener(event, id);
        internals.invoke("plugin:event|unlisten", { event, eventId: nativeId }).catch(() => {});
      };
    },
  });
  Object.defineProperty(window, "__ZORVANE__", { value: { core }, writable: false, configurable: false });
})();
