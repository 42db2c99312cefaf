// The launcher as the Debian package installs it, unpacked into a staging root (ORVELLO_STAGED_ROOT, set
// by scripts/package_test.sh): it reaches its first screen, registers its link handler with its own path
// and the same keys as the package's entry, names the package's icon rather than copying it, and its
// start-at-login entry names its own path.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";

import { CLOSED_HOSTS, Processes, WebDriverSession, privateEnv, waitFor, waitForPage } from "../e2e/lib/harness.mjs";

const STAGE = process.env.ORVELLO_STAGED_ROOT;
const BINARY = STAGE && path.join(STAGE, "usr/bin/orvello-launcher");
const processes = new Processes();
let home;
let session;

// The keys of a desktop entry's main group, in order.
function entryKeys(text) {
  return text.split("\n").filter((line) => /^[A-Za-z0-9-]+=/.test(line));
}

before(async () => {
  assert.ok(STAGE && existsSync(BINARY), `ORVELLO_STAGED_ROOT names an unpacked package (${STAGE})`);
  // As on an installed system: the package's share folder is one of the system data dirs.
  home = privateEnv({ ...CLOSED_HOSTS, XDG_DATA_DIRS: `${path.join(STAGE, "usr/share")}:/usr/share` });
  session = await WebDriverSession.start(processes, { env: home.env, binary: BINARY });
  await waitForPage(session);
});

after(async () => {
  await session?.close();
  await processes.stopAll();
  home?.cleanup();
});

test("the staged launcher reaches its first screen", { timeout: 60000 }, async () => {
  await waitFor("the command screen", async () =>
    (await session.execute(`return document.body.innerText;`)).includes("Ready to install"), { timeoutMs: 30000 });
});

test("its link handler names the installed path and the package's icon", { timeout: 30000 }, async () => {
  const written = path.join(home.dirs.XDG_DATA_HOME, "applications/com.orvello.installer.desktop");
  const entry = await waitFor("the handler entry", () => existsSync(written) && readFileSync(written, "utf8"));
  const packaged = readFileSync(path.join(STAGE, "usr/share/applications/com.orvello.installer.desktop"), "utf8");
  // The same entry as the package's, but for the path the launcher runs from.
  assert.deepEqual(entryKeys(entry),
    entryKeys(packaged).map((line) => line.replace("Exec=/usr/bin/orvello-launcher ", `Exec=${BINARY} `)));
  const mimeapps = readFileSync(path.join(home.dirs.XDG_CONFIG_HOME, "mimeapps.list"), "utf8");
  assert.match(mimeapps, /^x-scheme-handler\/pimsey=com\.orvello\.installer\.desktop$/m);
  // The system theme holds the icon, so none is copied into the user's.
  assert.equal(existsSync(path.join(home.dirs.XDG_DATA_HOME, "icons")), false);
});

test("its start-at-login entry names the installed path", { timeout: 30000 }, async () => {
  await session.execute(`return await window.orvello.invoke("shell:autostart.enable");`);
  const entry = readFileSync(path.join(home.dirs.XDG_CONFIG_HOME, "autostart/com.orvello.installer.desktop"), "utf8");
  assert.ok(entry.split("\n").includes(`Exec=${BINARY}`), entry);
  assert.ok(entry.split("\n").includes("Icon=com.orvello.installer"), entry);
});
