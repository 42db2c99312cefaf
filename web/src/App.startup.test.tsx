import { act, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EVENTS } from "./bridge";
import { initialState, NOT_INSTALLED, settle, startPage } from "./test/page";

function screenOf(container: HTMLElement): string {
  if (container.querySelector(".cmd-terminal")) return "command";
  if (container.querySelector(".celebrate-content")) return "dashboard";
  if (container.querySelector(".error-box")) return "error";
  if (container.querySelector(".info-box")) return "notice";
  if (container.querySelector(".installer")) return "installer";
  if (container.querySelector(".celebrate")) return "empty";
  return "nothing";
}

describe("start-up", () => {
  it("shows the empty dark page, sends the language once and subscribes to every event", async () => {
    window.localStorage.setItem("pimsey_lang", "zh");
    const { bridge, container } = await startPage((b) => b.reply("get_launcher_version_info", { current: "0.4.6", latest: null, needs_update: false }));
    expect(screenOf(container)).toBe("empty");
    expect(bridge.argsOf("sync_lang")).toEqual([{ lang: "zh" }]);
    expect(bridge.count("get_launcher_version_info")).toBe(1);
    expect(bridge.phases()).toEqual([]);
    for (const name of EVENTS) expect(bridge.listenerCount(name), name).toBe(1);
    expect(bridge.listenerCount("orvello-upgrade-log")).toBe(0);
  });

  it("ends every subscription when the page goes away", async () => {
    const { bridge } = await startPage();
    const { cleanup } = await import("@testing-library/react");
    cleanup();
    await settle();
    for (const name of EVENTS) expect(bridge.listenerCount(name), name).toBe(0);
  });
});

describe("initial-state rule", () => {
  const cases = [
    {
      name: "network error wins over installed",
      state: initialState({ network_error: true, installed: true, server_running: true }),
      screen: "error",
      text: "Network error. Please check your internet connection and try again.",
      sent: [],
    },
    { name: "installed", state: initialState({ installed: true }), screen: "dashboard", text: "Agent Server is stopped", sent: ["get_orvello_version"] },
    { name: "installed and running", state: initialState({ installed: true, server_running: true }), screen: "dashboard", text: "Agent Service is Running", sent: ["get_orvello_version"] },
    { name: "launcher installs by itself", state: initialState({ starting: true, has_install_params: true }), screen: "installer", text: "Loading...", sent: [] },
    { name: "install parameters known", state: initialState({ has_install_params: true }), screen: "installer", text: "Loading...", sent: ["retry_install"] },
    { name: "nothing known", state: NOT_INSTALLED, screen: "command", text: "Ready to install", sent: [] },
  ];

  it.each(cases)("event: $name", async ({ state, screen: expected, text, sent }) => {
    const { bridge, container, send } = await startPage();
    const before = bridge.calls.length;
    await send("initial-state", state);
    expect(screenOf(container)).toBe(expected);
    expect(screen.getAllByText(text).length).toBeGreaterThan(0);
    const after = bridge.names().slice(before).filter((n) => n !== "write_log" && n !== "set_ui_phase");
    expect(after).toEqual(sent);
    expect(bridge.phases()).toHaveLength(1);
  });

  it("reports the phase before it asks to install", async () => {
    const { bridge, send } = await startPage();
    await send("initial-state", initialState({ has_install_params: true }));
    const names = bridge.names();
    expect(names.indexOf("set_ui_phase")).toBeLessThan(names.indexOf("retry_install"));
    expect(bridge.phases()).toEqual(["installing"]);
  });

  it("keeps the network error's troubleshooting lines and the server state of the payload", async () => {
    const { bridge, container, send } = await startPage();
    await send("initial-state", initialState({ network_error: true, installed: true, server_running: true }));
    expect(container.querySelector(".log-box")?.textContent).toContain("Please try the following:");
    // A running server makes a finished upgrade restart it.
    await send("orvello-upgrade-complete", true);
    expect(bridge.count("hot_restart_server")).toBe(1);
  });
});

describe("which initial-state events apply", () => {
  const installed = initialState({ installed: true });
  const sequences: { name: string; events: [string, unknown][]; screen: string; logs: string[] }[] = [
    {
      name: "first event before any screen",
      events: [["initial-state", installed]],
      screen: "dashboard",
      logs: ["[initial-state] phase=null network_error=false installed=true"],
    },
    {
      name: "late event replaces the command screen",
      events: [
        ["initial-state", NOT_INSTALLED],
        ["initial-state", installed],
      ],
      screen: "dashboard",
      logs: [
        "[initial-state] phase=null network_error=false installed=false",
        "[initial-state] phase=cmd-input network_error=false installed=true",
      ],
    },
    {
      name: "late event while installing is only logged",
      events: [
        ["initial-state", initialState({ has_install_params: true })],
        ["initial-state", installed],
      ],
      screen: "installer",
      logs: [
        "[initial-state] phase=null network_error=false installed=false",
        "[initial-state] phase=installing network_error=false installed=true",
      ],
    },
    {
      name: "network error replaces the dashboard",
      events: [
        ["initial-state", installed],
        ["initial-state", initialState({ network_error: true })],
      ],
      screen: "error",
      logs: [
        "[initial-state] phase=null network_error=false installed=true",
        "[initial-state] phase=success network_error=true installed=false",
      ],
    },
    {
      name: "a late event does not undo the dashboard",
      events: [
        ["show-dashboard", true],
        ["initial-state", NOT_INSTALLED],
      ],
      screen: "dashboard",
      logs: ["[initial-state] phase=success network_error=false installed=false"],
    },
  ];

  it.each(sequences)("$name", async ({ events, screen: expected, logs }) => {
    const { bridge, container, send } = await startPage();
    for (const [name, payload] of events) await send(name, payload);
    expect(screenOf(container)).toBe(expected);
    expect(bridge.argsOf("write_log")).toEqual(logs.map((msg) => ({ msg })));
  });
});

describe("fallback when the initial state was missed", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const advance = async (ms: number) => {
    await act(async () => {
      vi.advanceTimersByTime(ms);
    });
    await settle();
  };

  it("asks after 3,000 ms and applies the reply", async () => {
    const { bridge, container } = await startPage();
    await advance(2999);
    expect(bridge.count("get_initial_state")).toBe(0);
    await advance(1);
    expect(bridge.count("get_initial_state")).toBe(1);
    await act(async () => bridge.pending("get_initial_state").resolve(initialState({ has_install_params: true })));
    await settle();
    expect(screenOf(container)).toBe("installer");
    expect(bridge.count("retry_install")).toBe(1);
    expect(bridge.count("write_log")).toBe(0);
  });

  it("shows the installing screen when the question fails", async () => {
    const { bridge, container } = await startPage((b) => b.fail("get_initial_state", "boom"));
    await advance(3000);
    expect(screenOf(container)).toBe("installer");
    expect(screen.getByText("Loading...")).toBeTruthy();
    expect(screen.getByText("Initializing, please wait...")).toBeTruthy();
    expect(bridge.phases()).toEqual(["installing"]);
  });

  it("does not ask when the event came first", async () => {
    const { bridge, send } = await startPage();
    await send("initial-state", NOT_INSTALLED);
    await advance(5000);
    expect(bridge.count("get_initial_state")).toBe(0);
  });

  it("drops a reply that arrives after the event was applied", async () => {
    const { bridge, container, send } = await startPage();
    await advance(3000);
    await send("initial-state", initialState({ installed: true }));
    await act(async () => bridge.pending("get_initial_state").resolve(NOT_INSTALLED));
    await settle();
    expect(screenOf(container)).toBe("dashboard");
    expect(bridge.phases()).toEqual(["success"]);
  });

  it("lets a late event with installed replace the fallback's command screen", async () => {
    const { bridge, container, send } = await startPage((b) => b.reply("get_initial_state", NOT_INSTALLED));
    await advance(3000);
    expect(screenOf(container)).toBe("command");
    await advance(2000);
    await send("initial-state", initialState({ installed: true }));
    expect(screenOf(container)).toBe("dashboard");
    expect(bridge.phases()).toEqual(["cmd-input", "success"]);
  });

  it("cancels the timer when the page goes away", async () => {
    const { bridge } = await startPage();
    const { cleanup } = await import("@testing-library/react");
    cleanup();
    await advance(3000);
    expect(bridge.count("get_initial_state")).toBe(0);
  });
});
