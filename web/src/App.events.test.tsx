import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { initialState, logLines, startOnCommandScreen, startPage } from "./test/page";

afterEach(() => {
  vi.restoreAllMocks();
});

const buttons = (container: HTMLElement) =>
  [...container.querySelectorAll(".error-actions button")].map((b) => b.textContent);

describe("install-log", () => {
  const bar40 = "###### 40.0%";
  const bar52 = " ######## 52.3%";
  const cases: { name: string; lines: string[]; shown: string[] }[] = [
    { name: "a redrawn bar stays one line", lines: [bar40, bar52], shown: [bar52] },
    { name: "a step after a bar is appended", lines: [bar40, bar52, "==> Done"], shown: [bar52, "==> Done"] },
    { name: "text with a percentage is not a bar", lines: [bar40, "50% done"], shown: [bar40, "50% done"] },
    { name: "hashes without a percentage are not a bar", lines: [bar40, "#####"], shown: [bar40, "#####"] },
    { name: "the first line is always appended", lines: [bar40], shown: [bar40] },
    { name: "a bar after text is appended", lines: ["fetching", bar40, bar52], shown: ["fetching", bar52] },
    { name: "empty lines are kept", lines: ["a", "", "b"], shown: ["a", "", "b"] },
  ];

  it.each(cases)("$name", async ({ lines, shown }) => {
    const { container, send } = await startPage();
    await send("initial-state", initialState({ starting: true }));
    for (const line of lines) await send("install-log", line);
    await waitFor(() => expect(logLines(container)).toEqual(shown));
  });

  it("keeps lines that arrive before any screen and draws them with their classes", async () => {
    const { container, send } = await startPage();
    for (const line of ["==> Step", "  [i] info", "[+] ok", " [x] bad", "plain", "  ==> indented"]) {
      await send("install-log", line);
    }
    await send("initial-state", initialState({ starting: true }));
    await waitFor(() => expect(logLines(container)).toHaveLength(6));
    const classes = [...container.querySelectorAll(".log-box .log-line")].map((el) => el.className);
    expect(classes).toEqual([
      "log-line log-step",
      "log-line log-info",
      "log-line log-success",
      "log-line log-error",
      "log-line",
      "log-line",
    ]);
  });

  it("shows the placeholder while the log is empty", async () => {
    const { container, send } = await startPage();
    await send("initial-state", initialState({ starting: true }));
    expect(container.querySelector(".log-placeholder")?.textContent).toBe(
      "Getting things ready. This can take a moment...",
    );
  });

  // Five thousand events take seconds on a busy machine: the bound is only against a hang.
  it("keeps thousands of lines in order while mounting only a window of rows", async () => {
    const { container, send } = await startPage();
    await send("initial-state", initialState({ starting: true }));
    for (let i = 0; i < 5000; i++) await send("install-log", `line ${i}`);
    await waitFor(() => expect(logLines(container).at(-1)).toBe("line 4999"));
    const rows = logLines(container);
    expect(rows.length).toBeLessThan(300);
    const tail = rows.slice(-10);
    expect(tail).toEqual(Array.from({ length: 10 }, (_, k) => `line ${4990 + k}`));
    const height = (container.querySelector(".log-rows") as HTMLElement).style.height;
    expect(parseFloat(height)).toBeGreaterThanOrEqual(5000 * 19);
  }, 60000);
});

describe("install-step and the progress line", () => {
  const steps = [
    { step: 1, total: 4, percent: "25%", width: 25 },
    { step: 4, total: 4, percent: "100%", width: 100 },
    { step: 5, total: 5, percent: "100%", width: 100 },
    { step: 1, total: 3, percent: "33%", width: 33.3333 },
    { step: 2, total: 3, percent: "67%", width: 66.6667 },
    { step: 1, total: 40, percent: "3%", width: 4 },
    { step: 1, total: 8, percent: "13%", width: 12.5 },
  ];

  it.each(steps)("step $step of $total", async ({ step, total, percent, width }) => {
    const { container, send } = await startPage();
    await send("initial-state", initialState({ starting: true }));
    await send("install-step", { step, total, label: "Installing gem" });
    expect(container.querySelector(".progress-percentage")?.textContent).toBe(percent);
    expect(parseFloat((container.querySelector(".progress-fill") as HTMLElement).style.width)).toBeCloseTo(width, 3);
    expect(container.querySelector(".progress-step-count")?.textContent).toBe(`${step} / ${total}`);
    expect(container.querySelector(".progress-step-label")?.textContent).toBe("Installing gem");
    expect(screen.getByText("Installing...")).toBeTruthy();
    expect(screen.getByText("(This may take a while, please be patient.)")).toBeTruthy();
  });

  it("starts in the preparing state", async () => {
    const { container, send } = await startPage();
    await send("initial-state", initialState({ starting: true }));
    expect(container.querySelector(".progress-percentage")?.textContent).toBe("...");
    expect((container.querySelector(".progress-fill") as HTMLElement).style.width).toBe("8%");
    expect(container.querySelector(".progress-step-count")).toBeNull();
    expect(container.querySelector(".progress-step-label")?.textContent).toBe("Initializing, please wait...");
    expect(container.querySelector(".installer-hint")).toBeNull();
    expect(container.querySelector(".status-spinner")).not.toBeNull();
  });
});

describe("install-error", () => {
  const cases = [
    {
      payload: "NETWORK_ERROR",
      message: "Network error. Please check your internet connection and try again.",
      first: "Please try the following:",
      lines: 6,
      actions: ["Retry", "View Log", "Help Docs"],
    },
    {
      payload: "SERVER_START_FAILED",
      message: "Installation is complete, but running orvello server to start the service failed.",
      first: "==> What happened",
      lines: 11,
      actions: ["Retry", "View Log", "Help Docs", "Contact Support"],
    },
    {
      payload: "install.sh exited with code 1",
      message: "Installation or startup error.",
      first: "==> What you can try",
      lines: 6,
      actions: ["Retry", "View Log", "Help Docs", "Contact Support"],
    },
    {
      payload: "network_error",
      message: "Installation or startup error.",
      first: "==> What you can try",
      lines: 6,
      actions: ["Retry", "View Log", "Help Docs", "Contact Support"],
    },
  ];

  it.each(cases)("$payload", async ({ payload, message, first, lines, actions }) => {
    const { bridge, container, send } = await startPage();
    await send("initial-state", initialState({ starting: true }));
    await send("install-log", "script output that the guide replaces");
    await send("install-error", payload);
    expect(container.querySelector(".error-box > div")?.textContent).toBe(message);
    await waitFor(() => expect(logLines(container)[0]).toBe(first));
    expect(logLines(container)).toHaveLength(lines);
    expect(container.textContent).not.toContain("script output that the guide replaces");
    expect(buttons(container)).toEqual(actions);
    expect(screen.getByText("Installation failed")).toBeTruthy();
    expect(bridge.phases().at(-1)).toBe("error");
  });

  it("keeps the stored texts in their language while labels follow a language change", async () => {
    const { container, send } = await startPage();
    await send("initial-state", initialState({ starting: true }));
    await send("install-error", "NETWORK_ERROR");
    await send("set-lang", "zh");
    expect(container.querySelector(".error-box > div")?.textContent).toBe(
      "Network error. Please check your internet connection and try again.",
    );
    expect(logLines(container)[0]).toBe("Please try the following:");
    expect(buttons(container)).toEqual(["重试", "查看日志", "帮助文档"]);
    expect(screen.getByText("安装失败")).toBeTruthy();
  });
});

describe("install-success and server-status", () => {
  it("greets, then follows the closing server state", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    const { container, send } = await startPage();
    await send("initial-state", initialState({ starting: true }));
    await send("install-success", true);
    expect(screen.getByText("You're all set!")).toBeTruthy();
    await send("server-status", true);
    expect(screen.getByText("Agent Service is Running")).toBeTruthy();
    expect(screen.getByText("Open Agent in Browser").closest("button")?.disabled).toBe(false);
    await send("server-status", false);
    expect(screen.getByText("Agent Server is stopped")).toBeTruthy();
    expect(container.querySelector(".celebrate-content.stopped")).not.toBeNull();
    expect(container.querySelector(".celebrate-checkmark")?.textContent).toBe("–");
    expect(screen.getByText("Open Agent in Browser").closest("button")?.disabled).toBe(true);
    expect(screen.getByText("Start Server").closest("button")?.disabled).toBe(false);
  });

  it("asks for start at login after the first installation only", async () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const { bridge, send } = await startPage((b) => b.reply("shell:autostart.enable", null));
    await send("initial-state", initialState({ starting: true }));
    await send("install-success", true);
    expect(bridge.count("get_orvello_version")).toBe(1);
    await send("install-success", true);
    expect(bridge.count("shell:autostart.enable")).toBe(1);
    expect(bridge.count("get_orvello_version")).toBe(2);
    expect(log.mock.calls).toEqual([
      ["[App] Enabling autostart after fresh install..."],
      ["[App] Autostart enabled successfully"],
    ]);
  });

  it("does not ask again after a refused request", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { bridge, send } = await startPage((b) => b.fail("shell:autostart.enable", "denied"));
    await send("install-success", false);
    await send("install-success", false);
    expect(bridge.count("shell:autostart.enable")).toBe(1);
    expect(error.mock.calls[0][0]).toBe("[App] Failed to enable autostart:");
    expect(String(error.mock.calls[0][1])).toContain("denied");
  });
});

describe("show-dashboard", () => {
  it("takes the server state from a boolean payload", async () => {
    const { bridge, send } = await startOnCommandScreen();
    await send("show-dashboard", true);
    expect(screen.getByText("Agent Service is Running")).toBeTruthy();
    expect(bridge.count("get_server_status")).toBe(0);
  });

  it("asks for the server state when the payload is null", async () => {
    const { bridge, send } = await startOnCommandScreen((b) => b.reply("get_server_status", true));
    await send("show-dashboard", null);
    expect(bridge.count("get_server_status")).toBe(1);
    expect(screen.getByText("Agent Service is Running")).toBeTruthy();
  });

  it("stays where it was when the server state cannot be read", async () => {
    const { bridge, container, send } = await startOnCommandScreen((b) => b.fail("get_server_status", "x"));
    await send("show-dashboard", null);
    expect(container.querySelector(".cmd-terminal")).not.toBeNull();
    expect(bridge.phases()).toEqual(["cmd-input"]);
  });

  it("reports the phase every time, also when it does not change", async () => {
    const { bridge, send } = await startPage();
    await send("show-dashboard", true);
    await send("show-dashboard", false);
    expect(bridge.phases()).toEqual(["success", "success"]);
  });
});

describe("uninstallation", () => {
  it("follows the uninstallation to its notice", async () => {
    const { container, send } = await startPage();
    await send("show-dashboard", true);
    await send("start-uninstall");
    expect(screen.getByText("Uninstalling...")).toBeTruthy();
    expect(container.querySelector(".log-placeholder")).not.toBeNull();
    await send("install-step", { step: 2, total: 3, label: "Removing" });
    expect(container.querySelector(".progress-percentage")?.textContent).toBe("67%");
    await send("uninstall-success");
    expect(screen.getByText("Action required")).toBeTruthy();
    expect(container.querySelector(".info-box")?.textContent).toContain("Uninstall completed successfully!");
    expect(within(container.querySelector(".info-box") as HTMLElement).getByText("Reinstall")).toBeTruthy();
    expect(container.querySelector(".progress")).toBeNull();
  });

  it("starts a fresh log and progress", async () => {
    const { container, send } = await startPage();
    await send("initial-state", initialState({ starting: true }));
    await send("install-log", "old line");
    await send("install-step", { step: 3, total: 4, label: "old" });
    await send("start-uninstall");
    expect(logLines(container)).toEqual(["Getting things ready. This can take a moment..."]);
    expect(container.querySelector(".progress-percentage")?.textContent).toBe("...");
  });

  it.each([
    { lang: "en", payload: "network_error", message: "Uninstall failed: network_error", status: "Uninstall failed" },
    { lang: "zh", payload: "network_error", message: "卸载失败：network_error", status: "卸载失败" },
    { lang: "en", payload: "a %s $& $1 b", message: "Uninstall failed: a %s $& $1 b", status: "Uninstall failed" },
  ])("uninstall-error $payload in $lang", async ({ lang, payload, message, status }) => {
    window.localStorage.setItem("pimsey_lang", lang);
    const { container, send } = await startPage();
    await send("start-uninstall");
    await send("install-log", "==> Removing gem");
    await send("uninstall-error", payload);
    expect(container.querySelector(".error-box > div")?.textContent).toBe(message);
    expect(screen.getByText(status)).toBeTruthy();
    expect(buttons(container)).toHaveLength(1);
    await waitFor(() => expect(logLines(container)).toEqual(["==> Removing gem"]));
  });
});

describe("moving between the installer's screens", () => {
  // Where the failure keeps the log, the user's place in it survives too; a replaced log starts anew.
  type Event = [name: string, payload: unknown];
  const failures: { work: string; begin: Event; failure: Event; keepsLog: boolean }[] = [
    {
      work: "installation",
      begin: ["initial-state", initialState({ starting: true })],
      failure: ["install-error", "install.sh exited with code 1"],
      keepsLog: false,
    },
    { work: "uninstallation", begin: ["start-uninstall", null], failure: ["uninstall-error", "network_error"], keepsLog: true },
  ];

  it.each(failures)(
    "keeps the log box with its focus and scroll position from a failed $work to the notice",
    async ({ begin, failure, keepsLog }) => {
      const { container, send } = await startPage();
      await send(...begin);
      for (let i = 0; i < 200; i++) await send("install-log", `line ${i}`);
      await waitFor(() => expect(logLines(container).at(-1)).toBe("line 199"));
      const box = container.querySelector(".log-box") as HTMLElement;
      const scrollTo = (top: number) => {
        box.scrollTop = top;
        fireEvent.scroll(box);
      };
      box.focus();
      scrollTo(1200);

      await send(...failure);
      expect(container.querySelector(".error-box")).not.toBeNull();
      expect(container.querySelector(".log-box")).toBe(box);
      expect(document.activeElement).toBe(box);
      if (keepsLog) expect(box.scrollTop).toBe(1200);

      scrollTo(300);
      await send("uninstall-success");
      expect(container.querySelector(".info-box")).not.toBeNull();
      expect(container.querySelector(".log-box")).toBe(box);
      expect(document.activeElement).toBe(box);
      expect(box.scrollTop).toBe(300);
    },
  );
});

describe("set-lang", () => {
  it.each([
    { payload: "zh", stored: "zh", title: "准备安装" },
    { payload: "en", stored: "en", title: "Ready to install" },
    { payload: "fr", stored: "en", title: "Ready to install" },
    { payload: "ZH", stored: "en", title: "Ready to install" },
  ])("$payload", async ({ payload, stored, title }) => {
    window.localStorage.setItem("pimsey_lang", payload === "zh" ? "en" : "zh");
    const { bridge, send } = await startOnCommandScreen();
    const syncs = bridge.count("sync_lang");
    await send("set-lang", payload);
    expect(screen.getByText(title)).toBeTruthy();
    expect(window.localStorage.getItem("pimsey_lang")).toBe(stored);
    expect(bridge.count("sync_lang")).toBe(syncs);
  });

  it("stores a later error text in the new language", async () => {
    const { container, send } = await startPage();
    await send("set-lang", "zh");
    await send("install-error", "SERVER_START_FAILED");
    expect(container.querySelector(".error-box > div")?.textContent).toBe(
      "安装已完成，但执行 orvello server 启动服务失败。",
    );
  });
});

describe("show-log", () => {
  it("does nothing before the first screen", async () => {
    const { bridge, send } = await startPage();
    await send("show-log");
    expect(bridge.count("read_server_log")).toBe(0);
    expect(document.querySelector(".log-modal")).toBeNull();
  });

  it.each([
    { name: "command screen", state: initialState({}) },
    { name: "dashboard", state: initialState({ installed: true }) },
    { name: "installer view", state: initialState({ starting: true }) },
  ])("opens the log dialog on the $name", async ({ state }) => {
    const { bridge, send } = await startPage((b) =>
      b.reply("read_server_log", { filename: "pimsey-1.log", filepath: "/h/.pimsey/logger/pimsey-1.log", content: "hello" }),
    );
    await send("initial-state", state);
    await send("show-log");
    expect(bridge.count("read_server_log")).toBe(1);
    expect(document.querySelector(".log-modal-content")?.textContent).toBe("hello");
  });
});

describe("no-preferred-browser", () => {
  it("waits for the dashboard to show the browser dialog", async () => {
    const { send } = await startPage();
    await send("install-error", "NETWORK_ERROR");
    await send("no-preferred-browser");
    expect(screen.queryByText("Recommended: Chrome or Edge")).toBeNull();
    await send("show-dashboard", true);
    expect(screen.getByText("Recommended: Chrome or Edge")).toBeTruthy();
  });
});

describe("orvello-upgrade-complete", () => {
  it.each([
    { ok: true, running: true, sent: ["get_orvello_version", "hot_restart_server"] },
    { ok: true, running: false, sent: ["get_orvello_version"] },
    { ok: false, running: true, sent: [] },
  ])("success $ok with server running $running", async ({ ok, running, sent }) => {
    const { bridge, send } = await startPage();
    await send("show-dashboard", running);
    const before = bridge.calls.length;
    await send("orvello-upgrade-complete", ok);
    expect(bridge.names().slice(before)).toEqual(sent);
  });
});
