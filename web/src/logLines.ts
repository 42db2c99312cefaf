// Rules for the lines of the installer's log box.

/** A download progress bar redrawn in place, such as "######  40.0%". */
export function isProgressLine(line: string): boolean {
  const t = line.trim();
  return t.includes("%") && /^[#.\s0-9%]+$/.test(t);
}

/**
 * Appends `line` to `lines` in place, except that a progress line following a
 * progress line takes its place, so a redrawn bar stays one line.
 */
export function appendLogLine(lines: string[], line: string): void {
  const last = lines.length - 1;
  if (last >= 0 && isProgressLine(line) && isProgressLine(lines[last])) {
    lines[last] = line;
  } else {
    lines.push(line);
  }
}

/** The class list of one log line: its colour comes from its marker. */
export function logLineClass(line: string): string {
  if (line.startsWith("==>")) return "log-line log-step";
  const t = line.trimStart();
  if (t.startsWith("[i]")) return "log-line log-info";
  if (t.startsWith("[+]")) return "log-line log-success";
  if (t.startsWith("[x]")) return "log-line log-error";
  return "log-line";
}
