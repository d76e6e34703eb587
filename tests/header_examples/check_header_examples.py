#!/usr/bin/env python3
"""Checks that every `Example:` block in the public headers appears, line for line, in the test
source that compiles and runs them, so that the examples cannot drift from the code.

    check_header_examples.py TEST_SOURCE INCLUDE_DIR...

An example is the run of comment lines indented by two or more spaces after a `// Example:` line.
Lines are compared without their indentation, blank lines ignored. Every public header must show
at least one example, except the few listed in WITHOUT_EXAMPLE.
"""
import pathlib
import sys

# Headers that hold no entry point of their own: umbrella headers and plain types. Headers under a
# detail/ folder are the libraries' shared internals, not installed, and tested where they live.
WITHOUT_EXAMPLE = {"tavu_profile.hpp", "tavu_io.hpp", "wide_cycles.hpp", "profile_error.hpp",
                   "text_pool.hpp"}


def examples(header):
    """The examples of one header, each a list of code lines without indentation."""
    found = []
    current = None
    for line in header.read_text(encoding="utf-8").splitlines():
        text = line.strip()
        if text == "// Example:":
            current = []
            found.append(current)
            continue
        if current is not None and text.startswith("//   "):
            current.append(text[2:].strip())
            continue
        current = None
    return found


def code_lines(source):
    return [line.strip() for line in source.read_text(encoding="utf-8").splitlines()
            if line.strip()]


def contains(lines, block):
    return any(lines[start:start + len(block)] == block
               for start in range(len(lines) - len(block) + 1))


def main(test_source, include_dirs):
    lines = code_lines(pathlib.Path(test_source))
    failures = 0
    checked = 0
    for include_dir in include_dirs:
        for header in sorted(pathlib.Path(include_dir).rglob("*.hpp")):
            blocks = examples(header)
            if not blocks and header.name not in WITHOUT_EXAMPLE and header.parent.name != "detail":
                print(f"{header}: no Example: block")
                failures += 1
            for block in blocks:
                checked += 1
                if not block:
                    print(f"{header}: an empty Example: block")
                    failures += 1
                elif not contains(lines, block):
                    print(f"{header}: this example is not in {test_source}:")
                    print("\n".join("    " + line for line in block))
                    failures += 1
    print(f"{checked} examples checked, {failures} failures")
    return 1 if failures or not checked else 0


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2:]))
