import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { settle, startPage } from "../test/page";
import { en } from "../i18n";
import { Dashboard } from "./Dashboard";
import { INITIAL_AGENT_VERSION, INITIAL_LAUNCHER_VERSION } from "../versions";
import type { FakeContext2D } from "../test/setup";

async function click(text: string) {
  await act(async () => {
    fireEvent.click(screen.getByText(text));
  });
  await settle();
}

describe("Open Agent in Browser", () => {
  it("opens the browser dialog and sends nothing else when no preferred browser exists", async () => {
    const { bridge, send } = await startPage((b) => b.fail("open_url", "no_preferred_browser"));
    await send("show-dashboard", true);
    await click("Open Agent in Browser");
    expect(screen.getByText("Recommended: Chrome or Edge")).toBeTruthy();
    expect(bridge.count("open_url_with_default")).toBe(0);
  });

  it.each(["server_not_running", "No such file or directory"])(
    "falls back to the default browser on %s",
    async (error) => {
      const { bridge, send } = await startPage((b) => b.fail("open_url", error));
      await send("show-dashboard", true);
      await click("Open Agent in Browser");
      expect(bridge.count("open_url_with_default")).toBe(1);
      expect(screen.queryByText("Recommended: Chrome or Edge")).toBeNull();
    },
  );
});

describe("Start and Stop", () => {
  it("shows the starting state until the server reports", async () => {
    const { bridge, container, send } = await startPage();
    await send("show-dashboard", false);
    expect(container.querySelector(".celebrate-content.stopped")).not.toBeNull();
    await click("Start Server");
    expect(bridge.count("start_server")).toBe(1);
    expect(container.querySelector(".celebrate-content.stopped")).toBeNull();
    expect(screen.getByText("Starting server")).toBeTruthy();
    expect(screen.getByText("Starting...").closest("button")?.disabled).toBe(true);
    expect(screen.getByText("Open Agent in Browser").closest("button")?.disabled).toBe(true);
    await send("server-status", true);
    expect(screen.getByText("Agent Service is Running")).toBeTruthy();
    expect(screen.getByText("Stop Server").closest("button")?.disabled).toBe(false);
    expect(screen.getByText("Open Agent in Browser").closest("button")?.disabled).toBe(false);
  });

  it("returns every button to idle on any server-status while stopping", async () => {
    const { bridge, send } = await startPage();
    await send("show-dashboard", true);
    await click("Stop Server");
    expect(bridge.count("stop_server")).toBe(1);
    expect(screen.getByText("Stopping server")).toBeTruthy();
    expect(screen.getByText("Stopping...").closest("button")?.disabled).toBe(true);
    await send("server-status", true);
    expect(screen.getByText("Stop Server").closest("button")?.disabled).toBe(false);
  });

  it.each([
    { running: false, button: "Start Server", command: "start_server" },
    { running: true, button: "Stop Server", command: "stop_server" },
  ])("a failed $command only returns the buttons to idle", async ({ running, button, command }) => {
    const { send } = await startPage((b) => b.fail(command, "x"));
    await send("show-dashboard", running);
    await click(button);
    expect(screen.getByText(button).closest("button")?.disabled).toBe(false);
  });
});

describe("version card", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("is drawn hidden and refreshes both versions", async () => {
    const { bridge, container, send } = await startPage((b) =>
      b
        .reply("get_launcher_version_info", { current: "0.4.6", latest: "0.5.0", needs_update: true })
        .reply("get_orvello_version", { current: null, latest: "1.2.0", needs_update: false }),
    );
    await send("show-dashboard", true);
    const card = container.querySelector(".version-info") as HTMLElement;
    expect(card.style.display).toBe("none");
    const vers = [...card.querySelectorAll(".vi-ver")].map((e) => e.textContent);
    expect(vers).toEqual(["v0.4.6", "—"]);
    expect(card.querySelector(".vi-item .vi-btn-hot")?.textContent).toBe("Update Version");
    const check = card.querySelector(".vi-check-btn") as HTMLButtonElement;
    bridge.hold("get_orvello_version");
    const before = bridge.calls.length;
    await act(async () => fireEvent.click(check));
    await settle();
    expect(bridge.names().slice(before)).toEqual(["get_launcher_version_info", "get_orvello_version"]);
    expect(check.textContent).toBe("Checking...");
    expect(check.disabled).toBe(true);
    await act(async () => bridge.pending("get_orvello_version").reject("x"));
    await settle();
    expect(check.textContent).toBe("Up to date");
    await act(async () => vi.advanceTimersByTime(3000));
    expect(check.textContent).toBe("Check for Updates");
    expect(check.disabled).toBe(false);
  });

  it("sends the update check and the upgrade from its buttons", async () => {
    const { bridge, container, send } = await startPage((b) =>
      b
        .reply("get_launcher_version_info", { current: "0.4.6", latest: "0.5.0", needs_update: true })
        .reply("get_orvello_version", { current: "1.0.0", latest: "1.2.0", needs_update: true }),
    );
    await send("show-dashboard", true);
    const [launcherBtn, agentBtn] = [...container.querySelectorAll(".vi-btn-hot")] as HTMLButtonElement[];
    await act(async () => fireEvent.click(launcherBtn));
    expect(bridge.count("check_update")).toBe(1);
    await act(async () => fireEvent.click(agentBtn));
    expect(bridge.count("upgrade_orvello")).toBe(1);
    expect(container.querySelector(".vi-spinning")?.textContent).toBe("↻");
    bridge.reply("get_orvello_version", { current: "1.2.0", latest: "1.2.0", needs_update: false });
    await send("orvello-upgrade-complete", true);
    expect(container.querySelector(".vi-spinning")).toBeNull();
    expect([...container.querySelectorAll(".vi-ver")].map((e) => e.textContent)).toEqual(["v0.4.6", "v1.2.0"]);
    expect(container.querySelectorAll(".vi-ok")).toHaveLength(1);
  });
});

/** A dashboard with nothing going on: the server state is up to each test. */
const idleProps = {
  busyAction: "idle" as const,
  justInstalled: false,
  launcherVersion: INITIAL_LAUNCHER_VERSION,
  agentVersion: INITIAL_AGENT_VERSION,
  checkingVersions: "idle" as const,
  i18n: en,
  onOpen: () => {},
  onStart: () => {},
  onStop: () => {},
  onCheckInstallerUpdate: () => {},
  onUpgradeOrvello: () => {},
  onRefreshVersions: () => {},
};

describe("ParticleBackground", () => {

  it("draws 55 particles with halos per frame while active and nothing while stopped", async () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    const cancel = vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
    const { container, rerender } = render(<Dashboard {...idleProps} serverRunning={true} />);
    const canvas = container.querySelector("canvas") as HTMLCanvasElement & { fakeContext: FakeContext2D };
    expect(canvas.className).toBe("particle-canvas");
    expect(frames).toHaveLength(1);
    frames.shift()!(0);
    expect(canvas.fakeContext.clears).toBe(1);
    expect(canvas.fakeContext.fills).toBe(110);
    expect(frames).toHaveLength(1);

    rerender(<Dashboard {...idleProps} serverRunning={false} />);
    expect(cancel).toHaveBeenCalled();
    expect(canvas.className).toBe("particle-canvas particle-canvas-off");
    frames.length = 0;
    await settle();
    expect(frames).toHaveLength(0);
    vi.restoreAllMocks();
  });
});

describe("the rings", () => {
  const rings = (c: HTMLElement) => [...c.querySelectorAll<HTMLElement>(".celebrate-ring")];
  const looks = (c: HTMLElement) => rings(c).map((r) => `${r.style.transform}|${r.style.opacity}`);

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance", "requestAnimationFrame", "cancelAnimationFrame"] });
  });
  afterEach(() => {
    vi.useRealTimers();
    delete (window as { matchMedia?: unknown }).matchMedia;
  });

  it("pulse in the particle field's frames while the server runs, and rest in the stopped look", () => {
    const { container, rerender } = render(<Dashboard {...idleProps} serverRunning={true} />);
    const canvas = container.querySelector("canvas") as HTMLCanvasElement & { fakeContext: FakeContext2D };
    act(() => void vi.advanceTimersByTime(20));
    // The first frame: the field drawn, the first ring pulsing, the later ones still waiting for their start.
    expect(canvas.fakeContext.clears).toBe(1);
    const [first, second, third] = rings(container);
    expect(first.style.transform).toMatch(/^scale\(0\.8\d*\)$/);
    expect(second.style.transform).toBe("");
    expect(third.style.transform).toBe("");

    const seen = new Set<string>();
    for (let i = 0; i < 30; i++) {
      act(() => void vi.advanceTimersByTime(100));
      seen.add(looks(container).join(","));
    }
    expect(second.style.transform).not.toBe("");
    expect(third.style.transform).not.toBe("");
    // Each frame that drew the field moved the rings on too.
    expect(seen.size).toBeGreaterThan(20);
    expect(seen.size).toBeLessThanOrEqual(canvas.fakeContext.clears);

    rerender(<Dashboard {...idleProps} serverRunning={false} />);
    expect(rings(container).map((r) => r.className)).toEqual([
      "celebrate-ring ring1 ring-stopped",
      "celebrate-ring ring2 ring-stopped",
      "celebrate-ring ring3 ring-stopped",
    ]);
    expect(looks(container)).toEqual(["|", "|", "|"]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("rest while the desktop asks for reduced motion", () => {
    window.matchMedia = vi.fn(
      () => ({ matches: true, addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList,
    );
    const { container } = render(<Dashboard {...idleProps} serverRunning={true} />);
    act(() => void vi.advanceTimersByTime(1000));
    expect(looks(container)).toEqual(["|", "|", "|"]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
