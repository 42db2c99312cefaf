// Injected before the page's scripts: a stand-in for the launcher's
// window.orvello. Replies come from window.__replies (a value, {error: text},
// or "hold" to leave the call pending); window.__emit(name, payload) sends an
// event to the current listeners; window.__calls records every command.
(() => {
  const listeners = new Map();
  window.__calls = [];
  window.__replies = Object.assign(
    {
      get_launcher_version_info: { current: "0.4.6", latest: "0.4.6", needs_update: false },
      get_orvello_version: { current: "1.8.2", latest: "1.8.2", needs_update: false },
      get_server_status: true,
      get_initial_state: "hold",
      probe_script_url: "hold",
      submit_support_contact: null,
      read_server_log: {
        filename: "pimsey-2026-12-15.log",
        filepath: "/home/user/.pimsey/logger/pimsey-2026-12-15.log",
        content: Array.from({ length: 40 }, (_, i) => `[2026-12-15 08:${String(i).padStart(2, "0")}:00] INFO server: request ${i} handled in ${(i * 7) % 50} ms`).join("\n"),
      },
    },
    window.__initialReplies || {},
  );
  window.orvello = {
    invoke(name, args) {
      window.__calls.push({ name, args });
      const reply = name in window.__replies ? window.__replies[name] : null;
      if (reply === "hold") return new Promise(() => {});
      if (reply && typeof reply === "object" && "error" in reply) return Promise.reject(new Error(reply.error));
      return Promise.resolve(reply);
    },
    listen(name, handler) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(handler);
      return Promise.resolve(() => listeners.get(name).delete(handler));
    },
  };
  window.__emit = (name, payload) => {
    const set = listeners.get(name);
    if (set) for (const h of [...set]) h(payload === undefined ? null : payload);
    return set ? set.size : 0;
  };
})();
