import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { FakeBridge } from "./test/fakeBridge";
import { initialState, logLines, settle, startOnCommandScreen, startPage, type Page } from "./test/page";

const COMMAND =
  '/bin/bash -c "$(curl -fsSL https://get.orvello.example/install.sh)" --brand-name=acme --command=acmectl';

const field = () => document.querySelector(".cmd-terminal-input") as HTMLInputElement;
const startButton = () => screen.getByText("Start Install").closest("button") as HTMLButtonElement;

async function type(text: string) {
  await act(async () => {
    fireEvent.change(field(), { target: { value: text } });
  });
}

async function press(el: HTMLElement) {
  await act(async () => {
    fireEvent.click(el);
  });
  await settle();
}

describe("Start Install", () => {
  it.each([
    { name: "empty", text: "", error: "Invalid format. Please paste a bash install command (/bin/bash -c ...)." },
    { name: "blank", text: "   ", error: "Invalid format. Please paste a bash install command (/bin/bash -c ...)." },
    { name: "bare bash", text: "bash -c https://x.example/i.sh", error: "Invalid format. Please paste a bash install command (/bin/bash -c ...)." },
    { name: "no URL", text: '/bin/bash -c "$(curl ftp://x)"', error: "Could not find a script URL in the command. Please check your input and try again." },
  ])("refuses a $name command without asking the launcher", async ({ text, error }) => {
    const { bridge, container } = await startOnCommandScreen();
    const before = bridge.calls.length;
    await type(text);
    await press(startButton());
    expect(container.querySelector(".cmd-error-text")?.textContent).toBe(error);
    expect(container.querySelector(".cmd-terminal-error")).not.toBeNull();
    expect(bridge.calls.length).toBe(before);
  });

  it.each([
    { name: "leading blanks", text: `   ${COMMAND}` },
    { name: "capitals", text: COMMAND.replace("/bin/bash", "/BIN/BASH") },
  ])("accepts a command with $name", async ({ text }) => {
    const { bridge } = await startOnCommandScreen();
    await type(text);
    await press(startButton());
    expect(bridge.argsOf("probe_script_url")).toEqual([{ scriptUrl: "https://get.orvello.example/install.sh" }]);
  });

  it("probes, then sends the parameters, the phase and the install request without waiting", async () => {
    const { bridge, container } = await startOnCommandScreen();
    await type(COMMAND);
    await press(startButton());
    expect(container.querySelector(".cmd-hint-text")?.textContent).toBe("Checking network...");
    expect(startButton().disabled).toBe(true);
    const before = bridge.calls.length;
    await act(async () => bridge.pending("probe_script_url").resolve(true));
    await settle();
    expect(bridge.names().slice(before)).toEqual(["set_install_params", "set_ui_phase", "retry_install"]);
    expect(bridge.argsOf("set_install_params")).toEqual([
      { brandName: "acme", commandName: "acmectl", scriptUrl: "https://get.orvello.example/install.sh" },
    ]);
    expect(bridge.phases().at(-1)).toBe("installing");
    expect(screen.getByText("Loading...")).toBeTruthy();
  });

  it("sends null for parameters the command does not hold", async () => {
    const { bridge } = await startOnCommandScreen((b) => b.reply("probe_script_url", true));
    await type("/bin/bash -c \"$(curl -fsSL https://h.example/i.sh)\" --brand-name='x'");
    await press(startButton());
    expect(bridge.argsOf("set_install_params")).toEqual([
      { brandName: null, commandName: null, scriptUrl: "https://h.example/i.sh" },
    ]);
  });

  it.each([
    { name: "answers false", probe: (p: Page) => p.bridge.pending("probe_script_url").resolve(false) },
    { name: "fails", probe: (p: Page) => p.bridge.pending("probe_script_url").reject("boom") },
  ])("shows a network error under the field when the probe $name", async ({ probe }) => {
    const page = await startOnCommandScreen();
    await type(COMMAND);
    await press(startButton());
    await act(async () => probe(page));
    await settle();
    const { container, bridge } = page;
    expect(container.querySelector(".cmd-error-text")?.textContent).toBe(
      "Network error. Please check your internet connection and try again.",
    );
    expect(field().value).toBe(COMMAND);
    expect(startButton().disabled).toBe(false);
    expect(bridge.count("retry_install")).toBe(0);
    await type(COMMAND + " ");
    expect(container.querySelector(".cmd-error-text")).toBeNull();
  });

  it("ignores a second press while probing and installs what was typed at the press", async () => {
    const { bridge, container } = await startOnCommandScreen();
    await type(COMMAND);
    await press(startButton());
    fireEvent.keyDown(field(), { key: "Enter" });
    await press(startButton());
    expect(bridge.count("probe_script_url")).toBe(1);
    await type('/bin/bash -c "$(curl https://other.example/x.sh)"');
    expect(container.querySelector(".cmd-hint-text")).toBeNull();
    await act(async () => bridge.pending("probe_script_url").resolve(true));
    await settle();
    expect(bridge.argsOf("set_install_params")[0]?.scriptUrl).toBe("https://get.orvello.example/install.sh");
  });

  it("shows the launcher's error text when the install request fails", async () => {
    const { bridge, container } = await startOnCommandScreen((b) =>
      b.reply("probe_script_url", true).fail("retry_install", "No install script URL configured"),
    );
    await type(COMMAND);
    await press(startButton());
    expect(container.querySelector(".error-box > div")?.textContent).toBe("No install script URL configured");
    expect(logLines(container)).toEqual(["Getting things ready. This can take a moment..."]);
    expect(bridge.phases()).toEqual(["cmd-input", "installing", "error"]);
  });
});

describe("error screen actions", () => {
  async function onError(payload: string, setup?: (b: FakeBridge) => void) {
    const page = await startPage(setup);
    await page.send("initial-state", initialState({ starting: true }));
    await page.send("install-error", payload);
    return page;
  }

  it("Retry after a network error checks the network first", async () => {
    const { bridge, container } = await onError("NETWORK_ERROR");
    await press(screen.getByText("Retry"));
    expect(bridge.phases().at(-1)).toBe("installing");
    expect(logLines(container)).toEqual(["Checking network..."]);
    expect(bridge.count("retry_install")).toBe(0);
    await act(async () => bridge.pending("check_network").resolve(true));
    await settle();
    expect(bridge.count("retry_install")).toBe(1);
    expect(logLines(container)).toEqual(["Getting things ready. This can take a moment..."]);
  });

  it.each([
    { name: "unreachable", answer: (c: { resolve: (v: unknown) => void; reject: (m: string) => void }) => c.resolve(false) },
    { name: "failed", answer: (c: { resolve: (v: unknown) => void; reject: (m: string) => void }) => c.reject("x") },
  ])("Retry with the network still $name returns to the error", async ({ answer }) => {
    const { bridge, container } = await onError("NETWORK_ERROR");
    await press(screen.getByText("Retry"));
    await act(async () => answer(bridge.pending("check_network")));
    await settle();
    expect(container.querySelector(".error-box > div")?.textContent).toBe(
      "Network still unreachable. Please check your connection and try again.",
    );
    expect(logLines(container)[0]).toBe("Please try the following:");
    expect(bridge.count("retry_install")).toBe(0);
    expect(bridge.phases().slice(-2)).toEqual(["installing", "error"]);
  });

  it.each(["SERVER_START_FAILED", "install.sh exited with code 1"])(
    "Retry after %s installs again at once with an empty log",
    async (payload) => {
      const { bridge, container } = await onError(payload);
      await press(screen.getByText("Retry"));
      expect(bridge.count("check_network")).toBe(0);
      expect(bridge.count("retry_install")).toBe(1);
      expect(logLines(container)).toEqual(["Getting things ready. This can take a moment..."]);
      expect(container.querySelector(".error-box")).toBeNull();
    },
  );

  it("a failed Retry shows the general installation error", async () => {
    const { container } = await onError("SERVER_START_FAILED", (b) => b.fail("retry_install", "busy"));
    await press(screen.getByText("Retry"));
    expect(container.querySelector(".error-box > div")?.textContent).toBe("Installation or startup error.");
    expect(logLines(container)[0]).toBe("==> What you can try");
    expect([...container.querySelectorAll(".error-actions button")].map((b) => b.textContent)).toContain(
      "Contact Support",
    );
  });

  it.each([
    { payload: "SERVER_START_FAILED", url: "https://orvello.example/docs/installation" },
    { payload: "NETWORK_ERROR", url: "https://orvello.example/docs/faq-windows-installation" },
    { payload: "install.sh exited with code 1", url: "https://orvello.example/docs/faq-windows-installation" },
  ])("Help Docs for $payload", async ({ payload, url }) => {
    const { bridge } = await onError(payload);
    await press(screen.getByText("Help Docs"));
    expect(bridge.argsOf("shell:opener.open_url")).toEqual([{ url }]);
  });

  it("Help Docs opens the help page on the launcher's web host", async () => {
    window.__orvello_web_base = "http://127.0.0.1:8123";
    const { bridge } = await onError("SERVER_START_FAILED");
    await press(screen.getByText("Help Docs"));
    expect(bridge.argsOf("shell:opener.open_url")).toEqual([{ url: "http://127.0.0.1:8123/docs/installation" }]);
  });

  it("View Log reads the log and opens the dialog; Contact Support opens an empty form", async () => {
    const { bridge } = await onError("SERVER_START_FAILED", (b) =>
      b.reply("read_server_log", { filename: "orvello_install.log", filepath: "/tmp/orvello_install.log", content: "x" }),
    );
    await press(screen.getByText("View Log"));
    expect(bridge.count("read_server_log")).toBe(1);
    expect(screen.getByText("orvello_install.log")).toBeTruthy();
    await press(screen.getByText("Close"));
    await press(screen.getByText("Contact Support"));
    expect(document.querySelector(".support-modal")).not.toBeNull();
  });
});

describe("Cancel uninstall and return", () => {
  async function onUninstallError(setup?: (b: FakeBridge) => void) {
    const page = await startPage(setup);
    await page.send("start-uninstall");
    await page.send("uninstall-error", "network_error");
    await press(screen.getByText("Cancel uninstall and return"));
    return page;
  }

  it("starts the server when none runs", async () => {
    const { bridge } = await onUninstallError((b) => b.reply("get_server_status", false));
    expect(bridge.phases().at(-1)).toBe("success");
    expect(bridge.count("start_server")).toBe(1);
    expect(screen.getByText("Starting server")).toBeTruthy();
    expect(screen.getByText("Starting...").closest("button")?.disabled).toBe(true);
  });

  it("shows the running server without starting it", async () => {
    const { bridge } = await onUninstallError((b) => b.reply("get_server_status", true));
    expect(bridge.count("start_server")).toBe(0);
    expect(screen.getByText("Agent Service is Running")).toBeTruthy();
  });

  it("returns the buttons to idle when the start fails", async () => {
    await onUninstallError((b) => b.reply("get_server_status", false).fail("start_server", "x"));
    expect(screen.getByText("Agent Server is stopped")).toBeTruthy();
    expect(screen.getByText("Start Server").closest("button")?.disabled).toBe(false);
  });

  it("shows the stopped dashboard when the server state cannot be read", async () => {
    const { bridge } = await onUninstallError((b) => b.fail("get_server_status", "x"));
    expect(bridge.count("start_server")).toBe(0);
    expect(screen.getByText("Agent Server is stopped")).toBeTruthy();
  });
});

describe("Reinstall", () => {
  it("returns to an empty command screen", async () => {
    const { bridge, send } = await startOnCommandScreen((b) => b.reply("probe_script_url", true));
    await type(COMMAND);
    await press(startButton());
    await send("start-uninstall");
    await send("uninstall-success");
    await press(screen.getByText("Reinstall"));
    expect(bridge.phases().at(-1)).toBe("cmd-input");
    expect(field().value).toBe("");
    expect(document.querySelector(".cmd-error-text")).toBeNull();
    await waitFor(() => expect(document.activeElement).toBe(field()));
  });
});
