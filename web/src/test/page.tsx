import { act, render } from "@testing-library/react";
import { StrictMode } from "react";
import { App } from "../App";
import type { InitialState } from "../bridge";
import { FakeBridge } from "./fakeBridge";

export const NOT_INSTALLED: InitialState = {
  installed: false,
  server_running: false,
  starting: false,
  has_install_params: false,
  network_error: false,
};

export function initialState(over: Partial<InitialState>): InitialState {
  return { ...NOT_INSTALLED, ...over };
}

/** Lets pending promise callbacks run and React commit. */
export async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

export interface Page {
  bridge: FakeBridge;
  container: HTMLElement;
  send: (name: string, payload?: unknown) => Promise<void>;
}

/**
 * Mounts the page on a fake launcher and waits until it listens to its events. With `strict`, React's
 * StrictMode mounts it, takes it down and mounts it again, with the same component state.
 */
export async function startPage(setup?: (bridge: FakeBridge) => void, { strict = false } = {}): Promise<Page> {
  const bridge = new FakeBridge().install();
  setup?.(bridge);
  const { container } = render(
    strict ? (
      <StrictMode>
        <App />
      </StrictMode>
    ) : (
      <App />
    ),
  );
  await settle();
  const send = async (name: string, payload: unknown = null) => {
    await act(async () => {
      bridge.emit(name, payload);
    });
    await settle();
  };
  return { bridge, container, send };
}

/** A page that has reached its command screen. */
export async function startOnCommandScreen(setup?: (bridge: FakeBridge) => void): Promise<Page> {
  const page = await startPage(setup);
  await page.send("initial-state", NOT_INSTALLED);
  return page;
}

/** The texts of the log box's lines as drawn. */
export function logLines(container: HTMLElement): string[] {
  return [...container.querySelectorAll(".log-box .log-line")].map((el) => el.textContent ?? "");
}
