// A WebDriver session on a WebKitWebDriver that something else started (the demo script starts its own,
// in the demo's environment), with the launcher as its browser.
import { WebDriverSession, waitFor } from "./harness.mjs";

// Waits for the driver at `base` to answer, then opens a session that starts `binary`. The bounds are for a
// loaded machine: the driver and the launcher's first window can each take tens of seconds there.
export async function attachSession(base, { binary, args = [], startTimeoutMs = 60000 }) {
  await waitFor("WebKitWebDriver", async () => (await fetch(`${base}/status`)).ok, { timeoutMs: startTimeoutMs });
  const response = await fetch(`${base}/session`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({
      capabilities: { alwaysMatch: { pageLoadStrategy: "none", "webkitgtk:browserOptions": { binary, args } } },
    }),
    signal: AbortSignal.timeout(startTimeoutMs),
  });
  const body = await response.json();
  if (!response.ok) throw new Error(`new session failed: ${JSON.stringify(body)}`);
  const session = new WebDriverSession(base, body.value.sessionId, null);
  await session.command("POST", "/timeouts", { script: 20000, pageLoad: 20000 });
  return session;
}
