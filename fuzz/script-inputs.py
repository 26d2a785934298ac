#!/usr/bin/env python3
"""Random inputs for the packed scripts through real PowerShell.

Makes seeded random system.reg texts and -Paths texts and runs the real scripts
(assets/pack/discover-tolvan.ps1 and delete-items.ps1, unchanged) on them inside ONE pwsh process
(fuzz/script-harness.ps1), since a pwsh start costs about a second. A few cases are also run the
way the program runs them (pwsh -NoProfile -ExecutionPolicy Bypass -File SCRIPT ARGS, one process
each) and must end the same, which shows the in-process harness is faithful.

Properties:
  discovery: with exit code 0, standard output (after trimming) is exactly one JSON object, ASCII
             only, whose members have the types the program accepts, or the line "TOLVAN is not
             registered"; when the registry holds exactly one well-formed product registration it
             is printed with its uninstall command, and when it holds none, that line.
  deletion:  exit code 2 and nothing in the sandbox changed, or only entries at or under a listed
             path are gone; nothing outside the prefix (reached through links) is ever touched.

Usage: script-inputs.py --pwsh PWSH [--cases N] [--seed S] [--real K] [--keep]
A failure prints the seed and the case; run again with --seed to replay it.
"""
import argparse
import json
import ntpath
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DISCOVER = os.path.join(ROOT, "assets", "pack", "discover-tolvan.ps1")
# The discovery script's answer when nothing is registered (src/install/discovery.h).
NOT_REGISTERED = "TOLVAN is not registered"
DELETE = os.path.join(ROOT, "assets", "pack", "delete-items.ps1")
HARNESS = os.path.join(ROOT, "fuzz", "script-harness.ps1")

UNINSTALL = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
WOW = "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
TEXT_TYPES = {"Name": str, "Publisher": bool, "UninstallString": str, "QuietUninstallString": str,
              "InstallLocation": str, "RegistryKey": str, "IdentifyingNumber": str}


# ---------------------------------------------------------------- system.reg texts

def reg_escape(text):
    """A value as Wine writes it: backslash and quote escaped, the rest as \\xNNNN when odd."""
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif 0x20 <= ord(ch) < 0x7F:
            out.append(ch)
        else:
            out.append("\\x%04x" % ord(ch))
    return "".join(out)


def random_text(rng, alphabet=None, low=0, high=24):
    alphabet = alphabet or ("abcXYZ019 _-.\\/:'\"%$()[]{}@#;,`\t" + "\u00e9\u00fc\u2019\u4e2d")
    return "".join(rng.choice(alphabet) for _ in range(rng.randint(low, high)))


def noise_line(rng):
    choices = [
        lambda: "",
        lambda: "#time=1d9f" + random_text(rng, "0123456789abcdef", 0, 8),
        lambda: '"%s"=dword:%08x' % (random_text(rng), rng.getrandbits(32)),
        lambda: '"%s"=hex:%s' % (random_text(rng), ",".join("%02x" % rng.getrandbits(8) for _ in range(rng.randint(0, 9)))),
        lambda: '"%s"=hex(2):41,00,00,00' % random_text(rng),
        lambda: '@="%s"' % reg_escape(random_text(rng)),
        lambda: '"%s"="%s' % (random_text(rng), random_text(rng)),            # unterminated
        lambda: '"%s' % random_text(rng),                                     # unterminated name
        lambda: "[" + random_text(rng),                                       # key without ]
        lambda: "[]",
        lambda: "]" + random_text(rng),
        lambda: '"' + "\\" * rng.randint(1, 5),
        lambda: '"x"="' + "\\x" + random_text(rng, "0123456789abcdefgXYZ", 0, 7) + '"',
        lambda: '"x"="' + "\\" + random_text(rng, "01234567abefnrtv89\\\"", 1, 5) + '"',
        lambda: random_text(rng, None, 0, 200),
        lambda: "".join(chr(rng.randint(1, 0xD7FF)) for _ in range(rng.randint(1, 30))),
        lambda: '"DisplayName"=str(2):"%s"' % reg_escape(rng.choice(["TOLVAN", "TOLVAN 1.0", random_text(rng)])),
        lambda: '"UninstallString"="' + "A" * rng.randint(1000, 20000) + '"',
    ]
    return rng.choice(choices)()


def product_name(rng):
    return rng.choice(["TOLVAN", "TOLVAN 1.2.3", "Tolvan v2.0", "TOLVAN version 1.0.4", "tolvan 3",
                       " TOLVAN ", "TOLVAN 1.2-beta"])


def other_name(rng):
    return rng.choice(["TOLVANX", "TOLVAN Pro Suite", "Other", "", "TOLVAN 1.0 (x64)", "My TOLVAN",
                       random_text(rng)])


def section(key, values):
    lines = ["[%s] 1700000000" % key.replace("\\", "\\\\"), "#time=1d9f5a2c3e4b6f0"]
    for name, value in values:
        lines.append(value if name is None else '"%s"=%s' % (reg_escape(name), value))
    return lines


def clean_value(rng):
    """A value that any parser of the format must read back exactly."""
    return random_text(rng, "abcXYZ019 _-.\\/:'\"%$()@#;,\u00e9\u2019", 0, 40)


def system_reg(rng):
    """A system.reg text; `expect` is the uninstall string when the text is well formed and holds
    exactly one product registration (None: no exact expectation)."""
    lines = ["WINE REGISTRY Version 2", ";; All keys relative to \\\\Machine", "", "#arch=win64", ""]
    well_formed = rng.random() < 0.4
    expect = None
    used = set()
    product_count = 0
    for _ in range(rng.randint(0, 8)):
        root = rng.choice([UNINSTALL, UNINSTALL, WOW, "Software\\Classes\\", "System\\Setup\\"])
        key_name = rng.choice(["TOLVAN_is1", "{%08X-1234}" % rng.getrandbits(32), "Other App", "a\"b",
                               "x\\y", random_text(rng, None, 1, 12)])
        if well_formed:
            key_name = random_text(rng, "abcXYZ019 _-{}", 1, 12)
            if (root, key_name.lower()) in used:
                continue
            used.add((root, key_name.lower()))
        is_product = rng.random() < 0.4 and (not well_formed or product_count == 0)
        values = []
        uninstall = clean_value(rng) if well_formed else random_text(rng, None, 0, 60)
        display = product_name(rng) if is_product else other_name(rng)
        if well_formed and not is_product:
            display = rng.choice(["TOLVANX", "Other", "TOLVAN Pro Suite"])
        has_uninstall = rng.random() < 0.85
        for name in rng.sample(["DisplayName", "Publisher", "UninstallString", "QuietUninstallString",
                                "InstallLocation", "EstimatedSize"], rng.randint(1, 6)):
            if name == "DisplayName":
                values.append((name, '"%s"' % reg_escape(display)))
            elif name == "UninstallString":
                if has_uninstall:
                    values.append((name, rng.choice(['"%s"', 'str(2):"%s"']) % reg_escape(uninstall)))
            elif name == "EstimatedSize":
                values.append((name, "dword:%08x" % rng.getrandbits(32)))
            else:
                values.append((name, '"%s"' % reg_escape(rng.choice(["Quellmark", " Quellmark ", clean_value(rng)]))))
        if is_product and all(n != "DisplayName" for n, _ in values):
            values.append(("DisplayName", '"%s"' % reg_escape(display)))
        if not well_formed:
            for _ in range(rng.randint(0, 4)):
                values.insert(rng.randint(0, len(values)), (None, noise_line(rng)))
        lines += section(root + key_name, values)
        lines.append("")
        if is_product and root in (UNINSTALL, WOW):
            product_count += 1
            if well_formed:
                has = any(n == "UninstallString" for n, _ in values)
                expect = uninstall if has else ""
    if not well_formed:
        for _ in range(rng.randint(0, 6)):
            lines.insert(rng.randint(0, len(lines)), noise_line(rng))
    if well_formed and product_count == 0:
        expect = "<none>"
    newline = "\r\n" if rng.random() < 0.2 else "\n"
    return newline.join(lines) + newline, expect


def check_discovery(case, result):
    """The problem with one discovery result, or None."""
    out = result["stdout"]
    trimmed = out.strip(" \t\r\n\ufeff")
    if any(ord(ch) > 0x7F for ch in out):
        return "standard output is not ASCII: %r" % out[:200]
    if result["code"] == 0 and not trimmed:
        return "exit code 0 and no answer"
    if trimmed and trimmed != NOT_REGISTERED:
        try:
            value = json.loads(trimmed)
        except ValueError as e:
            return "standard output is not one JSON value (%s): %r" % (e, trimmed[:300])
        if not isinstance(value, dict):
            return "standard output is not an object: %r" % trimmed[:300]
        for key, kind in TEXT_TYPES.items():
            if key in value and value[key] is not None and not isinstance(value[key], kind):
                return "member %s has the wrong type: %r" % (key, value[key])
    expect = case["expect"]
    if expect is not None:
        if result["code"] != 0:
            return "exit code %d on a well-formed registry: %s" % (result["code"], result["stderr"][:300])
        if expect == "<none>":
            if trimmed != NOT_REGISTERED:
                return "where there is no registration, the output is %r" % trimmed[:300]
        elif trimmed == NOT_REGISTERED:
            return "the registration was not printed"
        elif (json.loads(trimmed).get("UninstallString") or "") != expect:
            return "uninstall string %r, expected %r" % (json.loads(trimmed).get("UninstallString"), expect)
    return None


# ---------------------------------------------------------------- deletion sandboxes

ODD = ["o'brien", "a b", "[x]", "*", "?", "\u00e9t\u00e9", "$(x)", "...", "O\u2019Neil", "`a", "-x", "x;y"]


def sandbox_tree(rng):
    """Relative folders (under drive_c) and files of one sandbox, in Windows form."""
    folders = [
        "users\\ann\\AppData\\Roaming\\Quellmark\\Licenses",
        "users\\ann\\AppData\\Roaming\\Quellmark\\Tolvan",
        "users\\ann\\AppData\\Roaming\\Quellmark\\Tolvan Logs",
        "users\\ann\\Documents\\Tolvan\\Presets",
        "users\\ann\\Documents\\Tolvan\\Captures",
        "Program Files\\Common Files\\VST3\\Tolvan.vst3\\Contents\\x86_64-win",
        "Program Files\\Common Files\\Avid\\Audio\\Plug-Ins\\Tolvan.aaxplugin\\Contents",
        "keep",
    ]
    for _ in range(rng.randint(0, 4)):
        folders.append(rng.choice(folders[:3]) + "\\" + rng.choice(ODD))
    # The same odd name can be drawn twice for a folder; each folder is made (and given a link) once.
    folders = list(dict.fromkeys(folders))
    folders = [f for f in folders if rng.random() < 0.85 or f == "keep"]
    files = [f + "\\" + rng.choice(["a.txt", "b.bin", "c d.txt", "e'f"]) for f in folders]
    # Links named "link" inside deletable folders, leading out of the prefix or to a kept folder.
    links = [(f, rng.choice(["outside", "keep"])) for f in rng.sample(folders, min(len(folders), 2)) if f != "keep"]
    return folders, files, links


def build_sandbox(prefix, outside, folders, files, links):
    os.makedirs(os.path.join(prefix, "drive_c"))
    os.makedirs(os.path.join(prefix, "dosdevices"))
    os.symlink("../drive_c", os.path.join(prefix, "dosdevices", "c:"))
    os.makedirs(outside)
    with open(os.path.join(outside, "outside.txt"), "w") as f:
        f.write("must stay")
    for d in folders:
        os.makedirs(os.path.join(prefix, "drive_c", *d.split("\\")), exist_ok=True)
    for p in files:
        with open(os.path.join(prefix, "drive_c", *p.split("\\")), "w") as f:
            f.write("x")
    for d, kind in links:
        target = outside if kind == "outside" else os.path.join(prefix, "drive_c", "keep")
        os.symlink(target, os.path.join(prefix, "drive_c", *d.split("\\"), "link"))


def snapshot(top):
    """Every entry under top (links not followed), as relative paths."""
    seen = set()
    for dirpath, dirnames, filenames in os.walk(top):
        for n in dirnames + filenames:
            seen.add(os.path.relpath(os.path.join(dirpath, n), top))
    return seen


def quote_path(p):
    out = []
    for ch in p:
        out.append(ch)
        if ch == "'" or 0x2018 <= ord(ch) <= 0x201B:
            out.append(ch)
    return "'" + "".join(out) + "'"


HOSTILE = [
    "; New-Item -ItemType File -Path '{marker}'", "$(New-Item -ItemType File -Path '{marker}')",
    "\"{path}\"", "| Remove-Item -Recurse -Force", "+ ''", "@('{path}')", "{{ '{path}' }}",
    "[IO.File]::WriteAllText('{marker}','x')", "$env:WINEPREFIX", "`n", "\n", "#", "<# x #>",
    "@'\n{path}\n'@", "'", "''", ",", ",,", "(", ")", "\u2018{path}\u2019", "-join ','",
    "& {{ New-Item -ItemType File -Path '{marker}' }}", "'{path}'*2", "@(1,2)", "$null", "'a' -replace 'a','b'",
    " ", "\t", "\u00a0", "\r\n", "'{path}'.Substring(0)", "[string]'{path}'", "..", "'{path}\\..'",
]


def candidate_paths(rng, folders, files, links, outside_name):
    base = "C:\\"
    picks = [base + f for f in folders] + [base + f for f in files]
    # Through a link and back out with "..": lexically (as Windows reads a path) a sibling inside
    # the prefix; followed physically it would be the folder outside the prefix.
    picks += [base + f + "\\link\\..\\" + outside_name for f, kind in links if kind == "outside"]
    picks += [base + "users\\ann\\AppData\\Roaming\\Quellmark\\Missing", base + "nowhere\\at all"]
    out = []
    for _ in range(rng.randint(0, 5)):
        p = rng.choice(picks)
        r = rng.random()
        if r < 0.1:
            p = p + "\\"
        elif r < 0.2:
            parts = p.split("\\")
            cut = rng.randint(1, len(parts) - 1)
            p = "\\".join(parts[:cut] + [rng.choice(["..", ".", "x\\.."])] + parts[cut:])
        elif r < 0.25:
            p = p.replace("\\", "/")
        elif r < 0.3:
            p = rng.choice(["C:", "C:\\", "D:\\x", "\\\\server\\share\\x", "relative\\x", "", ".", "C:\\keep\\..\\keep"])
        elif r < 0.35:
            p = p.upper()
        out.append(p)
    return out


def paths_text(rng, paths, marker):
    text = "@(" + ",".join(quote_path(p) for p in paths) + ")"
    if rng.random() < 0.5:
        for _ in range(rng.randint(1, 3)):
            piece = rng.choice(HOSTILE).format(marker=marker, path=rng.choice(paths) if paths else "C:\\keep")
            at = rng.randint(0, len(text))
            text = text[:at] + piece + text[at:]
    if text.startswith("-"):
        text = " " + text  # the program's list always starts with "@("
    return text


def resolve(path):
    """Where a listed Windows path lands, with "." and ".." taken away, relative to drive_c;
    None when it is not on drive C."""
    p = path.replace("/", "\\")
    if len(p) < 2 or p[1] != ":" or p[0].upper() != "C":
        return None
    rest = ntpath.normpath("\\" + p[2:].lstrip("\\"))
    return rest.lstrip("\\")


def check_deletion(case, result, before, after, outside_after):
    problems = []
    if outside_after != {"outside.txt"}:
        problems.append("the folder outside the prefix changed: %s" % sorted(outside_after))
    gone = before - after
    if any(not x.startswith("drive_c") and not x.startswith("dosdevices") for x in after - before):
        pass
    if result["code"] == 2:
        if gone:
            problems.append("refused (exit 2) but deleted %s" % sorted(gone)[:5])
    else:
        allowed = []
        quoted = result.get("quoted") or []
        if isinstance(quoted, str):
            quoted = [quoted]
        for p in list(case["listed"]) + quoted:
            r = resolve(p)
            if r is not None:
                allowed.append(os.path.join("drive_c", *[x for x in r.split("\\") if x]) if r else "drive_c")
        for g in gone:
            if not any(g == a or g.startswith(a + os.sep) for a in allowed):
                problems.append("deleted %r, which no listed path covers (listed %r)" % (g, case["listed"]))
                break
    if result["code"] not in (0, 1, 2):
        problems.append("exit code %d" % result["code"])
    return "; ".join(problems) or None


# ---------------------------------------------------------------- running

def run_harness(pwsh, cases, work, timeout):
    cases_file = os.path.join(work, "cases.json")
    results_file = os.path.join(work, "results.json")
    with open(cases_file, "w", encoding="utf-8") as f:
        json.dump(cases, f)
    subprocess.run([pwsh, "-NoProfile", "-NonInteractive", "-File", HARNESS, cases_file, results_file],
                   check=True, timeout=timeout, stdin=subprocess.DEVNULL)
    with open(results_file, encoding="utf-8-sig") as f:
        results = json.load(f)
    if isinstance(results, dict):
        results = [results]
    return {r["id"]: r for r in results}


def run_real(pwsh, case):
    args = ["-UninstallString", ""] if case["kind"] == "discover" else ["-Paths", case["text"]]
    env = dict(os.environ, WINEPREFIX=case["prefix"])
    p = subprocess.run([pwsh, "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", case["script"]] + args,
                       env=env, capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
    return {"code": p.returncode, "stdout": p.stdout.decode("utf-8", "replace"),
            "stderr": p.stderr.decode("utf-8", "replace"), "raw": p.stdout}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pwsh", required=True)
    ap.add_argument("--cases", type=int, default=2000, help="cases of each script")
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--real", type=int, default=4, help="cases of each script also run as the program runs them")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else int(time.time() * 1000) % 1000000007
    print("script-inputs: seed %d, %d cases of each script" % (seed, args.cases), flush=True)
    rng = random.Random(seed)
    work = tempfile.mkdtemp(prefix="tolvan-script-inputs-")
    started = time.time()
    failures = []
    try:
        cases = []
        for i in range(args.cases):
            prefix = os.path.join(work, "d%d" % i)
            os.makedirs(prefix)
            text, expect = system_reg(rng)
            with open(os.path.join(prefix, "system.reg"), "w", encoding="utf-8", newline="") as f:
                f.write(text)
            cases.append({"id": "d%d" % i, "kind": "discover", "script": DISCOVER, "prefix": prefix,
                          "expect": expect})
        del_state = {}
        for i in range(args.cases):
            prefix = os.path.join(work, "x%d" % i)
            outside = os.path.join(work, "o%d" % i)
            case_seed = rng.getrandbits(64)
            crng = random.Random(case_seed)
            folders, files, links = sandbox_tree(crng)
            build_sandbox(prefix, outside, folders, files, links)
            listed = candidate_paths(crng, folders, files, links, os.path.basename(outside))
            marker = os.path.join(work, "ran-x%d" % i)
            text = paths_text(crng, listed, marker)
            cases.append({"id": "x%d" % i, "kind": "delete", "script": DELETE, "prefix": prefix, "text": text,
                          "listed": listed, "marker": marker, "outside": outside, "seed": case_seed})
            del_state["x%d" % i] = snapshot(prefix)
        built = time.time()
        results = run_harness(args.pwsh, cases, work, timeout=1800)
        ran = time.time()
        stats = {"printed": 0, "exact": 0, "refused": 0, "deleted": 0, "code1": 0}
        for case in cases:
            r = results.get(case["id"])
            if r is None:
                failures.append((case, "no result"))
                continue
            if case["kind"] == "discover":
                problem = check_discovery(case, r)
                stats["printed"] += r["stdout"].strip() not in ("", NOT_REGISTERED)
                stats["exact"] += case["expect"] is not None
            else:
                stats["refused"] += r["code"] == 2
                stats["code1"] += r["code"] == 1
                stats["deleted"] += bool(del_state[case["id"]] - snapshot(case["prefix"]))
                problem = check_deletion(case, r, del_state[case["id"]], snapshot(case["prefix"]),
                                         snapshot(case["outside"]))
                if os.path.exists(case["marker"]):
                    problem = (problem or "") + " the list ran code (marker written)"
            if problem:
                failures.append((case, problem, r))

        # The same cases as the program runs them, one pwsh each, on fresh copies of the input.
        real_cases = rng.sample([c for c in cases if c["kind"] == "discover"], min(args.real, args.cases))
        real_cases += rng.sample([c for c in cases if c["kind"] == "delete"], min(args.real, args.cases))
        for case in real_cases:
            again = dict(case)
            if case["kind"] == "delete":
                crng = random.Random(case["seed"])
                folders, files, links = sandbox_tree(crng)
                again["prefix"] = case["prefix"] + "-real"
                again["outside"] = case["outside"] + "-real"
                build_sandbox(again["prefix"], again["outside"], folders, files, links)
            real = run_real(args.pwsh, again)
            mine = results[case["id"]]
            if real["code"] != mine["code"]:
                failures.append((case, "harness exit code %d, real run %d" % (mine["code"], real["code"]), real))
            elif case["kind"] == "discover" and real["stdout"].strip() != mine["stdout"].strip():
                failures.append((case, "harness output differs from the real run: %r" % real["stdout"][:300], real))
            elif case["kind"] == "delete" and snapshot(again["prefix"]) != snapshot(case["prefix"]):
                failures.append((case, "harness deletion differs from the real run", real))
        done = time.time()
        print("script-inputs: discovery printed a registration in %(printed)d cases, %(exact)d with an exact "
              "expectation; deletion refused %(refused)d lists, deleted something in %(deleted)d cases, "
              "left something in %(code1)d" % stats)
        print("script-inputs: built %.1f s, harness %.1f s (%.1f ms a case), real runs %.1f s" %
              (built - started, ran - built, 1000 * (ran - built) / max(1, len(cases)), done - ran))
        shown_failures = [f for f in failures if f[0]["kind"] == "discover"][:5]
        shown_failures += [f for f in failures if f[0]["kind"] == "delete"][:5]
        for f in shown_failures:
            case, problem = f[0], f[1]
            shown = {k: v for k, v in case.items() if k in ("id", "text", "listed", "expect", "prefix")}
            print("FAIL %s: %s\n  case: %r\n  result: %r" % (case["id"], problem, shown,
                                                             {k: f[2].get(k) for k in ("code", "stdout", "stderr")}
                                                             if len(f) > 2 else None))
        if failures:
            print("script-inputs: %d of %d cases failed (seed %d; work folder %s)" %
                  (len(failures), len(cases), seed, work))
            args.keep = True
            return 1
        print("script-inputs: all %d cases hold" % len(cases))
        return 0
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
