#!/usr/bin/env python3
"""tools/install-deps.sh on a machine faked around it: dpkg-query, id, apt-get and npm are stand-ins
on PATH, and the npm package's folder is a scratch one, so the test sees what the script would
install and run without installing anything.

    install_deps_test.py SOURCE_DIR
"""
import os
import stat
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.abspath(sys.argv[1]), "tools", "install-deps.sh")


def fake(folder, name, body):
    path = os.path.join(folder, name)
    with open(path, "w") as file:
        file.write("#!/bin/bash\n" + body)
    os.chmod(path, os.stat(path).st_mode | stat.S_IEXEC)


def run(args, missing, uid, log, duckdb=True):
    """Runs the script with `missing` packages absent for a user of `uid` (and the npm package
    absent unless `duckdb`); apt-get and npm calls go to log."""
    with tempfile.TemporaryDirectory() as folder:
        absent = "|".join(missing) or "@none@"
        fake(folder, "dpkg-query", f'case "${{@: -1}}" in {absent}) exit 1;; esac\n'
                                   "printf 'install ok installed'\n")
        fake(folder, "id", f"echo {uid}\n")
        fake(folder, "apt-get", f'echo "$*" >> {log}\n')
        fake(folder, "npm", f'echo "npm $* in $PWD" >> {log}\n')
        peer = os.path.join(folder, "duckdb")
        os.makedirs(os.path.join(peer, "node_modules", "@duckdb", "node-api"))
        if duckdb:
            open(os.path.join(peer, "node_modules", "@duckdb", "node-api", "package.json"), "w").close()
        environment = dict(os.environ, PATH=folder + os.pathsep + os.environ["PATH"],
                           TAVU_DUCKDB_DIR=peer)
        return subprocess.run(["bash", SCRIPT] + args, capture_output=True, text=True,
                              env=environment)


def main():
    failures = []
    checks = []

    def check(name, condition, completed):
        checks.append(name)
        if not condition:
            failures.append(name)
            print(f"FAIL {name}: exit {completed.returncode}\nstdout: {completed.stdout!r}\n"
                  f"stderr: {completed.stderr!r}")

    with tempfile.TemporaryDirectory() as scratch:
        log = os.path.join(scratch, "apt-get.log")

        def apt_calls():
            if not os.path.exists(log):
                return []
            with open(log) as file:
                calls = file.read().splitlines()
            os.remove(log)
            return calls

        # Dry runs list exactly the missing packages of the chosen set and change nothing.
        for args, missing, want in [
            (["--dry-run", "tool"], ["libfmt-dev"], "libfmt-dev\n"),
            (["--dry-run", "tool"], ["libfmt-dev", "python3-pandas"], "libfmt-dev\n"),
            (["--dry-run", "test"], ["libfmt-dev", "python3-pandas"], "libfmt-dev\npython3-pandas\n"),
            (["--dry-run", "ci"], ["clang-19"], "clang-19\n"),
            (["--dry-run", "test"], ["clang-19"], ""),
        ]:
            completed = run(args, missing, 0, log)
            check(f"dry run {args} missing {missing}",
                  completed.returncode == 0 and completed.stdout == want and not apt_calls(),
                  completed)

        # Nothing missing: silent, no apt-get.
        completed = run(["test"], [], 0, log)
        check("nothing missing", completed.returncode == 0 and not completed.stdout
              and not completed.stderr and not apt_calls(), completed)

        # Root: apt-get installs exactly what is missing, after refreshing its lists.
        completed = run(["tool"], ["libcli11-dev", "ninja-build"], 0, log)
        calls = apt_calls()
        check("root installs", completed.returncode == 0 and len(calls) == 2
              and calls[0].startswith("update")
              and calls[1].startswith("install") and calls[1].endswith("ninja-build libcli11-dev"),
              completed)

        # Not root: the exact sudo line, exit 1, and no apt-get.
        completed = run(["tool"], ["libcli11-dev"], 1000, log)
        check("not root", completed.returncode == 1
              and "  sudo apt-get install libcli11-dev\n" in completed.stderr and not apt_calls(),
              completed)

        # The npm package: listed by a dry run of test, installed from its lock file, never for tool.
        completed = run(["--dry-run", "test"], [], 0, log, duckdb=False)
        check("dry run lists the npm package", completed.returncode == 0
              and completed.stdout == "npm:@duckdb/node-api\n" and not apt_calls(), completed)
        completed = run(["test"], [], 0, log, duckdb=False)
        calls = apt_calls()
        check("npm ci installs the peer", completed.returncode == 0 and len(calls) == 1
              and calls[0].startswith("npm ci") and calls[0].endswith("/duckdb"), completed)
        completed = run(["tool"], [], 0, log, duckdb=False)
        check("tool needs no npm", completed.returncode == 0 and not completed.stderr
              and not apt_calls(), completed)

        # Usage errors.
        for args in [[], ["everything"], ["--dry-run"], ["tool", "test"]]:
            completed = run(args, [], 0, log)
            check(f"usage {args}", completed.returncode == 2 and "usage:" in completed.stderr,
                  completed)

    print(f"{len(checks) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
