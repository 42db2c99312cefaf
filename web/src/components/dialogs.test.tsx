import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initialState, settle, startPage, type Page } from "../test/page";
import type { FakeBridge } from "../test/fakeBridge";

const LOG = { filename: "pimsey-2026.log", filepath: "/home/u/.pimsey/logger/pimsey-2026.log", content: "line 1\nline 2" };

async function click(el: Element) {
  await act(async () => {
    fireEvent.click(el);
  });
  await settle();
}

const q = (sel: string) => document.querySelector(sel) as HTMLElement | null;

async function openLog(setup: (b: FakeBridge) => void): Promise<Page> {
  const page = await startPage(setup);
  await page.send("initial-state", initialState({ installed: true }));
  await page.send("show-log");
  return page;
}

describe("log dialog", () => {
  it("opens only after the log was read", async () => {
    const page = await startPage();
    await page.send("initial-state", initialState({ installed: true }));
    await page.send("show-log");
    expect(q(".log-modal")).toBeNull();
    await act(async () => page.bridge.pending("read_server_log").resolve(LOG));
    await settle();
    expect(q(".log-modal-content")?.textContent).toBe("line 1\nline 2");
    expect(q(".log-modal-filename")?.textContent).toBe(LOG.filename);
    expect(q(".log-modal-filename")?.title).toBe("Reveal in Finder");
  });

  it("shows the read error after its own prefix and no file name", async () => {
    await openLog((b) => b.fail("read_server_log", "Log file not found"));
    expect(q(".log-modal-content")?.textContent).toBe("Log file not found: Log file not found");
    expect(q(".log-modal-filename")).toBeNull();
  });

  it("reveals the file of the last good read, also after a failed refresh", async () => {
    const { bridge } = await openLog((b) => b.reply("read_server_log", LOG));
    bridge.fail("read_server_log", "Failed to read log file: Permission denied");
    await click(screen.getByText("Refresh Log"));
    expect(q(".log-modal-content")?.textContent).toBe("Log file not found: Failed to read log file: Permission denied");
    expect(screen.getByText("Refresh Log")).toBeTruthy();
    await click(q(".log-modal-filename")!);
    expect(bridge.argsOf("reveal_in_finder")).toEqual([{ path: LOG.filepath }]);
  });

  it.each([
    { name: "overlay", target: () => q(".log-modal-overlay")! },
    { name: "close mark", target: () => q(".log-modal-close")! },
    { name: "Close button", target: () => screen.getByText("Close") },
  ])("closes on the $name but not on a click inside", async ({ target }) => {
    await openLog((b) => b.reply("read_server_log", LOG));
    await click(q(".log-modal-content")!);
    expect(q(".log-modal")).not.toBeNull();
    await click(target());
    expect(q(".log-modal")).toBeNull();
  });

  describe("with timers", () => {
    beforeEach(() => {
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    });
    afterEach(() => {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    });

    it("marks a refresh for 1,500 ms", async () => {
      const { bridge } = await openLog((b) => b.reply("read_server_log", LOG));
      bridge.reply("read_server_log", { ...LOG, content: "newer" });
      await click(screen.getByText("Refresh Log"));
      expect(q(".log-modal-content")?.textContent).toBe("newer");
      expect(screen.getByText("Refreshed")).toBeTruthy();
      await act(async () => vi.advanceTimersByTime(1500));
      expect(screen.getByText("Refresh Log")).toBeTruthy();
    });

    it("copies through the clipboard and marks it for 2,000 ms from the first copy", async () => {
      const writeText = vi.fn().mockResolvedValue(undefined);
      vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
      await openLog((b) => b.reply("read_server_log", LOG));
      await click(screen.getByText("Copy Log"));
      expect(writeText).toHaveBeenCalledWith(LOG.content);
      expect(screen.getByText("Log copied to clipboard")).toBeTruthy();
      await act(async () => vi.advanceTimersByTime(1000));
      await click(screen.getByText("Log copied to clipboard"));
      await act(async () => vi.advanceTimersByTime(1000));
      expect(screen.getByText("Copy Log")).toBeTruthy();
    });

    it.each([
      { name: "copy command succeeds", result: true, label: "Log copied to clipboard", alerts: [] },
      {
        name: "copy command fails",
        result: false,
        label: "Copy Log",
        alerts: ['Failed to copy log. Please try "View Log" and copy manually.'],
      },
    ])("without a clipboard: $name", async ({ result, label, alerts }) => {
      vi.stubGlobal("navigator", { ...navigator, clipboard: undefined });
      let copied: string | null = null;
      document.execCommand = vi.fn(() => {
        const area = document.querySelector("textarea");
        copied = area ? area.value : null;
        expect(area?.style.position).toBe("fixed");
        expect(area?.style.opacity).toBe("0");
        return result;
      });
      const { bridge } = await openLog((b) => b.reply("read_server_log", LOG));
      await click(screen.getByText("Copy Log"));
      expect(copied).toBe(LOG.content);
      expect(document.querySelector("textarea")).toBeNull();
      expect(screen.getByText(label)).toBeTruthy();
      expect(bridge.alerts()).toEqual(alerts);
    });

    it("alerts when the clipboard refuses", async () => {
      vi.stubGlobal("navigator", {
        ...navigator,
        clipboard: { writeText: vi.fn().mockRejectedValue(new Error("Write permission denied.")) },
      });
      const { bridge } = await openLog((b) => b.reply("read_server_log", LOG));
      await click(screen.getByText("Copy Log"));
      expect(bridge.alerts()).toEqual(["Failed to copy log: Write permission denied."]);
      expect(screen.getByText("Copy Log")).toBeTruthy();
    });
  });
});

describe("support dialog", () => {
  async function openSupport(lang: "en" | "zh", setup?: (b: FakeBridge) => void): Promise<Page> {
    window.localStorage.setItem("pimsey_lang", lang);
    const page = await startPage(setup);
    await page.send("install-error", "SERVER_START_FAILED");
    await click(screen.getByText(lang === "en" ? "Contact Support" : "联系支持"));
    return page;
  }
  const inputs = () => [...document.querySelectorAll(".support-modal input")] as HTMLInputElement[];
  const submit = () => document.querySelectorAll(".support-modal .log-modal-footer button")[1] as HTMLButtonElement;
  const fill = async (el: HTMLInputElement, value: string) => {
    await act(async () => {
      fireEvent.change(el, { target: { value } });
    });
  };

  it("in English asks for the e-mail only and needs it filled", async () => {
    await openSupport("en");
    expect(inputs()).toHaveLength(1);
    expect(inputs()[0].type).toBe("email");
    expect(submit().disabled).toBe(true);
    await fill(inputs()[0], "   ");
    expect(submit().disabled).toBe(true);
    await fill(inputs()[0], " a@b.example ");
    expect(submit().disabled).toBe(false);
  });

  it("in Chinese takes either field, trimmed, and thanks the user", async () => {
    const { bridge } = await openSupport("zh");
    expect(inputs()).toHaveLength(2);
    await fill(inputs()[0], "  wx-id ");
    await click(submit());
    expect(bridge.argsOf("submit_support_contact")).toEqual([{ wechat: "wx-id", email: "" }]);
    expect(submit().textContent).toBe("提交中...");
    expect(inputs().every((i) => i.disabled)).toBe(true);
    await click(q(".log-modal-overlay")!);
    expect(q(".support-modal")).not.toBeNull();
    await act(async () => bridge.pending("submit_support_contact").resolve(null));
    await settle();
    expect(q(".support-modal-success")?.textContent).toBe("已提交！我们会尽快联系你。");
    const footer = [...document.querySelectorAll(".support-modal .log-modal-footer button")];
    expect(footer.map((b) => b.textContent)).toEqual(["关闭"]);
    await click(footer[0]);
    expect(q(".support-modal")).toBeNull();
    await click(screen.getByText("联系支持"));
    expect(inputs().map((i) => i.value)).toEqual(["", ""]);
  });

  it("keeps the form after a failed submission", async () => {
    const { bridge } = await openSupport("en", (b) => b.fail("submit_support_contact", "Failed to submit contact"));
    await fill(inputs()[0], "a@b.example");
    await click(submit());
    expect(bridge.count("submit_support_contact")).toBe(1);
    expect(q(".support-modal-success")).toBeNull();
    expect(inputs()[0].value).toBe("a@b.example");
    expect(submit().disabled).toBe(false);
    expect(submit().textContent).toBe("Submit");
  });

  it("still sends a WeChat contact typed before a switch to English", async () => {
    const { bridge, send } = await openSupport("zh");
    await fill(inputs()[0], "wx");
    await send("set-lang", "en");
    expect(inputs()).toHaveLength(1);
    await click(submit());
    expect(bridge.argsOf("submit_support_contact")).toEqual([{ wechat: "wx", email: "" }]);
  });
});

describe("browser dialog", () => {
  async function openBrowserDialog(): Promise<Page> {
    const page = await startPage();
    await page.send("show-dashboard", true);
    await page.send("no-preferred-browser");
    return page;
  }

  it.each([
    { button: "Download Chrome", opened: [{ url: "https://www.google.com/chrome/" }], commands: 0 },
    { button: "Download Edge", opened: [{ url: "https://www.microsoft.com/edge/" }], commands: 0 },
    { button: "Use Default Browser", opened: [], commands: 1 },
  ])("$button closes it at once", async ({ button, opened, commands }) => {
    const { bridge } = await openBrowserDialog();
    await click(screen.getByText(button));
    expect(screen.queryByText("Recommended: Chrome or Edge")).toBeNull();
    expect(bridge.argsOf("shell:opener.open_url")).toEqual(opened);
    expect(bridge.count("open_url_with_default")).toBe(commands);
  });

  it("closes on the overlay", async () => {
    const { bridge } = await openBrowserDialog();
    await click(q(".log-modal-overlay")!);
    expect(q(".support-modal")).toBeNull();
    expect(bridge.count("open_url_with_default")).toBe(0);
  });
});

describe("each dialog for the keyboard and for screen readers", () => {
  const escape = async () => {
    await act(async () => {
      fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    });
    await settle();
  };
  // Opens the dialog from its control on its screen, as a key press on that control would.
  const openFrom = async (label: string) => {
    const opener = screen.getByText(label, { selector: "button" });
    opener.focus();
    await click(opener);
    return opener;
  };

  // How each dialog is reached, and what each language names it by.
  const DIALOGS = {
    log: { setup: (b: FakeBridge) => b.reply("read_server_log", LOG), screen: ["install-error", "SERVER_START_FAILED"] },
    support: { setup: () => {}, screen: ["install-error", "SERVER_START_FAILED"] },
    browser: { setup: (b: FakeBridge) => b.fail("open_url", "no_preferred_browser"), screen: ["show-dashboard", true] },
  };
  const cases = [
    { dialog: "log", lang: "en", opener: "View Log", title: "Server Log", close: "Close", focus: ".log-modal-content" },
    { dialog: "log", lang: "zh", opener: "查看日志", title: "服务器日志", close: "关闭", focus: ".log-modal-content" },
    { dialog: "support", lang: "en", opener: "Contact Support", title: "Contact Support", close: "Close", focus: "input[type=email]" },
    { dialog: "support", lang: "zh", opener: "联系支持", title: "联系支持", close: "关闭", focus: "input[type=text]" },
    { dialog: "browser", lang: "zh", opener: "在浏览器中打开 Agent", title: "推荐使用 Chrome 或 Edge", close: "关闭", focus: ".log-modal-close" },
  ] as const;

  it.each(cases)("$dialog in $lang: named, modal, focused inside, closed by Escape back to its opener", async (c) => {
    window.localStorage.setItem("pimsey_lang", c.lang);
    const { setup, screen: [event, payload] } = DIALOGS[c.dialog];
    const page = await startPage(setup);
    await page.send(event as string, payload);
    const opener = await openFrom(c.opener);

    const dialog = q("[role=dialog]")!;
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(document.getElementById(dialog.getAttribute("aria-labelledby") ?? "")?.textContent).toBe(c.title);
    expect(q(".log-modal-close")?.getAttribute("aria-label")).toBe(c.close);
    expect(document.activeElement).toBe(dialog.querySelector(c.focus));
    expect(q("main")?.hasAttribute("inert")).toBe(true);

    await escape();
    expect(q("[role=dialog]")).toBeNull();
    expect(document.activeElement).toBe(opener);
    expect(q("main")?.hasAttribute("inert")).toBe(false);
  });

  it("the support dialog ignores Escape while it submits, and its thank-you's button takes the focus", async () => {
    window.localStorage.setItem("pimsey_lang", "en");
    const page = await startPage();
    await page.send("install-error", "SERVER_START_FAILED");
    await openFrom("Contact Support");
    await act(async () => {
      fireEvent.change(q(".support-modal input")!, { target: { value: "a@b.example" } });
    });
    await click(screen.getByText("Submit"));
    await escape();
    expect(q(".support-modal")).not.toBeNull();
    await act(async () => page.bridge.pending("submit_support_contact").resolve(null));
    await settle();
    expect(document.activeElement?.textContent).toBe("Close");
    expect(document.activeElement?.closest(".log-modal-footer")).not.toBeNull();
  });
});
