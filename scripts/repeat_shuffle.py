#!/usr/bin/env python3
"""Every test program of a built tree, whole, three times over in a shuffled order each time
(--gtest_repeat=3 --gtest_shuffle), as many programs at a time as there are processors. CTest
runs each test alone in a process of its own; this run finds the tests that depend on the ones
before them in the same process (state left behind, a thread still running, an order assumed).
Not part of CI. Usage: repeat_shuffle.py [tree] (default: build); the programs' output goes to
<tree>/repeat_shuffle/<program>.log.
"""
import concurrent.futures
import json
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# A program's whole run, three rounds: the slowest programs take a few minutes alone.
PROGRAM_TIMEOUT_S = 1800


def programs(tree):
    """(program, working directory, environment) of each test program, from CTest's listing."""
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=tree, check=True,
                             capture_output=True, text=True).stdout
    found = {}
    for test in json.loads(listing)["tests"]:
        command = test.get("command") or []
        if not any(c.startswith("--gtest_filter") for c in command):
            continue  # not a GoogleTest program's test
        # The runner in front of a program (the ThreadSanitizer tree's shim) stays in front.
        program = [c for c in command if not c.startswith("--gtest_filter")]
        program = [c for c in program if not c.startswith("--gtest_also_run_disabled_tests")]
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        env = {}
        for item in props.get("ENVIRONMENT", []):
            key, _, value = item.partition("=")
            env[key] = value
        key = tuple(program)
        found.setdefault(key, (props.get("WORKING_DIRECTORY", tree), env))
    return [(list(k), wd, env) for k, (wd, env) in found.items()]


def run(program, workdir, env, logdir):
    # The program itself, not the runner in front of it.
    name = os.path.basename(next((p for p in program if not p.endswith(".sh")), program[0]))
    log = os.path.join(logdir, name + ".log")
    start = time.monotonic()
    with open(log, "w") as out:
        try:
            rc = subprocess.run(program + ["--gtest_repeat=3", "--gtest_shuffle"], cwd=workdir,
                                env={**os.environ, **env}, stdout=out, stderr=subprocess.STDOUT,
                                timeout=PROGRAM_TIMEOUT_S).returncode
        except subprocess.TimeoutExpired:
            rc = "time-out"
    return name, rc, time.monotonic() - start, log


def main():
    tree = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    logdir = os.path.join(tree, "repeat_shuffle")
    os.makedirs(logdir, exist_ok=True)
    todo = programs(tree)
    print(f"== {len(todo)} test programs, three shuffled rounds each")
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        runs = [pool.submit(run, p, wd, env, logdir) for p, wd, env in todo]
        for f in concurrent.futures.as_completed(runs):
            name, rc, seconds, log = f.result()
            if rc != 0:
                failed.append(name)
                print(f"FAILED: {name} ({rc}, {seconds:.0f} s): {log}", flush=True)
    print(f"== {len(todo) - len(failed)} of {len(todo)} programs passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
