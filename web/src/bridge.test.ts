import { afterEach, describe, expect, it } from "vitest";
import { caretRestMs, DEFAULT_CARET_REST_MS, DEFAULT_WEB_BASE, webBase } from "./bridge";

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

describe("caretRestMs", () => {
  afterEach(() => {
    delete window.__orvello_caret_rest_ms;
  });

  it("is GTK's default when the launcher gives none", () => {
    expect(caretRestMs()).toBe(DEFAULT_CARET_REST_MS);
    expect(DEFAULT_CARET_REST_MS).toBe(10000);
  });

  it.each([
    { given: 1000, expected: 1000 },
    { given: 0, expected: 0 },
    { given: -1, expected: -1 },
    { given: 2147483000, expected: 2147483000 },
    { given: Number.NaN, expected: DEFAULT_CARET_REST_MS },
    { given: Number.POSITIVE_INFINITY, expected: DEFAULT_CARET_REST_MS },
    { given: "1000", expected: DEFAULT_CARET_REST_MS },
    { given: null, expected: DEFAULT_CARET_REST_MS },
  ])("takes the launcher's $given as $expected", ({ given, expected }) => {
    window.__orvello_caret_rest_ms = given;
    expect(caretRestMs()).toBe(expected);
  });
});
