import { waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { EVENTS, REPLAY_EVENT } from "./bridge";
import { logLines, NOT_INSTALLED, startPage } from "./test/page";

const mountTwice = () => startPage(undefined, { strict: true });

describe("App mounted a second time", () => {
  it("keeps one live page: it listens once to each event, starts once and answers events", async () => {
    const { bridge, container, send } = await mountTwice();
    for (const name of [...EVENTS, REPLAY_EVENT]) expect(bridge.listenerCount(name), name).toBe(1);
    expect(bridge.count("sync_lang")).toBe(1);
    await send("initial-state", NOT_INSTALLED);
    expect(container.querySelector(".cmd-terminal")).not.toBeNull();
    expect(bridge.phases()).toEqual(["cmd-input"]);
  });

  it("rebuilds the lost page from the launcher's record", async () => {
    const { bridge, container, send } = await mountTwice();
    await send(REPLAY_EVENT, [
      "initial-state", JSON.stringify({ ...NOT_INSTALLED, starting: true }),
      "install-step", JSON.stringify({ step: 3, total: 4, label: "Installing" }),
      "install-log", JSON.stringify("[i] line one"),
      "install-log", JSON.stringify("[+] line two"),
    ]);
    expect(container.textContent).toContain("3 / 4");
    await waitFor(() => expect(logLines(container)).toEqual(["[i] line one", "[+] line two"]));
    expect(bridge.phases()).toEqual(["installing"]);
    expect(bridge.count("retry_install")).toBe(0);
  });
});
