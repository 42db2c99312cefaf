// A stand-in for the launcher's `window.orvello`: records every command with
// its arguments, lets a test answer or reject each call, and delivers events
// only to the handlers subscribed at that moment, as the launcher does.

import type { OrvelloShell } from "../bridge";

type Args = Record<string, unknown> | undefined;

export interface Call {
  name: string;
  args: Args;
  settled: boolean;
  resolve: (value: unknown) => void;
  reject: (message: string) => void;
}

type Auto = { kind: "value"; value: (args: Args) => unknown } | { kind: "error"; message: string };

export class FakeBridge implements OrvelloShell {
  readonly calls: Call[] = [];
  private readonly handlers = new Map<string, Set<(payload: unknown) => void>>();
  private readonly auto = new Map<string, Auto>();

  install(): this {
    window.orvello = this;
    return this;
  }

  invoke = (name: string, args?: Record<string, unknown>): Promise<unknown> =>
    new Promise((resolve, reject) => {
      const call: Call = {
        name,
        args,
        settled: false,
        resolve: (value) => {
          call.settled = true;
          resolve(value);
        },
        reject: (message) => {
          call.settled = true;
          reject(new Error(message));
        },
      };
      this.calls.push(call);
      const auto = this.auto.get(name);
      if (auto?.kind === "value") call.resolve(auto.value(args));
      else if (auto?.kind === "error") call.reject(auto.message);
    });

  listen = (name: string, handler: (payload: unknown) => void): Promise<() => void> => {
    let set = this.handlers.get(name);
    if (!set) this.handlers.set(name, (set = new Set()));
    set.add(handler);
    return Promise.resolve(() => {
      set.delete(handler);
    });
  };

  /** Answers every later call of `name` at once with `value` (or what the function returns for its args). */
  reply(name: string, value: unknown): this {
    this.auto.set(name, { kind: "value", value: typeof value === "function" ? (value as (a: Args) => unknown) : () => value });
    return this;
  }

  /** Rejects every later call of `name` at once with `message`. */
  fail(name: string, message: string): this {
    this.auto.set(name, { kind: "error", message });
    return this;
  }

  /** Later calls of `name` wait for the test again. */
  hold(name: string): this {
    this.auto.delete(name);
    return this;
  }

  /** Sends an event to the current subscribers; returns how many received it. */
  emit(name: string, payload: unknown): number {
    const set = this.handlers.get(name);
    if (!set) return 0;
    for (const h of [...set]) h(payload);
    return set.size;
  }

  listenerCount(name: string): number {
    return this.handlers.get(name)?.size ?? 0;
  }

  names(): string[] {
    return this.calls.map((c) => c.name);
  }

  /** The arguments of every call of `name`, in order. */
  argsOf(name: string): Args[] {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }

  count(name: string): number {
    return this.calls.filter((c) => c.name === name).length;
  }

  /** The oldest call of `name` not answered yet. */
  pending(name: string): Call {
    const call = this.calls.find((c) => c.name === name && !c.settled);
    if (!call) throw new Error(`no pending call of ${name}; calls: ${this.names().join(", ")}`);
    return call;
  }

  /** The phases reported with "set_ui_phase", in order. */
  phases(): unknown[] {
    return this.argsOf("set_ui_phase").map((a) => a?.phase);
  }

  /** The messages of the page's alerts. */
  alerts(): unknown[] {
    return this.argsOf("shell:dialog.message").map((a) => a?.message);
  }
}
