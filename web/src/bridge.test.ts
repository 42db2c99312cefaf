import { afterEach, describe, expect, it } from "vitest";
import { DEFAULT_WEB_BASE, webBase } from "./bridge";

describe("webBase", () => {
  afterEach(() => {
    delete window.__orvello_web_base;
  });

  it("is the default when the launcher names no host", () => {
    expect(webBase()).toBe(DEFAULT_WEB_BASE);
    expect(DEFAULT_WEB_BASE).toBe("https://orvello.example");
  });

  it.each([
    { given: "https://docs.example", expected: "https://docs.example" },
    { given: "http://127.0.0.1:8123", expected: "http://127.0.0.1:8123" },
    { given: "HTTPS://Docs.Example", expected: "HTTPS://Docs.Example" },
    { given: "http://127.0.0.1:8123//", expected: "http://127.0.0.1:8123" },
    { given: "", expected: DEFAULT_WEB_BASE },
    { given: "https://", expected: DEFAULT_WEB_BASE },
    { given: "javascript:alert(1)", expected: DEFAULT_WEB_BASE },
    { given: "file:///etc/passwd", expected: DEFAULT_WEB_BASE },
    { given: "docs.example", expected: DEFAULT_WEB_BASE },
    { given: 42, expected: DEFAULT_WEB_BASE },
    { given: null, expected: DEFAULT_WEB_BASE },
  ])("takes the launcher's $given as $expected", ({ given, expected }) => {
    window.__orvello_web_base = given;
    expect(webBase()).toBe(expected);
  });
});
