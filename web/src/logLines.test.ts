import { describe, expect, it } from "vitest";
import { appendLogLine, isProgressLine, logLineClass } from "./logLines";

describe("isProgressLine", () => {
  it.each([
    ["###### 40.0%", true],
    ["  ######## 52.3%  ", true],
    ["100%", true],
    ["#=#=# 10%", false],
    ["...... 5%", true],
    ["50% done", false],
    ["#####", false],
    ["", false],
    ["%", true],
    ["\t## 1%\r", true],
    ["[+] 100%", false],
  ])("%j → %s", (line, expected) => {
    expect(isProgressLine(line)).toBe(expected);
  });
});

describe("appendLogLine", () => {
  it.each([
    { before: [], line: "## 1%", after: ["## 1%"] },
    { before: ["## 1%"], line: "#### 2%", after: ["#### 2%"] },
    { before: ["text"], line: "## 1%", after: ["text", "## 1%"] },
    { before: ["## 1%"], line: "text", after: ["## 1%", "text"] },
    { before: ["a", "## 1%"], line: "## 9%", after: ["a", "## 9%"] },
  ])("$before + $line", ({ before, line, after }) => {
    const lines = [...before];
    appendLogLine(lines, line);
    expect(lines).toEqual(after);
  });
});

describe("logLineClass", () => {
  it.each([
    ["==> Installing", "log-line log-step"],
    ["  ==> indented step", "log-line"],
    ["[i] note", "log-line log-info"],
    ["   [+] done", "log-line log-success"],
    ["\t[x] failed", "log-line log-error"],
    ["==> [x] both", "log-line log-step"],
    ["plain [x]", "log-line"],
  ])("%j", (line, cls) => {
    expect(logLineClass(line)).toBe(cls);
  });
});
