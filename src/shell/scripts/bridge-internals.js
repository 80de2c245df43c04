(function () {
  if (window.top !== window || location.protocol !== "app:" || location.host !== "main") return;
  if (typeof qt === "undefined" || !qt.webChannelTransport) return;
  const pending = new Map();
  const listeners = new Map();
  // Call ids are "<this load's nonce>:<n>": the native side outlives a reload, so a
  // late answer to an earlier load's call must not settle a call of this one.
  const nonce = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join("");
  let nextCall = 1;
  let nextListener = 1;
  let bridge = null;
  const waiting = [];
  const settle = (id, ok, json) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    const value = JSON.parse(json);
    if (ok) p.resolve(value); else p.reject(value);
  };
  new QWebChannel(qt.webChannelTransport, (channel) => {
    bridge = channel.objects.bridge;
    bridge.answered.connect((id, ok, json) => {
      if (typeof id !== "string" || !id.startsWith(nonce + ":")) return;
      settle(id, ok, json);
    });
    // Events come in batches, three entries each: the name, the id, and the payload
    // after "j" (JSON text, parsed only when someone listens) or "t" (a text as it is).
    bridge.events.connect((batch) => {
      for (let i = 0; i + 2 < batch.length; i += 3) {
        const handlers = listeners.get(batch[i]);
        if (!handlers || handlers.size === 0) continue;
        const text = batch[i + 2];
        let payload;
        try { payload = text[0] === "t" ? text.slice(1) : JSON.parse(text.slice(1)); } catch (e) { console.error(e); continue; }
        const event = { event: batch[i], id: Number(batch[i + 1]), payload };
        for (const h of Array.from(handlers.values())) {
          try { h(event); } catch (e) { console.error(e); }
        }
      }
    });
    for (const send of waiting.splice(0)) send();
  });
  const internals = Object.freeze({
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = nonce + ":" + nextCall++;
        pending.set(id, { resolve, reject });
        let text;
        try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) {
          pending.delete(id);
          reject(String(e));
          return;
        }
        // An answer given at once comes with the call's reply: "1" or "0", then its JSON.
        const send = () =>
          bridge.invoke(String(cmd), text, id, (reply) => {
            if (typeof reply === "string" && reply !== "") settle(id, reply[0] === "1", reply.slice(1));
          });
        if (bridge) send(); else waiting.push(send);
      });
    },
    addListener(event, handler) {
      const id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return id;
    },
    removeListener(event, id) {
      const handlers = listeners.get(event);
      if (handlers) handlers.delete(id);
    },
  });
  Object.defineProperty(window, "__ZORVANE_INTERNALS__", { value: internals, writable: false, configurable: false });
})();
