#!/usr/bin/python3
"""Mutation testing: changes one thing at a time in the tool's sources, rebuilds only
what changed, and runs the checks that can stop that change. A mutant that no check
stops shows a behaviour that no test pins down: either a test is missing, or the change
is harmless, and then it is written down once, with the reason, in
scripts/mutants-harmless.txt, so that a later run shows only what is new.

    scripts/mutate.py [--files FILE...] [--share K/M] [--jobs 2] [--list] [--report FILE]

Operators, applied to the code of a line (never to strings, characters or comments),
each where its token stands with blanks around it as the project's format writes
binary operators:
    relational   <  <=  >  >=  swapped with their boundary twin; == and != swapped
    logical      && and || swapped
    arithmetic   + and - swapped; ++ and -- swapped
    bitwise      & and | swapped, ^ made |; << and >> swapped
    assignment   += -=, &= |=, ^= |=, <<= >>= swapped
    constants    an integer literal one up (decimal or hex), and a nonzero one one down
    booleans     true and false swapped
One mutant is made per line of code: of the mutants a line allows, the one picked by a
hash of the file name and the line's text, so that a line keeps its mutant while the
lines around it change. Lines of preprocessor directives, static_asserts, assertions
(a contract that every caller keeps: weakened, no run can see it) and comments are left
alone.

Checks, each stopping at its first failure, in this order:
    dev          the test suite, the count check and the fuzz replays of a plain build
    asan         the same under AddressSanitizer and UndefinedBehaviorSanitizer, for the
                 files of the pixel buffer, the sort and the kernels (src/colors/)
    Haswell, qemu64, ...  for src/colors/: on each emulated processor model of
                 src/colors/kernels/kernels.txt (a Haswell for the AVX2 kernel, a
                 baseline x86-64 for the portable one), the kernel tests, the count
                 check and the kernel fuzz replay; a kernel's own file only on its model
    memory       for src/colors/: the peak memory of a few large counts, the pixel
                 buffer plus at most 8 MB (scripts/memory.sh)
    kernel choice  for the vector kernels: the kernel each model gets, and that a
                 model without one of a kernel's instructions does not get that kernel
    wine         for the file that opens files, whose Windows part is compiled only for
                 Windows: the Windows build (mingw-w64) against the end-to-end tests of
                 file names and files, under wine
    s390x        for the files with a path of their own for big-endian hosts (they name
                 std::endian): the count check and the kernel fuzz inputs of a
                 big-endian s390x build, under qemu
The later checks run only for a mutant that survived the earlier ones, and the emulated
ones only for the files whose kernel they run; a mutant on the harmless list meets only
the first, so a run shows what changed without paying again for what is known. Every mutant is reported as killed (and
by which check), survived, or not built (the compiler refused it, which stops it too).

--share K/M runs only the mutants whose number is K modulo M: a bounded, repeatable
part. --jobs N runs N mutants at once, each in a working copy of its own under
build/mutation/. The exit status is 1 when a mutant that is not on the harmless list
survived. Needs cmake, make, g++, GoogleTest, qemu-user-static, and ccache (which
makes the rebuild of a restored file a lookup), and for the Windows and big-endian
checks mingw-w64, wine and g++-s390x-linux-gnu.
"""

import argparse
import hashlib
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "build", "mutation")
HARMLESS = os.path.join(ROOT, "scripts", "mutants-harmless.txt")

# (pattern, replacement); patterns match operators with a blank on either side.
OPERATORS = [
    (" <= ", " < "), (" < ", " <= "), (" >= ", " > "), (" > ", " >= "),
    (" == ", " != "), (" != ", " == "),
    (" && ", " || "), (" || ", " && "),
    (" + ", " - "), (" - ", " + "),
    (" & ", " | "), (" | ", " & "), (" ^ ", " | "),
    (" << ", " >> "), (" >> ", " << "),
    (" += ", " -= "), (" -= ", " += "), (" &= ", " |= "), (" |= ", " &= "),
    (" ^= ", " |= "), (" <<= ", " >>= "), (" >>= ", " <<= "),
    ("++", "--"), ("--", "++"),
]
WORDS = {"true": "false", "false": "true"}
LITERAL = re.compile(r"(?<![\w.])(0[xX][0-9a-fA-F]+|\d+)([uUlL]*)(?![\w.])")

# The kernels, fastest first, with the emulated processor model on which each must be
# chosen ("-" where the emulator cannot run it) and its instructions, in the emulator's
# names, as the features to take away for each: BMI1 goes with BMI2, as on every real
# processor (the C library uses BMI2 where it finds AVX2).
KERNELS_TXT = os.path.join(ROOT, "src", "colors", "kernels", "kernels.txt")


def read_kernels():
    kernels = []
    with open(KERNELS_TXT) as f:
        for line in f:
            fields = line.split()  # name, processors, instructions, emulated model
            if len(fields) >= 4 and not line.startswith("#"):
                instructions = [] if fields[2] == "-" else fields[2].split(",")
                features = ["bmi1+bmi2" if i == "bmi" else i for i in instructions]
                kernels.append((fields[0], fields[3], features))
    return kernels


KERNELS = read_kernels()
# A kernel's own file runs on the model that chooses it; the rest of src/colors/ (the
# sort, the algorithms every kernel shares) on every model.
KERNEL_FILES = {f"src/colors/kernels/{name}.cpp": model for name, model, _ in KERNELS}
MODELS = [(name, model) for name, model, _ in KERNELS if model != "-"]
WINDOWS = {"src/platform/file.cpp"}
TARGETS = ["velto", "velto_tests", "velto-count-check", "velto-stack-check",
           "velto-fuzz-replay", "velto-fuzz-kernels-replay", "velto-fuzz-seeds", "velto-bmpgen"]


def has_big_endian_path(path):
    """Whether a file has a path of its own for big-endian hosts."""
    with open(os.path.join(ROOT, path)) as f:
        return "std::endian" in f.read()


class Mutant:
    def __init__(self, number, path, line, original, mutated, operator):
        self.number, self.path, self.line = number, path, line
        self.original, self.mutated, self.operator = original, mutated, operator
        self.status, self.by, self.seconds = None, None, 0.0

    def key(self):
        return (self.path, self.original.strip(), self.mutated.strip())


def code_spans(line):
    """The parts of a line outside strings, characters and comments, as (start, end)."""
    spans, start, i, quote = [], 0, 0, None
    while i < len(line):
        c = line[i]
        if quote:
            if c == "\\":
                i += 1
            elif c == quote:
                quote, start = None, i + 1
        elif c in "\"'":
            spans.append((start, i))
            quote = c
        elif line.startswith("//", i):
            spans.append((start, i))
            return spans
        i += 1
    if not quote:
        spans.append((start, len(line)))
    return spans


def candidates(line):
    """Every mutant of one line, as (mutated line, operator name)."""
    stripped = line.strip()
    if (not stripped or stripped.startswith(("//", "#", "static_assert", "assert(", "*", "/*"))
            or "static_assert" in stripped):
        return []
    found = []
    for start, end in code_spans(line):
        code = line[start:end]
        for pattern, replacement in OPERATORS:
            for m in re.finditer(re.escape(pattern), code):
                at = start + m.start()
                # Not a part of a longer operator (<<=, ->, ...).
                before = line[at - 1] if at > 0 else " "
                after = line[at + len(pattern)] if at + len(pattern) < len(line) else " "
                if pattern.strip() in ("++", "--"):
                    if before in "+-" or after in "+-":
                        continue
                elif before in "<>=!&|+-*/^" or after in "<>=&|":
                    continue
                found.append((line[:at] + replacement + line[at + len(pattern):],
                              f"{pattern.strip()} -> {replacement.strip()}"))
        for word, other in WORDS.items():
            for m in re.finditer(r"\b%s\b" % word, code):
                at = start + m.start()
                found.append((line[:at] + other + line[at + len(word):], f"{word} -> {other}"))
        for m in LITERAL.finditer(code):
            text, suffix = m.group(1), m.group(2)
            value = int(text, 16) if text.lower().startswith("0x") else int(text)
            at, end_at = start + m.start(), start + m.start() + len(text)
            steps = [1] + ([-1] if value > 0 else [])
            for step in steps:
                new = value + step
                new_text = (f"0x{new:X}" if text.lower().startswith("0x") else str(new))
                found.append((line[:at] + new_text + line[end_at:],
                              f"{text}{suffix} -> {new_text}{suffix}"))
    return found


def make_mutants(paths):
    mutants = []
    for path in paths:
        with open(os.path.join(ROOT, path)) as f:
            lines = f.read().split("\n")
        for number, line in enumerate(lines, 1):
            options = candidates(line)
            if not options:
                continue
            digest = hashlib.sha256(f"{path}\n{line.strip()}".encode()).digest()
            mutated, operator = options[int.from_bytes(digest[:4], "little") % len(options)]
            mutants.append(Mutant(len(mutants), path, number, line, mutated, operator))
    return mutants


def read_harmless():
    """The harmless list: records of a file, '- ' the line, '+ ' the mutant, 'why: '."""
    entries = {}
    if not os.path.exists(HARMLESS):
        return entries
    with open(HARMLESS) as f:
        record = {}
        for raw in f.read().split("\n") + [""]:
            if raw.startswith("#"):
                continue
            if not raw.strip():
                if record:
                    entries[(record["file"], record["-"], record["+"])] = record["why"]
                record = {}
            elif raw.startswith("- "):
                record["-"] = raw[2:].strip()
            elif raw.startswith("+ "):
                record["+"] = raw[2:].strip()
            elif raw.startswith("why: "):
                record["why"] = raw[5:].strip()
            else:
                record["file"] = raw.strip()
    return entries


def run(cmd, cwd=None, env=None, timeout=None):
    """Status of a command, or 'timeout'. A command that runs out of time is ended with
    everything it started (a mutant that loops forever loops in the tool the tests
    start)."""
    with subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, start_new_session=True) as process:
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            return "timeout"


class Worker:
    """A working copy of the sources with a plain build and, once needed, a sanitizer
    build."""

    def __init__(self, index, harmless):
        self.harmless = harmless
        self.tree = os.path.join(WORK, f"worker{index}")
        self.dev = os.path.join(self.tree, "build-dev")
        self.asan = os.path.join(self.tree, "build-asan")
        self.asan_ready = False
        self.windows = os.path.join(self.tree, "build-win64")
        self.windows_ready = False
        self.s390x = os.path.join(self.tree, "build-s390x")
        self.s390x_ready = False
        files = subprocess.run(["git", "ls-files"], cwd=ROOT, check=True, text=True,
                               stdout=subprocess.PIPE).stdout.split()
        for f in files:
            target = os.path.join(self.tree, f)
            source = os.path.join(ROOT, f)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(source, "rb") as a:
                content = a.read()
            if not os.path.exists(target) or open(target, "rb").read() != content:
                with open(target, "wb") as b:
                    b.write(content)
        self.env = dict(os.environ, CCACHE_DIR=os.path.join(WORK, "ccache"),
                        CCACHE_NOHASHDIR="1", CCACHE_BASEDIR=self.tree)
        self.configure(self.dev, "RelWithDebInfo", "-O2", "")
        if not self.build(self.dev):
            sys.exit(f"{self.tree}: the unmutated sources do not build")
        seeds = os.path.join(self.dev, "fuzz")
        run([os.path.join(seeds, "velto-fuzz-seeds"), os.path.join(seeds, "seeds")])
        run([os.path.join(seeds, "velto-fuzz-seeds"), "--elements",
             os.path.join(seeds, "kernel-seeds")])

    def configure(self, build, kind, flags, sanitizers):
        launcher = ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"] if shutil.which("ccache") else []
        cmd = ["cmake", "-S", self.tree, "-B", build, f"-DCMAKE_BUILD_TYPE={kind}",
               f"-DCMAKE_CXX_FLAGS_{kind.upper()}={flags}", *launcher]
        if sanitizers:
            cmd += [f"-DCMAKE_CXX_FLAGS={sanitizers}", f"-DCMAKE_EXE_LINKER_FLAGS={sanitizers}"]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, env=self.env)

    def build(self, build):
        return run(["make", "-C", build, "-j2", *TARGETS], env=self.env) == 0

    def prepare_asan(self):
        if not self.asan_ready:
            self.configure(self.asan, "Debug", "-O1", "-fsanitize=address,undefined "
                           "-fno-sanitize-recover=all -fno-omit-frame-pointer")
            self.asan_ready = True

    def suite(self, build, runner=None, kernels_only=False, large=False):
        """The checks of one build: (name, command, timeout) in order. The count check's
        4096 x 4096 picture only where it costs a second (a plain build, natively)."""
        prefix = runner or []
        tests = os.path.join(build, "tests")
        fuzz = os.path.join(build, "fuzz")
        regressions = os.path.join(self.tree, "fuzz")
        filters = ["--gtest_filter=Partition*:SortColorKeys*:Kernels*"] if kernels_only else []
        count_check = [os.path.join(tests, "velto-count-check")] + (["--large"] if large else [])
        scale = 1 if not runner else 5  # emulated runs are slower
        checks = [("tests", prefix + [os.path.join(tests, "velto_tests"), "--gtest_fail_fast",
                                      "--gtest_brief=1", *filters], 120 * scale),
                  ("count check", prefix + count_check, 120 * scale),
                  ("kernel fuzz inputs", prefix + [os.path.join(fuzz, "velto-fuzz-kernels-replay"),
                                                   os.path.join(regressions, "regressions-kernels"),
                                                   os.path.join(self.dev, "fuzz", "kernel-seeds")],
                   60 * scale)]
        if not kernels_only:
            checks.append(("fuzz inputs", prefix + [os.path.join(fuzz, "velto-fuzz-replay"),
                                                    os.path.join(regressions, "regressions"),
                                                    os.path.join(self.dev, "fuzz", "seeds")], 60))
        return checks

    def checks_for(self, path):
        yield "dev", lambda: self.run_suite(self.suite(self.dev, large=True))
        if path.startswith("src/colors/"):
            yield "asan", self.asan_suite
            for kernel, model in MODELS:
                if KERNEL_FILES.get(path, model) == model:
                    yield model.split(",")[0], lambda model=model, kernel=kernel: self.run_suite(
                        self.suite(self.dev, ["qemu-x86_64-static", "-cpu", model],
                                   kernels_only=True), dict(VELTO_EXPECT_KERNEL=kernel))
            yield "memory", self.memory_check
        if path in KERNEL_FILES and not path.endswith("/portable.cpp"):
            yield "kernel choice", self.kernel_choice
        if path in WINDOWS:
            yield "wine", self.windows_suite
        if has_big_endian_path(path):
            yield "s390x", self.big_endian_suite

    def memory_check(self):
        """The peak memory of a few large counts: the pixel buffer plus at most 8 MB."""
        return self.run_suite([("memory", ["bash", os.path.join(self.tree, "scripts", "memory.sh"),
                                           self.dev], 300)])

    def configure_cross(self, build, toolchain):
        """A release build of the tool and its test programs for another platform."""
        cmd = ["cmake", "-S", self.tree, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
               "-DVELTO_BUILD_TESTS=OFF",
               "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(self.tree, "cmake", toolchain)]
        if shutil.which("ccache"):
            cmd.append("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, env=self.env)

    def big_endian_suite(self):
        """The count check and the kernel fuzz inputs of a big-endian s390x build, under
        qemu-user."""
        if not self.s390x_ready:
            self.configure_cross(self.s390x, "linux-s390x.cmake")
            self.s390x_ready = True
        if run(["make", "-C", self.s390x, "-j2", "velto-count-check",
                "velto-fuzz-kernels-replay"], env=self.env) != 0:
            return "not built"
        qemu = ["qemu-s390x-static"]
        return self.run_suite([
            ("count check", qemu + [os.path.join(self.s390x, "tests", "velto-count-check")], 600),
            ("kernel fuzz inputs", qemu + [os.path.join(self.s390x, "fuzz",
                                                        "velto-fuzz-kernels-replay"),
                                           os.path.join(self.tree, "fuzz", "regressions-kernels"),
                                           os.path.join(self.dev, "fuzz", "kernel-seeds")], 300)])

    def kernel_choice(self):
        """The kernel each emulated processor model gets, and that a model without one of
        a kernel's instructions does not get that kernel."""
        runs = [(model, dict(VELTO_EXPECT_KERNEL=kernel)) for kernel, model in MODELS]
        runs += [(f"{model},-{lacking.replace('+', ',-')}", dict(VELTO_LACKING_KERNEL=kernel))
                 for kernel, model, features in KERNELS if model != "-" for lacking in features]
        for cpu, env in runs:
            failed = self.run_suite([(cpu, ["qemu-x86_64-static", "-cpu", cpu,
                                            os.path.join(self.dev, "tests", "velto_tests"),
                                            "--gtest_filter=Kernels.*"], 120)], env)
            if failed:
                return failed
        return None

    def windows_suite(self):
        prefix = os.path.join(self.tree, "wineprefix")
        env = dict(self.env, WINEDEBUG="-all", WINEARCH="win64", WINEPREFIX=prefix,
                   WINEDLLOVERRIDES="mscoree,mshtml=")
        if not self.windows_ready:
            self.configure_cross(self.windows, "mingw-w64-x86_64.cmake")
            os.makedirs(prefix, exist_ok=True)
            run(["wine64" if shutil.which("wine64") else "/usr/lib/wine/wine64", "wineboot",
                 "--init"], env=env, timeout=300)
            self.windows_ready = True
        if run(["make", "-C", self.windows, "-j2", "velto"], env=self.env) != 0:
            return "not built"
        wine = shutil.which("wine64") or "/usr/lib/wine/wine64"
        env.update(VELTO_RUNNER=wine, VELTO_EXE=os.path.join(self.windows, "src", "velto.exe"))
        status = run([os.path.join(self.dev, "tests", "velto_tests"), "--gtest_fail_fast",
                      "--gtest_filter=FileNames*:Cases*:Prefixes*"], env=env, timeout=900)
        return None if status == 0 else "end-to-end tests" + (
            " (timeout)" if status == "timeout" else "")

    def asan_suite(self):
        self.prepare_asan()
        if not self.build(self.asan):
            return "not built"
        env = dict(ASAN_OPTIONS="detect_leaks=1:abort_on_error=1",
                   UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
        return self.run_suite(self.suite(self.asan), env)

    def run_suite(self, checks, extra_env=None):
        """None when every check passes, else the name of the first that failed."""
        env = dict(self.env, **(extra_env or {}))
        for name, cmd, timeout in checks:
            status = run(cmd, env=env, timeout=timeout)
            if status == "timeout":
                return f"{name} (timeout)"
            if status != 0:
                return name
        return None

    def test(self, mutant):
        path = os.path.join(self.tree, mutant.path)
        with open(path) as f:
            original = f.read()
        lines = original.split("\n")
        assert lines[mutant.line - 1] == mutant.original
        lines[mutant.line - 1] = mutant.mutated
        start = time.time()
        try:
            with open(path, "w") as f:
                f.write("\n".join(lines))
            if not self.build(self.dev):
                mutant.status = "not built"
                return
            for check, suite in self.checks_for(mutant.path):
                if check != "dev" and mutant.key() in self.harmless:
                    break  # known to survive the rest: only a change the plain suite sees
                failed = suite()
                if failed == "not built":
                    mutant.status, mutant.by = "killed", f"{check}: not built"
                    return
                if failed:
                    mutant.status, mutant.by = "killed", f"{check}: {failed}"
                    return
            mutant.status = "survived"
        finally:
            with open(path, "w") as f:
                f.write(original)
            mutant.seconds = time.time() - start


def source_files():
    files = subprocess.run(["git", "ls-files", "src"], cwd=ROOT, check=True, text=True,
                           stdout=subprocess.PIPE).stdout.split()
    return sorted(f for f in files if f.endswith((".cpp", ".h")))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--files", nargs="*", help="source files (default: all of src/)")
    ap.add_argument("--share", default="0/1", help="run mutants numbered K modulo M")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--list", action="store_true", help="list the mutants and stop")
    ap.add_argument("--report", default=os.path.join(WORK, "report.md"))
    args = ap.parse_args()

    paths = args.files or source_files()
    mutants = make_mutants(paths)
    k, m = (int(x) for x in args.share.split("/"))
    chosen = [mu for mu in mutants if mu.number % m == k]
    harmless = read_harmless()
    if args.list:
        for mu in chosen:
            listed = " (harmless)" if mu.key() in harmless else ""
            print(f"#{mu.number} {mu.path}:{mu.line} {mu.operator}{listed}\n"
                  f"  - {mu.original.strip()}\n  + {mu.mutated.strip()}")
        print(f"{len(chosen)} of {len(mutants)} mutants")
        return 0

    os.makedirs(WORK, exist_ok=True)
    began = time.time()
    print(f"{len(chosen)} of {len(mutants)} mutants in {len(paths)} files; "
          f"{args.jobs} working copies under {os.path.relpath(WORK, ROOT)}", flush=True)
    workers = [None] * args.jobs
    todo = queue.Queue()
    for mu in chosen:
        todo.put(mu)
    lock = threading.Lock()
    done = [0]

    def work(index):
        workers[index] = Worker(index, harmless)
        # The unmutated sources must pass every check a mutant meets.
        if index == 0:
            checks = {}
            for path in sorted({mu.path for mu in chosen}):
                checks.update(workers[index].checks_for(path))
            for check, suite in checks.items():
                failed = suite()
                if failed:
                    print(f"the unmutated sources fail the {check} check: {failed}", flush=True)
                    os._exit(2)
        while True:
            try:
                mu = todo.get_nowait()
            except queue.Empty:
                return
            workers[index].test(mu)
            with lock:
                done[0] += 1
                listed = " (on the harmless list)" if mu.key() in harmless else ""
                by = f" by {mu.by}" if mu.by else ""
                print(f"[{done[0]}/{len(chosen)}] #{mu.number} {mu.path}:{mu.line} "
                      f"{mu.operator}: {mu.status}{by}{listed} ({mu.seconds:.0f} s)", flush=True)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(args.jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if any(mu.status is None for mu in chosen):
        sys.exit("a working copy failed; see above")

    new_survivors = [mu for mu in chosen if mu.status == "survived" and mu.key() not in harmless]
    # An entry can match the same line written in two places; it is needed while either
    # survives.
    surviving_keys = {mu.key() for mu in chosen if mu.status == "survived"}
    listed_killed = [mu for mu in chosen if mu.status != "survived" and mu.key() in harmless
                     and mu.key() not in surviving_keys]
    minutes = (time.time() - began) / 60
    lines = [f"# Mutation run: {len(chosen)} mutants, {minutes:.1f} minutes", "",
             "| file | mutants | killed | not built | survived, harmless | survived |",
             "|---|---|---|---|---|---|"]
    for path in sorted({mu.path for mu in chosen}):
        of = [mu for mu in chosen if mu.path == path]
        count = lambda cond: sum(1 for mu in of if cond(mu))
        lines.append(f"| {path} | {len(of)} | {count(lambda mu: mu.status == 'killed')} | "
                     f"{count(lambda mu: mu.status == 'not built')} | "
                     f"{count(lambda mu: mu.status == 'survived' and mu.key() in harmless)} | "
                     f"{count(lambda mu: mu.status == 'survived' and mu.key() not in harmless)} |")
    lines += ["", "## Every mutant", ""]
    for mu in chosen:
        state = mu.status + (f" by {mu.by}" if mu.by else "")
        if mu.status == "survived" and mu.key() in harmless:
            state += f" (harmless: {harmless[mu.key()]})"
        lines.append(f"- #{mu.number} `{mu.path}:{mu.line}` {mu.operator}: {state}  \n"
                     f"  `- {mu.original.strip()}`  \n  `+ {mu.mutated.strip()}`")
    with open(args.report, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines[:4 + len({mu.path for mu in chosen})]))
    print(f"\nreport: {os.path.relpath(args.report, ROOT)}")
    for mu in listed_killed:
        print(f"note: #{mu.number} {mu.path}:{mu.line} is on the harmless list but was "
              f"{mu.status}; its entry can go")
    if new_survivors:
        print(f"\n{len(new_survivors)} mutants survived that are not on the harmless list:")
        for mu in new_survivors:
            print(f"{mu.path}\n- {mu.original.strip()}\n+ {mu.mutated.strip()}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
