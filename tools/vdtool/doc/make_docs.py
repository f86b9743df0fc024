#!/usr/bin/env python3
"""Writes vdtool's manual page and bash completion from its own --help texts, so neither can
drift from the tool: make_docs.py VDTOOL MANPAGE COMPLETION."""
import re
import subprocess
import sys
import datetime
import os


def help_of(vdtool, *command):
    return subprocess.run([vdtool, *command, "--help"], check=True, capture_output=True, text=True).stdout


def commands_of(main_help):
    """The subcommands listed under 'commands:', with their one-line summaries."""
    out, inside = [], False
    for line in main_help.splitlines():
        if line.strip() == "commands:":
            inside = True
            continue
        if inside:
            m = re.match(r"^  (\w[\w-]*)\b(.*?)\s{2,}(\S.*)$", line)
            if not m:
                if not line.strip():
                    break
                continue
            out.append((m.group(1), m.group(3)))
    return out


def roff(text):
    """Plain text as roff lines inside a no-fill block."""
    lines = []
    for line in text.rstrip("\n").splitlines():
        line = line.replace("\\", "\\e").replace("-", "\\-")
        if line.startswith((".", "'")):
            line = "\\&" + line
        lines.append(line)
    return "\n".join(lines)


def options_of(text):
    """Options named in a help text, and the values of those written as --name a|b|c."""
    options = sorted(set(re.findall(r"(?<![\w-])(--?[a-zA-Z][\w-]*)", text)))
    choices = {}
    for name, values in re.findall(r"(--[a-z][\w-]*)[ =]((?:[a-z0-9]+\|)+[a-z0-9]+)\b", text):
        choices[name] = values.split("|")
    return [o for o in options if o not in ("-", "--")], choices


def version_of(vdtool):
    return subprocess.run([vdtool, "--version"], check=True, capture_output=True, text=True).stdout.split()[-1]


def man_page(vdtool, main_help, commands):
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    when = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc) if epoch else datetime.datetime.now()
    date = when.strftime("%Y-%m-%d")
    parts = [
        f'.TH VDTOOL 1 "{date}" "vdtool {version_of(vdtool)}" "User Commands"',
        ".SH NAME",
        "vdtool \\- inspect, extract and convert very large georeferenced raster images",
        ".SH SYNOPSIS",
        ".nf",
        roff("\n".join(l.strip() for l in main_help.split("\n\n")[0].replace("usage: ", "", 1).splitlines())),
        ".fi",
        ".SH DESCRIPTION",
        ".nf",
        roff("\n\n".join(main_help.split("\n\n")[1:])),
        ".fi",
        ".SH COMMANDS",
    ]
    for name, summary in commands:
        parts += [f".SS {name}", roff(summary), ".PP", ".nf", roff(help_of(vdtool, name)), ".fi"]
    parts += [".SH SEE ALSO", "The README of vd_common, and \\fBvdtool\\fR \\fICOMMAND\\fR \\fB\\-\\-help\\fR."]
    return "\n".join(parts) + "\n"


def completion(vdtool, main_help, commands):
    global_options, _ = options_of(main_help.split("commands:")[0] + main_help.split("\n\n")[-2])
    cases = []
    value_cases = []
    for name, _ in commands:
        options, choices = options_of(help_of(vdtool, name))
        cases.append(f'    {name}) opts="{" ".join(options + ["--help"])}" ;;')
        for option, values in sorted(choices.items()):
            value_cases.append(f'    {name}:{option}) COMPREPLY=($(compgen -W "{" ".join(values)}" -- "$cur")); return ;;')
    names = " ".join(n for n, _ in commands)
    return f"""# bash completion for vdtool, written from its --help texts.
_vdtool() {{
  local cur prev words cword
  _init_completion -n = || return
  local i command=""
  for ((i = 1; i < cword; i++)); do
    case "${{words[i]}}" in
      -j|--threads) ((i++)) ;;
      -*) ;;
      *) command="${{words[i]}}"; break ;;
    esac
  done
  if [[ -z "$command" ]]; then
    case "$prev" in -j|--threads) return ;; esac
    if [[ "$cur" == -* ]]; then
      COMPREPLY=($(compgen -W "{" ".join(global_options)}" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "{names}" -- "$cur"))
    fi
    return
  fi
  if [[ "$prev" == --co ]]; then
    # The writers' creation options, as vdtool formats lists them.
    COMPREPLY=($(compgen -S = -W "$("${{words[0]}}" formats 2>/dev/null | awk '/^      [a-z]/ {{print $1}}' | sort -u)" -- "$cur"))
    compopt -o nospace 2>/dev/null
    return
  fi
  case "$command:$prev" in
{chr(10).join(value_cases)}
  esac
  local opts=""
  case "$command" in
{chr(10).join(cases)}
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
  else
    _filedir
  fi
}}
complete -F _vdtool vdtool
"""


def main():
    vdtool, man_path, completion_path = sys.argv[1:4]
    main_help = help_of(vdtool)
    commands = commands_of(main_help)
    if not commands:
        sys.exit("make_docs.py: no commands found in vdtool --help")
    with open(man_path, "w") as f:
        f.write(man_page(vdtool, main_help, commands))
    with open(completion_path, "w") as f:
        f.write(completion(vdtool, main_help, commands))


if __name__ == "__main__":
    main()
