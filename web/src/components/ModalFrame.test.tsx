import { act, fireEvent, render } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { CloseButton, ModalFrame } from "./ModalFrame";

// A screen with an opener and two dialogs: "a" with three controls, "b" with one.
function Fixture() {
  const [a, setA] = useState(false);
  const [b, setB] = useState(false);
  return (
    <>
      <main>
        <button type="button" onClick={() => setA(true)}>
          open a
        </button>
        <button type="button">other</button>
      </main>
      {a && (
        <ModalFrame className="log-modal" labelledBy="title-a" onClose={() => setA(false)}>
          <h2 id="title-a">A</h2>
          <CloseButton label="Close" onClick={() => setA(false)} />
          <button type="button" onClick={() => setB(true)}>
            open b
          </button>
          <button type="button" disabled>
            disabled
          </button>
          <input aria-label="last" />
        </ModalFrame>
      )}
      {b && (
        <ModalFrame className="support-modal" labelledBy="title-b" onClose={() => setB(false)}>
          <h2 id="title-b">B</h2>
          <button type="button">only</button>
        </ModalFrame>
      )}
    </>
  );
}

function mount() {
  const view = render(<Fixture />);
  const byText = (text: string) => view.getByText(text, { selector: "button" });
  const press = (key: string, shiftKey = false) =>
    act(() => {
      fireEvent.keyDown(document.activeElement ?? document.body, { key, shiftKey });
    });
  const open = (label: string) =>
    act(() => {
      const opener = byText(label);
      opener.focus();
      fireEvent.click(opener);
    });
  const dialogs = () => [...document.querySelectorAll<HTMLElement>("[role=dialog]")];
  return { ...view, byText, press, open, dialogs };
}

const active = () => document.activeElement as HTMLElement;

describe("a modal dialog", () => {
  it("is named by its title, marked modal, takes the focus and makes the rest inert", () => {
    const { open, dialogs, container, getByLabelText } = mount();
    open("open a");
    const [dialog] = dialogs();
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(document.getElementById(dialog.getAttribute("aria-labelledby")!)?.textContent).toBe("A");
    expect(active()).toBe(getByLabelText("Close"));
    expect(getByLabelText("Close").textContent).toBe("✕");
    expect(container.querySelector("main")?.hasAttribute("inert")).toBe(true);
    expect(dialog.closest("[inert]")).toBeNull();
  });

  it("keeps Tab and Shift+Tab among its own enabled controls", () => {
    const { open, press, byText, getByLabelText } = mount();
    open("open a");
    const close = getByLabelText("Close");
    const last = getByLabelText("last");
    press("Tab", true);
    expect(active()).toBe(last);
    press("Tab");
    expect(active()).toBe(close);
    // In between, the browser moves the focus on its own: nothing is done.
    byText("open b").focus();
    press("Tab");
    expect(active()).toBe(byText("open b"));
    // From outside its controls (the body, after a click on plain text) Tab comes back in.
    act(() => active().blur());
    press("Tab");
    expect(active()).toBe(close);
  });

  it("closes on Escape, gives the focus back to its opener and lifts the inert mark", () => {
    const { open, press, dialogs, byText, container } = mount();
    open("open a");
    press("Escape");
    expect(dialogs()).toHaveLength(0);
    expect(active()).toBe(byText("open a"));
    expect(container.querySelector("main")?.hasAttribute("inert")).toBe(false);
  });

  it("leaves Escape to an input method that is composing", () => {
    const { open, dialogs } = mount();
    open("open a");
    act(() => {
      fireEvent.keyDown(active(), { key: "Escape", isComposing: true });
    });
    expect(dialogs()).toHaveLength(1);
  });

  it("opened over another: draws above it, makes it inert, and hands the focus back to it", () => {
    const { open, press, dialogs, byText, container } = mount();
    open("open a");
    open("open b");
    const [a, b] = dialogs();
    expect(active()).toBe(byText("only"));
    expect(a.parentElement?.hasAttribute("inert")).toBe(true);
    expect(Number(b.parentElement?.style.zIndex)).toBeGreaterThan(Number(a.parentElement?.style.zIndex));
    press("Tab");
    expect(active(), "Tab stays in the newer dialog").toBe(byText("only"));

    press("Escape");
    expect(dialogs()).toEqual([a]);
    expect(active()).toBe(byText("open b"));
    expect(a.parentElement?.hasAttribute("inert")).toBe(false);
    expect(container.querySelector("main")?.hasAttribute("inert")).toBe(true);

    press("Escape");
    expect(active()).toBe(byText("open a"));
    expect(document.querySelectorAll("[inert]")).toHaveLength(0);
  });

  it("leaves alone what was inert before it opened", () => {
    const { open, press, container } = mount();
    const main = container.querySelector("main")!;
    main.setAttribute("inert", "");
    open("open a");
    press("Escape");
    expect(main.hasAttribute("inert")).toBe(true);
  });
});
