import { describe, expect, it } from "vitest";
import { parseInstallCommand } from "./installCommand";

describe("parseInstallCommand", () => {
  const cases: { name: string; text: string; scriptUrl: string | null; brandName: string | null; commandName: string | null }[] = [
    {
      name: "the usual command",
      text: '/bin/bash -c "$(curl -fsSL https://get.example/install.sh)" --brand-name=acme --command=acmectl',
      scriptUrl: "https://get.example/install.sh",
      brandName: "acme",
      commandName: "acmectl",
    },
    {
      name: "URL ends before a single quote",
      text: "/bin/bash -c \"$(curl 'http://h.example/a.sh')\"",
      scriptUrl: "http://h.example/a.sh",
      brandName: null,
      commandName: null,
    },
    {
      name: "URL ends at white space",
      text: "/bin/bash -c curl https://h.example/a.sh|bash",
      scriptUrl: "https://h.example/a.sh|bash",
      brandName: null,
      commandName: null,
    },
    {
      name: "first of several URLs, wherever it stands",
      text: "--brand-name=b http://first.example/x /bin/bash https://second.example/y",
      scriptUrl: "http://first.example/x",
      brandName: "b",
      commandName: null,
    },
    {
      name: "no URL",
      text: "/bin/bash -c ftp://h.example/a.sh",
      scriptUrl: null,
      brandName: null,
      commandName: null,
    },
    {
      name: "the scheme is case-sensitive",
      text: "/bin/bash HTTPS://h.example/a.sh",
      scriptUrl: null,
      brandName: null,
      commandName: null,
    },
    {
      name: "-BrandName in quotes wins and keeps its blanks",
      text: "/bin/bash https://h.example/i.sh --brand-name=one -BrandName 'Two Words'",
      scriptUrl: "https://h.example/i.sh",
      brandName: "Two Words",
      commandName: null,
    },
    {
      name: "-BrandName without quotes ends at a blank",
      text: "https://h.example/i.sh -BrandName Acme Corp -CommandName acme",
      scriptUrl: "https://h.example/i.sh",
      brandName: "Acme",
      commandName: "acme",
    },
    {
      name: "-CommandName in quotes",
      text: "https://h.example/i.sh --command=one -CommandName 'two three'",
      scriptUrl: "https://h.example/i.sh",
      brandName: null,
      commandName: "two three",
    },
    {
      name: "a quoted --brand-name= value gives none",
      text: "https://h.example/i.sh --brand-name=\"acme\" --command='c'",
      scriptUrl: "https://h.example/i.sh",
      brandName: null,
      commandName: null,
    },
    {
      name: "--command-name= is not a command name",
      text: "https://h.example/i.sh --command-name=acme",
      scriptUrl: "https://h.example/i.sh",
      brandName: null,
      commandName: null,
    },
    {
      name: "values end before a quote",
      text: '/bin/bash -c "$(curl https://h.example/i.sh)" --brand-name=acme" --command=ctl\'',
      scriptUrl: "https://h.example/i.sh",
      brandName: "acme",
      commandName: "ctl",
    },
    {
      name: "an empty quoted -BrandName falls back to the bare form",
      text: "https://h.example/i.sh -BrandName '' x",
      scriptUrl: "https://h.example/i.sh",
      brandName: "''",
      commandName: null,
    },
  ];

  it.each(cases)("$name", ({ text, scriptUrl, brandName, commandName }) => {
    expect(parseInstallCommand(text)).toEqual({ scriptUrl, brandName, commandName });
  });
});
