#!/usr/bin/env python3
"""man_help_test.py PROGRAM MANPAGE: the manual page describes the options
that PROGRAM's --help prints, and no others.

The page (troff, as the build makes it; English or Japanese) keeps the
shape the pages have:
the options in SYNOPSIS, OPTIONS and COMMANDS, and under COMMANDS one
subsection per command, named by the command. From the program:
`PROGRAM --help`, the commands it names, and `PROGRAM COMMAND --help` where
a command has a help of its own (one that begins with a usage line naming
the command). Checked:
- every command the help names has its subsection, and the reverse;
- a command with a help of its own: the options of that help are the
  options of its subsection;
- all options that any help prints are the options of the page.
An option is a word that begins with - or -- and a letter. When a check
fails after the options changed, the page is what needs the change.
"""

import os
import re
import subprocess
import sys
import tempfile

OPTION = re.compile(r"(?<![\w/.\-])(--?[A-Za-z][A-Za-z0-9-]*)")
OPTION_SECTIONS = ("SYNOPSIS", "OPTIONS", "COMMANDS")
# The Japanese page's names of the same sections.
SECTION_NAMES = {"書式": "SYNOPSIS", "オプション": "OPTIONS", "コマンド": "COMMANDS"}


def options(text):
    return set(OPTION.findall(text))


def run(program, *args):
    # In a scratch directory: a command without a help of its own may take
    # --help for a file name.
    with tempfile.TemporaryDirectory() as scratch:
        done = subprocess.run([os.path.abspath(program), *args], capture_output=True, text=True,
                              timeout=30, cwd=scratch)
    return done.returncode, done.stdout


def plain(line):
    """A troff line as text: font changes dropped, escapes resolved."""
    line = re.sub(r"\\f[BIRP]", "", line)
    for escape, text in (("\\-", "-"), ("\\(aq", "'"), ("\\*(Aq", "'"), ("\\e", "\\"),
                         ("\\&", ""), ("\\(bu", "*")):
        line = line.replace(escape, text)
    return line


def sections(troff):
    """{section: text} and {command: text} of the COMMANDS subsections."""
    top, sub = {}, {}
    section = subsection = None
    for line in troff.splitlines():
        if line.startswith(".SH "):
            section, subsection = plain(line[4:]).strip('" '), None
            section = SECTION_NAMES.get(section, section)
            top[section] = ""
        elif line.startswith(".SS "):
            subsection = plain(line[4:]).strip('" ').split()[0]
            if section == "COMMANDS":
                sub[subsection] = ""
        elif line.startswith("."):
            continue
        elif section:
            text = plain(line) + "\n"
            top[section] += text
            if section == "COMMANDS" and subsection:
                sub[subsection] += text
    return top, sub


def commands_named(program, help_text):
    """The commands a help names: lines indented by two spaces that begin
    with a lower-case word, or with the program's name and one."""
    name = re.escape(program.rsplit("/", 1)[-1])
    found = []
    for line in help_text.splitlines():
        if line.startswith("   "):
            continue
        m = re.match(rf"  {name} ([a-z][a-z0-9-]*)(?=\s|$)", line)
        if not m and not re.match(rf"  {name}\b", line):
            m = re.match(r"  ([a-z][a-z0-9-]*)(?=\s|$)", line)
        if m and m.group(1) not in found:
            found.append(m.group(1))
    return found


def main():
    program, manpage = sys.argv[1], sys.argv[2]
    name = program.rsplit("/", 1)[-1]
    with open(manpage, encoding="utf-8") as f:
        top, sub = sections(f.read())
    failures = []

    code, main_help = run(program, "--help")
    if code != 0 or not options(main_help):
        sys.exit(f"FAIL: {name} --help: exit {code}, options {sorted(options(main_help))}")
    helps = {"": main_help}
    commands = commands_named(program, main_help)
    for command in commands:
        # A help of its own begins with a usage line naming the command.
        code, text = run(program, command, "--help")
        usage = rf"(?i)usage:\s*\S*{re.escape(name)} {re.escape(command)}\b"
        if code == 0 and re.match(usage, text):
            helps[command] = text

    if not all(s in top for s in OPTION_SECTIONS) or not sub:
        sys.exit(f"FAIL: {manpage} lacks one of {OPTION_SECTIONS} or command subsections")
    for command in commands:
        if command not in sub:
            failures.append(f"{name} --help names the command '{command}'; the page has no "
                            f"subsection for it under COMMANDS")
    for command in sub:
        if command not in commands:
            failures.append(f"the page describes the command '{command}'; {name} --help does "
                            f"not name it")

    for command, text in helps.items():
        if not command or command not in sub:
            continue
        printed, described = options(text), options(sub[command])
        for option in sorted(printed - described):
            failures.append(f"{name} {command} --help prints {option}; the page's "
                            f"'{command}' subsection does not describe it")
        for option in sorted(described - printed):
            failures.append(f"the page's '{command}' subsection describes {option}; "
                            f"{name} {command} --help does not print it")

    printed = set().union(*(options(text) for text in helps.values()))
    described = set().union(*(options(top[s]) for s in OPTION_SECTIONS))
    for option in sorted(printed - described):
        failures.append(f"{option} is printed by a --help of {name} but not in the page")
    for option in sorted(described - printed):
        failures.append(f"{option} is in the page but no --help of {name} prints it")

    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print(f"{manpage}: the {len(printed)} options of {name}'s --help, "
              f"{len(commands)} commands")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
