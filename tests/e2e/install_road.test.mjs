// The page's main road in the real window: pasting an install command, following the installation to the
// dashboard, stopping and starting the server, opening the agent without Chrome or Edge (the page's dialog
// that offers them), an installation that fails with its Help Docs and Retry, and the page in Chinese. The
// install script comes from a brand host on a loopback address; what it installs is the fake agent, which
// the launcher then starts through the login shell of a private home. scripts/test.sh runs the road a second
// time with WebKit's default rendering (ORVELLO_TEST_WEBKIT_RENDERING=default), the path users get.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";

import {
  CLOSED_HOSTS, DEFAULT_RENDERING, ROOT, Processes, WebDriverSession, privateEnv, waitFor, waitForPage, webProcesses,
  launcherPids,
} from "./lib/harness.mjs";
import { BrandHost } from "./lib/brand_host.mjs";
import { emit } from "./lib/page_a11y.mjs";

const FAKE_AGENT = path.join(ROOT, "tests/fixtures/fake_agent/fake_agent.py");

// What the brand host serves: a script that fails while `failuresLeft` says so, else one that installs the
// fake agent into ~/bin.
function installScript(host) {
  if (host.failuresLeft > 0) {
    host.failuresLeft -= 1;
    return `#!/bin/bash\necho "[x] could not install the agent"\nexit 1\n`;
  }
  return [
    "#!/bin/bash",
    'echo "[i] installing $1 $2"',
    'mkdir -p "$HOME/bin"',
    `ln -sf ${JSON.stringify(FAKE_AGENT)} "$HOME/bin/orvello"`,
    'echo "[+] agent installed"',
    "exit 0",
    "",
  ].join("\n");
}

const processes = new Processes();
const host = new BrandHost(installScript);
let home;
let session;
let opened;

function bodyText() {
  return session.execute(`return document.body.innerText;`);
}

async function waitForText(text, timeoutMs = 60000) {
  try {
    return await waitFor(`the page to show "${text}"`, async () => (await bodyText()).includes(text), {
      timeoutMs,
      intervalMs: 200,
    });
  } catch (error) {
    const shown = await bodyText().catch(() => "(the page did not answer)");
    throw new Error(`${error.message}; the page shows:\n${shown.slice(-1500)}`);
  }
}

async function element(selector) {
  const found = await waitFor(`element ${selector}`, () =>
    session.command("POST", "/element", { using: "css selector", value: selector }),
  );
  return Object.values(found)[0];
}

async function clickButton(label) {
  const found = await waitFor(`a button "${label}"`, () =>
    session.command("POST", "/element", {
      using: "xpath",
      value: `//button[normalize-space(.)=${JSON.stringify(label)} and not(@disabled)]`,
    }),
  );
  await session.command("POST", `/element/${Object.values(found)[0]}/click`, {});
}

before(async () => {
  await host.start();
  home = privateEnv({
    SHELL: "/bin/bash",
    // Telemetry and every other remote host go to a closed local port.
    ...CLOSED_HOSTS,
  });
  // The login shell finds what the install script puts into ~/bin.
  writeFileSync(path.join(home.dirs.HOME, ".bash_profile"), 'export PATH="$HOME/bin:$PATH"\n');
  // The desktop's opener records what it was asked to open instead of starting a browser.
  const fakeBin = path.join(home.root, "fake-bin");
  mkdirSync(fakeBin);
  opened = path.join(home.root, "opened.txt");
  writeFileSync(path.join(fakeBin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> ${JSON.stringify(opened)}\n`, {
    mode: 0o755,
  });
  home.env.PATH = `${fakeBin}:${process.env.PATH}`;
  // Neither Chrome nor Edge for the launcher to find: their desktop entries deleted (Hidden) for this home,
  // whatever the system has; a program of theirs on PATH would still be found (see the test).
  const applications = path.join(home.dirs.XDG_DATA_HOME, "applications");
  mkdirSync(applications, { recursive: true });
  for (const entry of ["google-chrome.desktop", "microsoft-edge.desktop"]) {
    writeFileSync(path.join(applications, entry), "[Desktop Entry]\nType=Application\nName=none\nExec=false %u\nHidden=true\n");
  }
  session = await WebDriverSession.start(processes, { env: home.env });
  await waitForPage(session);
});

// The port of the running fake agent, from its pid file.
function serverPort() {
  const match = readdirSync(home.dirs.TMPDIR).map((n) => /^pimsey-master-(\d+)\.pid$/.exec(n)).find(Boolean);
  return match ? Number(match[1]) : undefined;
}

function onPath(program) {
  return (process.env.PATH ?? "").split(":").some((dir) => dir !== "" && existsSync(path.join(dir, program)));
}
const BROWSER_ON_PATH = ["google-chrome-stable", "google-chrome", "microsoft-edge-stable", "microsoft-edge"].find(onPath);

after(async () => {
  await session?.close();
  await processes.stopAll();
  // The fake agent was started by the launcher and outlives it; end it through its pid files.
  for (const name of existsSync(home.dirs.TMPDIR) ? readdirSync(home.dirs.TMPDIR) : []) {
    const match = /^pimsey-master-\d+\.pid$/.exec(name);
    if (!match) continue;
    const pid = Number(readFileSync(path.join(home.dirs.TMPDIR, name), "utf8").trim());
    try {
      process.kill(pid, "SIGTERM");
    } catch {}
  }
  await host.stop();
  home?.cleanup();
});

test(`the launcher and its web process run with WebKit's ${DEFAULT_RENDERING ? "default" : "plain"} rendering`, { timeout: 30000 }, async () => {
  const [pid] = await waitFor("the launcher's process", () => {
    const found = launcherPids(home.dirs.HOME);
    return found.length > 0 ? found : undefined;
  });
  const [web] = await waitFor("its web process", () => {
    const found = webProcesses(pid);
    return found.length > 0 ? found : undefined;
  });
  for (const each of [pid, web]) {
    const environ = readFileSync(`/proc/${each}/environ`, "utf8").split("\0");
    for (const name of ["WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER"]) {
      assert.equal(environ.some((v) => v.startsWith(`${name}=`)), !DEFAULT_RENDERING, `${name} in process ${each}`);
    }
  }
});

test("a failed installation shows its error, Help Docs opens the set web host, and Retry installs", { timeout: 120000 }, async () => {
  host.failuresLeft = 1;
  await waitForText("Ready to install");
  const input = await element(".cmd-terminal-input");
  await session.command("POST", `/element/${input}/value`, { text: host.installCommand() });
  await clickButton("Start Install");

  await waitForText("Installation failed");
  assert.ok(host.requests.includes("GET /install.sh"), "the script was downloaded");
  // The script's output and the exit line reached the installer log.
  const log = readFileSync(path.join(home.dirs.TMPDIR, "orvello_install.log"), "utf8");
  assert.match(log, /\] \[x\] could not install the agent\n/);
  assert.match(log, /\] ==> install\.sh exited with code 1\n/);

  // Help Docs opens its page on the web host the launcher is set to (ORVELLO_WEB_BASE), not the built-in one.
  await clickButton("Help Docs");
  const help = await waitFor("the opener to be called", () => {
    const text = existsSync(opened) ? readFileSync(opened, "utf8") : "";
    return text.endsWith("\n") && text;
  });
  assert.equal(help, "http://127.0.0.1:9/docs/faq-windows-installation\n");

  await clickButton("Retry");
  await waitForText("Agent Service is Running", 90000);
  const pidFiles = readdirSync(home.dirs.TMPDIR).filter((n) => /^pimsey-master-\d+\.pid$/.test(n));
  assert.equal(pidFiles.length, 1, "the fake agent runs and wrote its pid file");
  // The first installation of the page's life turns start at login on.
  await waitFor("the autostart entry", () =>
    existsSync(path.join(home.dirs.XDG_CONFIG_HOME, "autostart", "com.orvello.installer.desktop")),
  );
});

test("Stop and Start from the dashboard", { timeout: 120000 }, async () => {
  await waitForText("Agent Service is Running");
  await clickButton("Stop Server");
  await waitForText("Agent Server is stopped", 30000);
  await waitFor("the pid file to go", () =>
    readdirSync(home.dirs.TMPDIR).every((n) => !/^pimsey-master-\d+\.pid$/.test(n)),
  );
  await clickButton("Start Server");
  await waitForText("Agent Service is Running", 90000);
});

test("Open Agent in Browser without Chrome or Edge offers them, and Use Default Browser opens the dashboard",
  { timeout: 60000, skip: BROWSER_ON_PATH && `${BROWSER_ON_PATH} is on PATH` }, async () => {
    await waitForText("Agent Service is Running");
    const port = serverPort();
    assert.ok(port, "the fake agent's pid file");
    await clickButton("Open Agent in Browser");
    await waitForText("Recommended: Chrome or Edge");
    await clickButton("Use Default Browser");
    await waitFor("the dialog to close", async () => !(await bodyText()).includes("Recommended: Chrome or Edge"));
    const last = await waitFor("the opener to be called with the dashboard", () => {
      const lines = readFileSync(opened, "utf8").split("\n").filter(Boolean);
      return lines.at(-1)?.startsWith("http://127.0.0.1:") && lines.at(-1);
    });
    assert.equal(last, `http://127.0.0.1:${port}`);
  });

test("the page in Chinese", { timeout: 60000 }, async () => {
  // A page loaded again takes the launcher's language, so Chinese comes from the launcher's "set-lang",
  // and the page keeps the choice.
  await session.execute(`location.reload(); return true;`).catch(() => {});
  await waitForPage(session);
  await waitForText("Agent Service is Running", 30000);
  await emit(session, [["set-lang", "zh"]]);
  await waitForText("Agent 服务运行中", 30000);
  assert.equal(await session.execute(`return localStorage.getItem("pimsey_lang");`), "zh");
});
