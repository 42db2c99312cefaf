// Events in the real window: the start-up events that go out before the page listens reach it, and a
// flood of script output reaches the page and the installer log exactly once and in order.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";

import { Processes, WebDriverSession, privateEnv, waitFor, waitForPage } from "./lib/harness.mjs";
import { BrandHost } from "./lib/brand_host.mjs";
import { finishProbe, floodScript, installProbe, loggedFloodLines, startProbe } from "./lib/flood.mjs";

const LINES = 30000;
const processes = new Processes();
const homes = [];
let hostOptions = { lines: LINES, holdSeconds: 4 };
const host = new BrandHost(() => floodScript(hostOptions));
let hostStarted = false;

after(async () => {
  await processes.stopAll();
  await host.stop();
  for (const h of homes) h.cleanup();
});

async function launch(args = []) {
  if (!hostStarted) {
    await host.start();
    hostStarted = true;
  }
  const home = privateEnv({
    ORVELLO_WEB_BASE: "http://127.0.0.1:9",
    ORVELLO_WEB_FALLBACK_BASE: "http://127.0.0.1:9",
    no_proxy: "*",
    NO_PROXY: "*",
  });
  homes.push(home);
  const session = await WebDriverSession.start(processes, { env: home.env, args });
  await waitForPage(session);
  return { home, session };
}

const bodyText = (session) => session.execute(`return document.body.innerText;`);
const installerLog = (home) => {
  const file = path.join(home.dirs.TMPDIR, "orvello_install.log");
  return existsSync(file) ? readFileSync(file, "utf8") : "";
};

async function clickButton(session, label) {
  const found = await waitFor(`a button "${label}"`, () =>
    session.command("POST", "/element", {
      using: "xpath",
      value: `//button[normalize-space(.)=${JSON.stringify(label)} and not(@disabled)]`,
    }),
  );
  await session.command("POST", `/element/${Object.values(found)[0]}/click`, {});
}

test("a flood of script output reaches the page and the installer log once each, in order", { timeout: 240000 }, async () => {
  const { home, session } = await launch();
  await waitFor("the command screen", async () => (await bodyText(session)).includes("Ready to install"), {
    timeoutMs: 30000,
  });
  // The page took its first screen from the "initial-state" event, not from its fallback request: only
  // the event makes it log this line.
  await waitFor("the page's initial-state line", () =>
    /\] \[initial-state\] phase=null network_error=false installed=false\n/.test(installerLog(home)),
  );

  await installProbe(session);
  const found = await session.command("POST", "/element", { using: "css selector", value: ".cmd-terminal-input" });
  await session.command("POST", `/element/${Object.values(found)[0]}/value`, { text: host.installCommand() });
  await clickButton(session, "Start Install");
  await startProbe(session);
  const seen = await finishProbe(session, { timeoutMs: 180000 });
  assert.equal(seen.got, LINES, "every line reached the page's listener");
  assert.equal(seen.outOfOrder, 0, "in order");
  assert.equal(seen.next, LINES);

  await waitFor("the script's exit line", () => /==> install\.sh exited with code 1\n/.test(installerLog(home)), {
    timeoutMs: 30000,
  });
  const logged = loggedFloodLines(home.dirs.TMPDIR);
  assert.equal(logged.length, LINES, "every line reached the installer log once");
  assert.ok(logged.every((n, i) => n === i), "in order");
  await session.close();
});

test("with --start-install the page follows the steps that went out before it listened", { timeout: 120000 }, async () => {
  hostOptions = { lines: 10, holdSeconds: 15 };
  const { session } = await launch(["--start-install", `--script-url=http://${host.address}/install.sh`]);
  // Steps 1 to 3 of 4 are sent as the launcher starts, before the page subscribes; the script then runs
  // for a while, so the screen must show step 3 rather than its waiting state.
  await waitFor(
    "step 3 of 4 on screen",
    async () => {
      const text = await bodyText(session);
      return text.includes("3 / 4") && text.includes("Installing Ruby / mise");
    },
    { timeoutMs: 14000, intervalMs: 200 },
  );
  assert.ok(!(await bodyText(session)).includes("Initializing"));
  await session.close();
});
