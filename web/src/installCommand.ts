import type { InstallParams } from "./bridge";

/**
 * Pulls the script URL, brand name and command name out of a pasted install
 * command. Values are taken as found: no unquoting, no trimming.
 */
export function parseInstallCommand(text: string): InstallParams {
  const url = /https?:\/\/[^\s"')]+/.exec(text);
  let brandName: string | null = /--brand-name=([^\s"']+)/.exec(text)?.[1] ?? null;
  let commandName: string | null = /--command=([^\s"']+)/.exec(text)?.[1] ?? null;

  const brandQuoted = /-BrandName\s+'([^']+)'/.exec(text);
  const brandBare = brandQuoted ? null : /-BrandName\s+(\S+)/.exec(text);
  if (brandQuoted) brandName = brandQuoted[1];
  else if (brandBare) brandName = brandBare[1];

  const commandQuoted = /-CommandName\s+'([^']+)'/.exec(text);
  const commandBare = commandQuoted ? null : /-CommandName\s+(\S+)/.exec(text);
  if (commandQuoted) commandName = commandQuoted[1];
  else if (commandBare) commandName = commandBare[1];

  return { scriptUrl: url ? url[0] : null, brandName, commandName };
}
