import type { LauncherVersionReply, OrvelloVersionReply } from "./bridge";

export interface LauncherVersion {
  current: string;
  latest: string | null;
  needsUpdate: boolean;
}

export interface AgentVersion {
  current: string | null;
  latest: string | null;
  needsUpdate: boolean;
  upgrading: boolean;
}

export type BusyAction = "idle" | "starting" | "stopping";
export type CheckingVersions = "idle" | "checking" | "done";

export const INITIAL_LAUNCHER_VERSION: LauncherVersion = { current: "", latest: null, needsUpdate: false };
export const INITIAL_AGENT_VERSION: AgentVersion = {
  current: null,
  latest: null,
  needsUpdate: false,
  upgrading: false,
};

export function launcherVersionFrom(r: LauncherVersionReply): LauncherVersion {
  return { current: r.current ?? "", latest: r.latest ?? null, needsUpdate: r.needs_update === true };
}

export function agentVersionFrom(r: OrvelloVersionReply, upgrading: boolean): AgentVersion {
  return {
    current: r.current ?? null,
    latest: r.latest ?? null,
    needsUpdate: r.needs_update === true,
    upgrading,
  };
}
