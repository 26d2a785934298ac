#!/usr/bin/python3
"""The Windows tier: tolvan-uninstall.exe, as its release zip holds it, under Wine.

Each case copies the prefix of scripts/make-pwsh-prefix (in which
C:\\windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe, the program the exe starts, is PowerShell's
Windows build), or makes one for a Wine user of its own and lays that PowerShell into it (list),
unpacks the zip into its drive C: and takes away its drive Z: (Wine's view of the whole Linux file
system), so that the exe finds no Qt but the one beside it. Then:

    package the zip holds what the exe loads and the licences, nothing else, all stripped; installed
            with a throwaway certificate and key, the exe is signed and osslsigncode verify accepts it
    cli     --version, --help, /? and an unknown option print what the Linux build prints, with its
            exit statuses; started with no console, the program shows its message box (found on the
            X display by its title and closed with Return); then the window, with a plug-in planted
            where QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH or a qt.conf beside the exe send Qt
            (tests/probes/plantedplugin.c), comes up without loading it, while the same file in the
            exe's own platforms folder is loaded; and QT_SCALE_FACTOR=1.5 still scales the window
    list    in a prefix made for the Wine user "zoë" (a name that is not ASCII), --list on the
            stand-in product installed gives the Linux build's document; started from a console
            (consoleprobe.exe), the same document shows on it, zoë's paths spelt right; --quiet
            started there and sent Ctrl+C while the discovery runs ends with 1602 having run
            nothing, its log on the console; then, with PowerShell 7's machine policy set to
            AllSigned, --list --log ends with 1603 and the log holds PowerShell's reason in plain
            text (no terminal escape), with the profile path spelt right
    quiet   with a display (a question would show): two --quiet at once, while holdfile.exe holds a
            file of the VST3 bundle open for 25 s: one removes the product (status 0: the held file
            is waited for, and named in its log), the other ends with 1618 through the named mutex;
            the uninstaller's question never shows (the quiet command runs); the user's documents,
            the other vendor's plug-ins and the decoy stay as they were
    window  the window's first phase matches tests/references/phase-welcome@1x.png (see
            screens.PICTURE_TOLERANCE); Return on Next and on UNINSTALL TOLVAN, then Return on the
            uninstaller's question (Yes, found on the display by its title), leads to the success
            phase, the product is gone and the outcome log is in the prefix's temporary folder
    screens at Windows' scales (LogPixels) on the displays of screens.ROWS: the window lies whole
            on the work area (a task bar's too), lower where the display is too low for it, and
            its pictures are the welcome references at 1.5x, 1.75x and 2x (see tests/e2e/screens.py)

    run_windows.py --build BUILD --zip ZIP --case NAME

Exit statuses that the Linux side cannot see in full (it keeps 8 bits) are read through psparent.exe,
a Windows parent of the exe. The prefix has no display driver (a question would wait unseen for
ever) unless the case shows windows: then Wine draws them on the case's Xvfb, where xdotool finds
them by their title. A case writes into BUILD/e2e/windows-<case>/ (driver.log, the programs'
output, pictures) and keeps its prefix there when it fails. Exit code 0 on success, 1 on failure,
77 when the tier cannot run here (the reason is printed).
"""

import argparse
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_e2e  # noqa: E402  (tests/e2e/run_e2e.py: the session, the prefix and the comparisons)
import screens  # noqa: E402  (tests/e2e/screens.py: the window's pictures and its fit)
from run_e2e import (APP_DIR, AAX_BUNDLE, DECOY_KEY, PRODUCT_KEY, SKIP, TITLE, VST3_BUNDLE,  # noqa: E402
                     StepFailed, compare, expect_gone, expect_registration_gone, keep_set, tree, user_files)

EXE_NAME = "tolvan-uninstall.exe"
# The file of the VST3 bundle that holdfile.exe keeps open, as a plug-in host keeps a loaded plug-in.
HELD_FILE = "C:\\Program Files\\Common Files\\VST3\\Tolvan.vst3\\Contents\\x86_64-win\\Tolvan.vst3"
HELD_SECONDS = 25
# A Wine user whose name is not ASCII: its profile, and the temporary folder in it, hold the name.
NON_ASCII_USER = "zo\u00eb"
# PowerShell 7's machine policy (Group Policy "Turn on Script Execution"): only signed scripts.
POWERSHELL_POLICY_KEY = r"HKLM\SOFTWARE\Policies\Microsoft\PowerShellCore"
OUTCOME_LOG = run_e2e.OUTCOME_LOG
MESSAGE_BOX_TITLE = "tolvan-uninstall"
# Where a user can send Qt for plug-ins, each with tests/probes/plantedplugin.c planted as
# <folder>\platforms\qwindows.dll: (row, environment, that platforms folder under C:, the qt.conf
# laid beside the exe). Every row also asks for the platform "planted" first, which only the planted
# file offers: Qt reads the folder of QT_QPA_PLATFORM_PLUGIN_PATH after its library paths, and a
# qt.conf's after the folders that the program set before its application object, so for "windows"
# the exe's own plug-in would be found first there, and only a name of its own shows whether the
# folder is read at all.
PLANTED_PLUGIN_ROWS = [
    ("QT_PLUGIN_PATH", {"QT_PLUGIN_PATH": "C:\\planted\\env"}, "planted/env/platforms", None),
    ("QT_QPA_PLATFORM_PLUGIN_PATH", {"QT_QPA_PLATFORM_PLUGIN_PATH": "C:\\planted\\qpa\\platforms"},
     "planted/qpa/platforms", None),
    ("a qt.conf beside the exe", {}, "planted/conf/platforms", "[Paths]\r\nPlugins = C:/planted/conf\r\n"),
]



class WindowsSession(run_e2e.Session):
    """A case of the tier: its prefix has the exe unpacked into it and no drive Z:."""

    def env(self, prefix):
        env = super().env(prefix)
        # PowerShell's Windows build runs on Wine's own mscoree and .NET loader: no overrides.
        env.pop("WINEDLLOVERRIDES", None)
        return env

    def prepare(self, with_display, user=None, source=None):
        """The case's prefix: a copy of the PowerShell prefix (or of `source`), or, for `user` (a Wine
        user other than the account's), a prefix made for that user with PowerShell laid into it."""
        source = source or self.args.pwsh_prefix
        prefix = os.path.join(self.out, "prefix")
        if with_display:
            # Before the first Wine process: Wine's desktop process, which shows every window of the
            # prefix, takes the display of the process that starts it.
            self.start_xvfb()
        if user:
            self.user_prefix(prefix, user)
        with self.step("%s, unpack the zip into C:, take away drive Z:"
                       % ("lay PowerShell into it" if user else "copy " + os.path.basename(source))):
            if not user:
                started = time.monotonic()
                subprocess.run(["cp", "-a", source, prefix], check=True)
                self.prefixes.append(prefix)
                self.log("copied %s in %.1fs" % (source, time.monotonic() - started))
            drive = self.drive(prefix)
            with zipfile.ZipFile(self.args.zip) as z:
                tops = {n.split("/")[0] for n in z.namelist()}
                if len(tops) != 1:
                    self.fail("the zip holds %s at its top, not one folder" % sorted(tops))
                z.extractall(drive)
            self.folder = tops.pop()
            self.exe_path = "C:\\%s\\%s" % (self.folder, EXE_NAME)
            for f in ("tolvan-setup.exe", "unins000.exe"):
                shutil.copy(os.path.join(self.args.standin, f), os.path.join(drive, f))
            shutil.copy(self.args.psparent, os.path.join(drive, "psparent.exe"))
            shutil.copy(self.args.consoleprobe, os.path.join(drive, "consoleprobe.exe"))
            shutil.copy(self.args.holdfile, os.path.join(drive, "holdfile.exe"))
            os.unlink(os.path.join(prefix, "dosdevices", "z:"))
            # No other Qt anywhere on drive C:.
            others = [os.path.join(d, f) for d, _, files in os.walk(drive) for f in files
                      if f.lower().startswith("qt6") and not d.startswith(os.path.join(drive, self.folder))]
            if others:
                self.fail("Qt outside the unpacked folder: %s" % others[:5])
            if with_display:
                # The prefix was made to run without a display; this case shows windows.
                self.wine(prefix, "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/t", "REG_SZ",
                          "/d", "x11", "/f", log_name="reg.log")
                self.wineserver_wait(prefix)
        return prefix

    def user_prefix(self, prefix, user):
        """Makes `prefix` for the Wine user `user` and lays PowerShell into it as the PowerShell
        prefix has it. A copy of that prefix will not do: run under another $USER, Wine makes that
        user a profile folder but keeps the temporary folder and shell folders of the user the prefix
        was made for."""
        self.extra_env = dict(self.extra_env, USER=user, LOGNAME=user)
        # Wine reads $USER in the locale's character set: UTF-8 here, whatever the caller's is.
        self.extra_env["LC_ALL"] = "C.UTF-8"
        with self.step("make a prefix for the Wine user %s" % user):
            run_e2e.Session.run(self, [os.path.join(self.args.source, "scripts/make-prefix"), prefix], prefix,
                                timeout=300)
            self.prefixes.append(prefix)
            profile = self.drive(prefix, "users/" + user)
            if not os.path.isdir(profile):
                self.fail("Wine made no profile folder %s: %s" % (profile, os.listdir(self.drive(prefix, "users"))))
        with self.step("lay PowerShell's Windows build and its .NET into it, as scripts/make-pwsh-prefix does"):
            for rel in ("Program Files/dotnet", "windows/system32/WindowsPowerShell/v1.0"):
                source = os.path.join(self.args.pwsh_prefix, "drive_c", rel)
                target = self.drive(prefix, rel)
                os.makedirs(target, exist_ok=True)
                subprocess.run(["cp", "-a", source + "/.", target], check=True)
            # make-pwsh-prefix's settings: .NET's write-xor-execute off (it crashes under Wine with
            # it on) and no display driver.
            self.reg_import(prefix, "pwsh-settings.reg", [
                r"[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Session Manager\Environment]",
                '"DOTNET_EnableWriteXorExecute"="0"',
                r"[HKEY_CURRENT_USER\Software\Wine\Drivers]",
                '"Graphics"="null"'])

    def reg_import(self, prefix, name, lines):
        """Imports registry lines (the .reg format's) with the prefix's reg.exe, in one Wine start."""
        with open(self.drive(prefix, name), "w", encoding="utf-16") as f:
            f.write("Windows Registry Editor Version 5.00\r\n\r\n" + "\r\n".join(lines) + "\r\n")
        self.wine(prefix, "reg", "import", "C:\\" + name, log_name="reg.log")
        self.wineserver_wait(prefix)

    def run(self, argv, prefix, timeout=300, check=True, log_name=None, cwd=None):
        # Wine maps the current folder to a drive: it must lie on C: now that Z: is gone.
        return super().run(argv, prefix, timeout, check, log_name, cwd=cwd or self.drive(prefix))

    def install(self, prefix, *options):
        self.wine(prefix, "C:\\tolvan-setup.exe", *options, log_name="setup.log")
        self.wineserver_wait(prefix)

    def start_exe(self, prefix, arguments):
        """Starts the exe through psparent.exe; answers the process, whose result exe_result reads."""
        line = '"%s" %s' % (self.exe_path, " ".join(arguments))
        name = "line-%d.txt" % time.monotonic_ns()
        with open(self.drive(prefix, name), "w") as f:
            f.write("".join("%04x" % ord(c) for c in line))
        self.log("start: %s" % line)
        out = open(os.path.join(self.out, "psparent.log"), "a")
        # A group of its own, which close() ends when a case fails while it runs.
        p = subprocess.Popen(["wine", "C:\\psparent.exe", "C:\\" + name], env=self.env(prefix), cwd=self.drive(prefix),
                             stdout=subprocess.PIPE, stderr=out, start_new_session=True)
        self.procs.append(p)
        return p

    def run_on_console(self, prefix, arguments, ctrl_c_on=None, timeout=360):
        """Runs the exe on a console of consoleprobe.exe's, as from cmd (sending Ctrl+C to the
        console once `ctrl_c_on` shows on it and a child of the exe runs); answers what the probe
        reported: "exit" (the exit status in full), "console" (the console's text), and with
        `ctrl_c_on` "sent" and "child" (whether the child still ran then)."""
        line = '"%s" %s' % (self.exe_path, " ".join(arguments))
        name = "line-%d.txt" % time.monotonic_ns()
        with open(self.drive(prefix, name), "w") as f:
            f.write("".join("%04x" % ord(c) for c in line))
        self.log("start on a console: %s%s" % (line, "; Ctrl+C once %r shows" % ctrl_c_on if ctrl_c_on else ""))
        argv = ["wine", "C:\\consoleprobe.exe", "C:\\" + name] + ([ctrl_c_on] if ctrl_c_on else [])
        with open(os.path.join(self.out, "consoleprobe.log"), "a") as err:
            p = subprocess.Popen(argv, env=self.env(prefix), cwd=self.drive(prefix), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=err, start_new_session=True)
            self.procs.append(p)
            try:
                text = p.communicate(timeout=timeout)[0].decode("ascii", "replace")
            except subprocess.TimeoutExpired:
                self.fail("consoleprobe.exe did not end within %ds" % timeout)
        fields = dict(line.split(" ", 1) for line in text.splitlines() if " " in line)
        if "exit" not in fields or "console" not in fields:
            self.fail("consoleprobe.exe reported %r" % text[:500])
        fields["exit"] = int(fields["exit"])
        fields["console"] = bytes.fromhex(fields["console"]).decode("utf-8", "replace")
        with open(os.path.join(self.out, "console-%d.txt" % time.monotonic_ns()), "w") as f:
            f.write(fields["console"])
        self.log("ended with %d" % fields["exit"])
        return fields

    def exe_result(self, p, timeout=300):
        """(exit status in full, standard output, standard error) of a run that start_exe started."""
        try:
            text = p.communicate(timeout=timeout)[0].decode("ascii", "replace")
        except subprocess.TimeoutExpired:
            self.fail("the exe did not end within %ds" % timeout)
        fields = dict(line.split(" ", 1) for line in text.splitlines() if " " in line)
        if "exit" not in fields:
            self.fail("psparent.exe reported %r" % text[:500])
        decode = lambda key: bytes.fromhex(fields.get(key, "")).decode("utf-8", "replace").replace("\r\n", "\n")
        result = int(fields["exit"]), decode("out"), decode("err")
        self.log("ended with %d" % result[0])
        return result

    def run_exe(self, prefix, *arguments):
        return self.exe_result(self.start_exe(prefix, arguments))

    def linux_build(self, prefix, *arguments):
        """The Linux build of the program on the same prefix: (status, standard output, standard error)."""
        r = subprocess.run([self.args.app] + list(arguments), env=super().env(prefix), cwd=self.out,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")

    def key(self, prefix, name, window=None):
        env = self.env(prefix)
        if window:
            subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, timeout=20)
        self.log("key " + name)
        subprocess.run(["xdotool", "key", "--clearmodifiers", name], env=env, check=True)

    def powershell_running(self, prefix):
        """Whether a PowerShell of this prefix runs (the program's scripts)."""
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if b"powershell.exe" not in f.read().lower():
                        continue
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if ("WINEPREFIX=%s" % prefix).encode() in f.read().split(b"\0"):
                        return True
            except OSError:
                continue
        return False

    def picture(self, name):
        path = os.path.join(self.out, "%02d-%s.png" % (self.shots, name))
        self.shots += 1
        self.grab(path)
        return path

    def wait_picture(self, phase, timeout, refuse=()):
        """Waits until the window matches the reference of `phase`; fails early when it matches one
        of `refuse`'s. Answers the faults of the last picture when it never matched."""
        reference = self.references[phase]
        deadline = time.monotonic() + timeout
        while True:
            if self.app.poll() is not None:
                self.fail("the program ended (exit code %d) while waiting for %s" % (self.app.returncode, phase))
            path = self.picture(phase)
            picture = screens.read_picture(path)
            faults = reference.faults(picture)
            if not faults:
                self.log("the window matches %s" % os.path.basename(reference.path))
                return path
            for other in refuse:
                if not self.references[other].faults(picture):
                    self.fail("the window shows the %s phase, not %s" % (other, phase))
            if time.monotonic() > deadline:
                self.fail("the window does not match %s within %ds: %s (picture: %s)"
                          % (os.path.basename(reference.path), timeout, "; ".join(faults), path))
            os.unlink(path)
            self.shots -= 1
            time.sleep(1)


def coff_symbols(path):
    """The number of COFF symbols in a PE file (0 once it is stripped)."""
    with open(path, "rb") as f:
        data = f.read(4096)
    pe = int.from_bytes(data[0x3C:0x40], "little")
    if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
        raise StepFailed("%s is not a PE file" % path)
    return int.from_bytes(data[pe + 16:pe + 20], "little")  # COFF header: NumberOfSymbols


def case_package(s):
    """The zip as a customer unpacks it: the exe, the DLLs and the plug-in that it loads, the
    licences, nothing else, all stripped; and the exe Authenticode-signed when a certificate and
    key are given to the install."""
    with s.step("the zip holds the exe, Qt's DLLs, qwindows, the compiler's runtime and zlib, the licences"):
        with zipfile.ZipFile(s.args.zip) as z:
            names = sorted(n for n in z.namelist() if not n.endswith("/"))
            folder = names[0].split("/")[0]
            wanted = sorted(folder + "/" + n for n in (
                EXE_NAME, "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "Qt6Svg.dll", "platforms/qwindows.dll",
                "libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll", "zlib1.dll",
                "licenses/Montserrat-OFL.txt", "licenses/NunitoSans-OFL.txt", "licenses/Qt-LGPL-3.0-only.txt",
                "licenses/Qt-GPL-3.0-only.txt", "licenses/mingw-w64-runtime.txt"))
            if names != wanted:
                s.fail("the zip holds %s, not %s" % (sorted(set(names) - set(wanted)) or names,
                                                     sorted(set(wanted) - set(names))))
            unpacked = os.path.join(s.out, "unpacked")
            z.extractall(unpacked)
        symbols = {n: coff_symbols(os.path.join(unpacked, n)) for n in names if n.endswith((".exe", ".dll"))}
        if any(symbols.values()):
            s.fail("not stripped: %s" % {n: c for n, c in symbols.items() if c})
    build = os.path.dirname(os.path.abspath(s.args.zip))
    work = os.path.join(s.out, "signing")
    os.makedirs(work)
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    with s.step("a throwaway code-signing certificate"):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=TOLVAN Uninstall Utility test signer", "-addext", "extendedKeyUsage=codeSigning",
                        "-keyout", key, "-out", cert], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

    def install(folder, **env):
        r = subprocess.run(["cmake", "--install", build, "--prefix", folder, "--strip"], env=dict(os.environ, **env),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        with open(os.path.join(s.out, "signing.log"), "a") as f:
            f.write(r.stdout.decode("utf-8", "replace"))
        return r.returncode, r.stdout.decode("utf-8", "replace")

    def verify(exe):
        return subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", exe], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=120)

    with s.step("installed with TOLVAN_SIGN_CERT and TOLVAN_SIGN_KEY: osslsigncode verify accepts the exe"):
        code, out = install(os.path.join(work, "signed"), TOLVAN_SIGN_CERT=cert, TOLVAN_SIGN_KEY=key)
        if code != 0:
            s.fail("the install ended with %d:\n%s" % (code, out[-2000:]))
        r = verify(os.path.join(work, "signed", EXE_NAME))
        text = r.stdout.decode("utf-8", "replace")
        if r.returncode != 0 or "Signature verification: ok" not in text:
            s.fail("osslsigncode verify ended with %d:\n%s" % (r.returncode, text[-2000:]))
        if "Timestamp is not available" not in text:
            s.fail("timestamped without a timestamp URL:\n" + text[-2000:])
        if coff_symbols(os.path.join(work, "signed", EXE_NAME)):
            s.fail("the signed exe is not stripped")
    with s.step("the zip's exe carries no signature; a certificate without its key stops the install"):
        if verify(os.path.join(unpacked, folder, EXE_NAME)).returncode == 0:
            s.fail("osslsigncode verify accepts the unsigned exe")
        code, out = install(os.path.join(work, "half"), TOLVAN_SIGN_CERT=cert)
        if code == 0 or "TOLVAN_SIGN_KEY" not in out:
            s.fail("the install with a certificate and no key ended with %d:\n%s" % (code, out[-2000:]))
    return None


def case_cli(s):
    prefix = s.prepare(with_display=True)
    with s.step("--version, --help and /? print what the Linux build prints"):
        for arguments, linux in ((["--version"], ["--version"]), (["--help"], ["--help"]), (["/?"], ["--help"])):
            code, out, err = s.run_exe(prefix, *arguments)
            want_code, want_out, _ = s.linux_build(prefix, *linux)
            if (code, out) != (want_code, want_out):
                s.fail("%s: status %d and\n%s\nthe Linux build: status %d and\n%s" % (arguments, code, out, want_code, want_out))
    with s.step("an unknown option: status 87 and the Linux build's message, nothing else done"):
        code, out, err = s.run_exe(prefix, "--no-such-option")
        want_code, _, want_err = s.linux_build(prefix, "--no-such-option")
        if code != 87 or err != want_err or out:
            s.fail("status %d, standard error %r, standard output %r; the Linux build: %d, %r" % (code, err, out, want_code, want_err))
    for arguments, status in ((["--no-such-option"], 87), (["/?"], 0)):
        with s.step("%s with no console: a message box, closed with Return; status %d" % (" ".join(arguments), status)):
            # start.exe starts it as Explorer does: no console to attach to, no standard handles.
            env = s.env(prefix)
            p = subprocess.Popen(["wine", "start", "/wait", s.exe_path] + arguments, env=env, cwd=s.drive(prefix),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            s.procs.append(p)
            s.app = p
            box = s.find_window(prefix, MESSAGE_BOX_TITLE)
            s.picture("message-box")
            if p.poll() is not None:
                s.fail("the program ended while its message box showed")
            s.key(prefix, "Return", box)
            code = s.wait_exit(60)
            if code != status:
                s.fail("status %d" % code)
    planted_plugins(s, prefix)
    return prefix


def start_window(s, prefix, log, qt_env, marker=None, timeout=90, wine_debug=None):
    """Starts the exe's window with Qt's variables `qt_env` (and Wine's traces `wine_debug`), its
    output going to the file `log`; waits until the window shows or the file `marker` appears. Answers (window
    geometry or None, whether the marker appeared), the program ended either way. Wine passes no
    variable named QT_... of its own environment on to Windows programs, but WINEQT_... as QT_...."""
    env = dict(s.env(prefix), **{"WINE" + k: v for k, v in qt_env.items()})
    if wine_debug:
        env["WINEDEBUG"] = wine_debug
    s.log("start the window with %s" % qt_env)
    s.app = subprocess.Popen(["wine", s.exe_path], env=env, cwd=s.drive(prefix), stdout=log,
                             stderr=subprocess.STDOUT, start_new_session=True)
    s.procs.append(s.app)
    deadline = time.monotonic() + timeout
    geometry, marked = None, False
    while time.monotonic() < deadline and geometry is None and not marked:
        marked = bool(marker) and os.path.exists(marker)
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ids = r.stdout.split()
        if ids and not marked:
            window = ids[-1].decode()
            r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env,
                               stdout=subprocess.PIPE, check=True)
            geo = dict(l.split("=", 1) for l in r.stdout.decode().split())
            geometry = (int(geo["WIDTH"]), int(geo["HEIGHT"]))
            s.log("window %s: %dx%d" % (window, geometry[0], geometry[1]))
            s.key(prefix, "alt+F4", window)
        elif s.app.poll() is not None:
            break
        else:
            time.sleep(0.1)
    marked = bool(marker) and os.path.exists(marker)
    if geometry is not None and not marked:
        s.wait_exit(60)
    if s.app.poll() is None:
        os.killpg(s.app.pid, signal.SIGKILL)
        s.app.wait()
    s.log("ended with %d%s" % (s.app.returncode, "; the marker is there" if marked else ""))
    return geometry, marked


def dll_search_fault(trace, exe_path):
    """What is wrong with the DLL search of the exe's process in Wine's loader trace (WINEDEBUG
    +module, whose lines for a load by name read 'NNNN:trace:module:load_dll looking for L"x.dll" in
    L"<folders>"'); None when, from the first load that searches only the exe's folder and System32
    (SetDefaultDllDirectories has been called) on, every load searches no other folder. The loads
    before it are those of the import tables, which the search of old serves."""
    folder = exe_path.rsplit("\\", 1)[0]
    allowed = {folder.lower(), "c:\\windows\\system32"}
    main = re.search(r'^([0-9a-f]+):trace:module:get_load_order got main exe .* for L"%s"'
                     % re.escape(exe_path.replace("\\", "\\\\")), trace, re.M | re.I)
    if not main:
        return "the trace does not show the exe's process"
    restricted, outside = False, []
    for name, folders in re.findall(r'^%s:trace:module:load_dll looking for L"([^"]+)" in L"([^"]*)"' % main.group(1),
                                    trace, re.M):
        elements = {f.replace("\\\\", "\\").rstrip("\\").lower() for f in folders.split(";") if f}
        if elements == allowed:
            restricted = True
        elif restricted and not elements <= allowed:
            outside.append("%s in %s" % (name, folders))
    if not restricted:
        return "no DLL was looked for in the exe's folder and System32 alone"
    if outside:
        return "after that, DLLs were looked for elsewhere: " + "; ".join(outside[:5])
    return None


def planted_plugins(s, prefix):
    """The window loads Qt's plug-ins from the exe's folder only. A file that Qt's loader takes for
    a platform plug-in (tests/probes/plantedplugin.c, which writes <file>.loaded beside itself when
    loaded) is loaded from the exe's platforms folder when asked for, which shows that Qt takes it
    for one; planted where the environment or a qt.conf beside the exe send Qt, it is never loaded,
    and the window comes up. QT_SCALE_FACTOR, which loads nothing, still counts."""
    started = time.monotonic()
    log = open(os.path.join(s.out, "window.log"), "a")
    conf = s.drive(prefix, "%s/qt.conf" % s.folder)
    loaded, faults = [], []
    with s.step("the planted plug-in beside the exe's own is loaded when asked for: Qt takes it for a plug-in"):
        own = s.drive(prefix, "%s/platforms/qplanted.dll" % s.folder)
        shutil.copy(s.args.planted, own)
        try:
            geometry, marked = start_window(s, prefix, log, {"QT_QPA_PLATFORM": "planted;windows"}, own + ".loaded")
        finally:
            os.unlink(own)
        if not marked:
            s.fail("not loaded from the exe's own platforms folder, where Qt must find it")
        os.unlink(own + ".loaded")
    with s.step("a plug-in planted where QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH or a qt.conf send Qt: "
                "never loaded, the window comes up"):
        for row, qt_env, folder, qt_conf in PLANTED_PLUGIN_ROWS:
            planted = s.drive(prefix, folder)
            os.makedirs(planted, exist_ok=True)
            shutil.copy(s.args.planted, os.path.join(planted, "qwindows.dll"))
            marker = os.path.join(planted, "qwindows.dll.loaded")
            if qt_conf:
                with open(conf, "w", newline="") as f:
                    f.write(qt_conf)
            try:
                geometry, marked = start_window(s, prefix, log, dict(qt_env, QT_QPA_PLATFORM="planted;windows"), marker)
            finally:
                if qt_conf:
                    os.unlink(conf)
            if marked:
                with open(marker, encoding="utf-8", errors="replace") as f:
                    loaded.append("%s: loaded by %s" % (row, f.read().strip()))
            elif geometry != (screens.WIDTH, screens.HEIGHT):
                faults.append("%s: the window %s" % (row, "is %dx%d" % geometry if geometry else "never showed"))
        if loaded or faults:
            s.fail("; ".join(loaded + faults))
    with s.step("QT_SCALE_FACTOR=1.5: the window is 1.5 times as wide; DLLs loaded by name after "
                "start-up are looked for in the exe's folder and System32 only"):
        trace = os.path.join(s.out, "window-loader.log")
        with open(trace, "w") as traced:
            geometry, _ = start_window(s, prefix, traced, {"QT_SCALE_FACTOR": "1.5"}, wine_debug="-all,+module")
        # Its height gives way to the case's screen, 900 pixels high (see screens.py): the width tells.
        if not geometry or geometry[0] != screens.WIDTH * 3 // 2:
            s.fail("the window %s" % ("is %dx%d" % geometry if geometry else "never showed"))
        with open(trace, encoding="utf-8", errors="replace") as f:
            fault = dll_search_fault(f.read(), s.exe_path)
        if fault:
            s.fail(fault + " (Wine's loader trace: %s)" % trace)
    log.close()
    took = time.monotonic() - started
    s.log("the planted plug-ins, the scale and the DLL search took %.1fs" % took)
    print("windows %s: the planted plug-ins, QT_SCALE_FACTOR and the DLL search took %.1fs" % (s.args.case, took))


def case_list(s):
    prefix = s.prepare(with_display=False, user=NON_ASCII_USER)
    with s.step("install the stand-in product as %s" % NON_ASCII_USER):
        s.install(prefix)
    with s.step("--list: the Linux build's document on the same prefix"):
        code, out, err = s.run_exe(prefix, "--list")
        if code != 0:
            s.fail("status %d: %s" % (code, err[-2000:]))
        want_code, want, want_err = s.linux_build(prefix, "--list")
        if want_code != 0:
            s.fail("the Linux build: status %d: %s" % (want_code, want_err[-2000:]))
        with open(os.path.join(s.out, "list.json"), "w") as f:
            f.write(out)
        document = json.loads(out)
        if document != json.loads(want):
            s.fail("the exe's document differs from the Linux build's:\n%s\n---\n%s" % (out, want))
        if not document["installed"] or document["registration"]["identifyingNumber"] != PRODUCT_KEY:
            s.fail("the document does not show the stand-in installed:\n" + out)
        base = "C:\\users\\%s\\AppData\\Roaming" % NON_ASCII_USER
        if document["roaming"]["base"] != base or not document["roaming"]["anyPresent"]:
            s.fail("the document's roaming folders are not %s's: %s" % (NON_ASCII_USER, document["roaming"]))
    on_a_console(s, prefix, document)
    refused_by_policy(s, prefix)
    return prefix


def on_a_console(s, prefix, document):
    """Started from a console, the exe writes its text to it as UTF-16, so that a path that is not
    ASCII reads right whatever the console's code page; --quiet there hears the console's Ctrl+C,
    which does not reach its PowerShell (a console of its own), and stops before the uninstaller."""
    base = "C:\\users\\%s\\AppData\\Roaming" % NON_ASCII_USER
    with s.step("--list from a console: the console shows the same document, %s's paths spelt right" % NON_ASCII_USER):
        run = s.run_on_console(prefix, ["--list"])
        try:
            shown = json.loads(run["console"])
        except ValueError:
            shown = None
        if run["exit"] != 0 or shown != document:
            s.fail("status %d; the console shows:\n%s" % (run["exit"], run["console"][-3000:]))
    with s.step("--quiet from a console, Ctrl+C while the discovery runs: 1602, nothing run, the log on the console"):
        mark = s.standin_mark(prefix)
        run = s.run_on_console(prefix, ["--quiet"], ctrl_c_on="script discover-tolvan.ps1 started")
        text = run["console"]
        # Sent while the exe's PowerShell runs: sharing the console, it would have had the event too.
        if run.get("sent") != "1" or run.get("child") != "1":
            s.fail("consoleprobe.exe did not send Ctrl+C while PowerShell ran (sent %r, child %r); the console shows:\n%s"
                   % (run.get("sent"), run.get("child"), text[-3000:]))
        if run["exit"] != 1602:
            s.fail("status %d (0x%x); the console shows:\n%s" % (run["exit"], run["exit"], text[-3000:]))
        if "roaming data looked for under " + base not in text:
            s.fail("the console does not spell %s:\n%s" % (base, text[-3000:]))
        # PowerShell, in a console of its own, went on to its answer.
        expect_stopped_before_anything(s, prefix, mark, text, "Ctrl+C", "the console")
    with s.step("--quiet, and the session ending while the discovery runs: 1602, nothing run, the end held up"):
        mark = s.standin_mark(prefix)
        run = s.start_exe(prefix, ["--quiet", "--log", "C:\\session.log"])
        deadline = time.monotonic() + 120
        while not s.powershell_running(prefix):
            if run.poll() is not None or time.monotonic() > deadline:
                s.fail("the discovery's PowerShell did not start")
            time.sleep(0.2)
        # Wine's end of the session asks every top-level window (WM_QUERYENDSESSION), as Windows does
        # at a logoff or a shutdown; a window that says no keeps the session.
        code, ended = s.wine(prefix, "wineboot", "--end-session", check=False, log_name="wineboot.log")
        s.log("wineboot --end-session: exit code %d" % code)
        code, _, _ = s.exe_result(run)
        shutil.copy(s.drive(prefix, "session.log"), s.out)  # kept with the case's output
        with open(s.drive(prefix, "session.log"), encoding="utf-8", errors="replace") as f:
            text = f.read()
        if code != 1602:
            s.fail("status %d; the log:\n%s" % (code, text[-3000:]))
        expect_stopped_before_anything(s, prefix, mark, text, "shutdown", "the log")
    with s.step("nothing changed: --list gives the same document"):
        code, out, err = s.run_exe(prefix, "--list")
        if code != 0 or json.loads(out) != document:
            s.fail("status %d, the document now:\n%s" % (code, out))


def expect_stopped_before_anything(s, prefix, mark, text, cause, where):
    """What a --quiet run that `cause` asked to stop while its discovery ran wrote (`text`, which
    `where` shows): the request, the discovery's own answer, the stop before anything was started,
    status 1602; and the uninstaller never ran (nothing in the stand-in's log after `mark`)."""
    for line in (cause + " asked the run to stop: it stops at the next step that leaves nothing half done",
                 "script discover-tolvan.ps1 ended with exit code 0",
                 "the run stopped on request before anything was started",
                 "verdict: stopped on request, nothing was deleted (exit status 1602)"):
        if line not in text:
            s.fail("%s does not show %r:\n%s" % (where, line, text[-3000:]))
    if "uninstall-elevated.ps1" in text or s.standin_lines(prefix, mark):
        s.fail("the uninstaller ran:\n%s\n%s" % (text[-3000:], "\n".join(s.standin_lines(prefix, mark))))


def refused_by_policy(s, prefix):
    """PowerShell 7's machine policy allows signed scripts only: the program's own, unsigned,
    written to the temporary folder in the profile, are refused. --list then fails (1603), and its
    log says so in plain text, PowerShell's reason with the script's path as it is spelt."""
    with s.step("PowerShell 7's machine policy: AllSigned"):
        s.reg_import(prefix, "policy.reg", ["[%s]" % POWERSHELL_POLICY_KEY.replace("HKLM", "HKEY_LOCAL_MACHINE", 1),
                                            '"EnableScripts"=dword:00000001', '"ExecutionPolicy"="AllSigned"'])
    with s.step("--list --log: status 1603, no document; the log gives PowerShell's reason in plain text"):
        code, out, err = s.run_exe(prefix, "--list", "--log", "C:\\policy.log")
        shutil.copy(s.drive(prefix, "policy.log"), s.out)  # kept with the case's output
        with open(s.drive(prefix, "policy.log"), "rb") as f:
            raw = f.read()
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError as e:
            s.fail("the log is not UTF-8 (%s):\n%r" % (e, raw[-2000:]))
        if code != 1603 or out:
            s.fail("status %d, standard output %r; the log:\n%s" % (code, out[:500], text[-3000:]))
        if "\x1b" in text:
            s.fail("the log holds terminal escapes:\n%r" % text[-3000:])
        if "\ufffd" in text:
            s.fail("the log holds U+FFFD, a character lost on the way:\n%s" % text[-3000:])
        lines = [line.split(None, 1)[-1] if line[:1].isdigit() else line for line in text.splitlines()]
        refused = [i for i, line in enumerate(lines) if line.startswith("PowerShell refused to run discover-tolvan.ps1: ")]
        if not refused:
            s.fail("the log does not say that PowerShell refused discover-tolvan.ps1:\n" + text[-3000:])
        reason = lines[refused[0]].split(": ", 1)[1]
        profile = "C:\\users\\%s\\" % NON_ASCII_USER
        if profile.lower() not in reason.lower() or "cannot be loaded" not in reason:
            s.fail("the reason is not PowerShell's, naming the script in %s: %r" % (profile, reason))
        if refused[0] + 1 >= len(lines) or not lines[refused[0] + 1].lower().startswith("what lets it run:"):
            s.fail("no line \"what lets it run: ...\" follows the reason:\n" + text[-3000:])


def expect_product_gone(s, prefix, login, keep):
    with s.step("the product is gone; the user's documents, the other vendor's plug-ins and the decoy stay"):
        expect_gone(s, prefix, [APP_DIR, VST3_BUNDLE, AAX_BUNDLE] + user_files(login)["roaming"])
        for rel, before in keep.items():
            changes = compare(before, tree(s.drive(prefix, rel)))
            if changes:
                s.fail("%s changed: %s" % (rel, changes[:10]))
        expect_registration_gone(s, prefix)


def hold_file(s, prefix, path, seconds):
    """Starts holdfile.exe on `path` for `seconds`; answers its process once it says the file is
    held."""
    log = open(os.path.join(s.out, "holdfile.log"), "w")
    s.log("start: holdfile.exe %s %d" % (path, seconds))
    p = subprocess.Popen(["wine", "C:\\holdfile.exe", path, str(seconds)], env=s.env(prefix), cwd=s.drive(prefix),
                         stdout=subprocess.PIPE, stderr=log, start_new_session=True)
    s.procs.append(p)
    deadline = time.monotonic() + 60
    said = b""
    while time.monotonic() < deadline and b"\n" not in said:
        ready, _, _ = select.select([p.stdout], [], [], 1)
        if ready:
            chunk = os.read(p.stdout.fileno(), 256)
            if not chunk:
                break
            said += chunk
    if said.strip() != b"held":
        s.fail("holdfile.exe said %r (exit code %s)" % (said, p.poll()))
    return p


def case_quiet(s, login):
    prefix = s.prepare(with_display=True)
    env = s.env(prefix)
    with s.step("install the stand-in product"):
        s.install(prefix)
        keep = keep_set(s, prefix, login)
    with s.step("a file of the VST3 bundle held open for %d s" % HELD_SECONDS):
        holder = hold_file(s, prefix, HELD_FILE, HELD_SECONDS)
    with s.step("two --quiet at once: one removes the product, the other ends with 1618; no question shows"):
        mark = s.standin_mark(prefix)
        runs = [s.start_exe(prefix, ["--quiet", "--log", "C:\\quiet-%d.log" % n]) for n in (1, 2)]
        deadline = time.monotonic() + 300
        while any(p.poll() is None for p in runs):
            # The runs' display is the case's Xvfb: a question asked would show there, and wait.
            boxes = s.question_boxes(env)
            if boxes:
                s.grab_window(boxes[0], os.path.join(s.out, "unexpected-uninstaller-question.png"), env)
                s.fail("the uninstaller's question showed during --quiet: nobody is there to answer it")
            if time.monotonic() > deadline:
                s.fail("the runs did not end within 300s")
            time.sleep(0.5)
        results = [s.exe_result(p) for p in runs]
        logs = []
        for n in (1, 2):
            shutil.copy(s.drive(prefix, "quiet-%d.log" % n), s.out)  # kept with the case's output
            with open(s.drive(prefix, "quiet-%d.log" % n), encoding="utf-8", errors="replace") as f:
                logs.append(f.read())
        codes = sorted(code for code, _, _ in results)
        if codes != [0, 1618]:
            s.fail("statuses %s:\n%s" % ([c for c, _, _ in results], "\n---\n".join(l[-2000:] for l in logs)))
        removed = logs[[code for code, _, _ in results].index(0)]
        if "verdict: TOLVAN was removed" not in removed:
            s.fail("the run that ended with 0 does not say so:\n" + removed[-2000:])
    with s.step("the uninstaller ran silently; the held file was waited for and is named in the log"):
        lines = s.standin_lines(prefix, mark)
        if not any(line.startswith("unins000: start /SILENT") for line in lines) or any(
                line.startswith("unins000: asking") for line in lines):
            s.fail("the uninstaller did not run with its silent switch:\n" + "\n".join(lines))
        if "delete-items: in use: " + HELD_FILE not in removed:
            s.fail("the log does not name the held file %s:\n%s" % (HELD_FILE, removed[-3000:]))
        try:
            held = holder.wait(60)
        except subprocess.TimeoutExpired:
            s.fail("holdfile.exe did not end")
        if held != 0:
            s.fail("holdfile.exe ended with %d" % held)
        s.wineserver_wait(prefix)
    expect_product_gone(s, prefix, login, keep)
    return prefix


def expect_owned_elevation(s, trace, handle):
    """Reads Wine's traces of the window's run (each line led by its process's id): the "runas"
    request for the uninstaller carries the window's handle and leaves the shell's own messages on
    (the owner goes with them), and before it the program called AllowSetForegroundWindow for the
    PowerShell that made it."""
    with open(trace, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    allowed = {}  # process id -> the line where it was allowed the foreground
    requests = []
    for number, line in enumerate(lines):
        m = re.search(r"Call user32\.AllowSetForegroundWindow\(([0-9a-f]+)\)", line)
        if m:
            allowed.setdefault(int(m.group(1), 16), number)
        m = re.match(r"([0-9a-f]+):[0-9a-f]+:trace:exec:SHELL_execute mask=0x([0-9a-f]+) hwnd=([0-9A-Fa-f]+) "
                     r"verb=L\"runas\" file=L\"C:\\\\Program Files\\\\Quellmark\\\\unins000\.exe\"", line)
        if m:
            requests.append((int(m.group(1), 16), int(m.group(2), 16), int(m.group(3), 16), number))
    if len(requests) != 1:
        s.fail("%d elevation requests for unins000.exe in Wine's trace, not 1" % len(requests))
    requester, mask, owner, at = requests[0]
    if owner != int(handle, 16):
        s.fail("the elevation request's window is %x, the program's %s" % (owner, handle))
    if mask & 0x400:  # SEE_MASK_FLAG_NO_UI
        s.fail("the elevation request asks the shell for no messages of its own (mask %x)" % mask)
    if allowed.get(requester, at) >= at:
        s.fail("the PowerShell that asked (process %x) was not allowed the foreground before; allowed: %s"
               % (requester, sorted("%x" % pid for pid in allowed)))


def case_window(s, login):
    prefix = s.prepare(with_display=True)
    s.references = {phase: screens.Reference(os.path.join(s.args.source, "tests/references/phase-%s@1x.png" % name))
                    for phase, name in (("welcome", "welcome"), ("confirm", "confirm"), ("success", "success"),
                                        ("protectedFolders", "protected-folders"))}
    with s.step("install the stand-in product"):
        s.install(prefix)
        keep = keep_set(s, prefix, login)
    with s.step("start the exe: its window, 800x694"):
        env = s.env(prefix)
        # What the elevation request and the foreground rights are given, from Wine's own traces (on
        # the standard error of every process of the prefix): the shell's requests and
        # AllowSetForegroundWindow's calls alone, each line led by its process's id.
        env["WINEDEBUG"] = "-all,+pid,trace+exec,+relay"
        s.reg_import(prefix, "relay.reg", [r"[HKEY_CURRENT_USER\Software\Wine\Debug]",
                                           '"RelayInclude"="user32.AllowSetForegroundWindow"'])
        log = open(os.path.join(s.out, "app.log"), "w")
        s.app = subprocess.Popen(["wine", s.exe_path], env=env, cwd=s.drive(prefix), stdout=log, stderr=subprocess.STDOUT,
                                 start_new_session=True)
        s.procs.append(s.app)
        window = s.find_window(prefix, TITLE)
        if s.geometry[2:] != (screens.WIDTH, screens.HEIGHT):
            s.fail("the window is %dx%d" % s.geometry[2:])
        _, found = s.wine(prefix, "C:\\psparent.exe", "--window", TITLE, log_name="psparent.log")
        handle = found.split()[-1]
        s.log("the window's handle: %s" % handle)
    with s.step("the start-up check ends; the window matches the welcome reference"):
        deadline = time.monotonic() + 180
        time.sleep(2)
        while s.powershell_running(prefix):
            if time.monotonic() > deadline:
                s.fail("the start-up check did not end within 180s")
            time.sleep(0.3)
        s.wait_picture("welcome", 20)
    with s.step("Return on Next: the confirm phase"):
        s.key(prefix, "Return", window)
        s.wait_picture("confirm", 60)
    with s.step("Return on UNINSTALL TOLVAN: the uninstaller asks, Return (Yes); the success phase"):
        mark = s.standin_mark(prefix)
        s.key(prefix, "Return", window)
        s.answer_question(prefix, "Yes", mark)
        s.wait_picture("success", 300, refuse=("protectedFolders",))
    with s.step("the uninstaller's elevation request belongs to the window; its PowerShell may take the foreground"):
        log.flush()
        expect_owned_elevation(s, os.path.join(s.out, "app.log"), handle)
    with s.step("the outcome log in the prefix's temporary folder"):
        path = s.drive(prefix, "users/%s/Temp/%s" % (login, OUTCOME_LOG))
        if not os.path.isfile(path):
            s.fail("no %s" % path)
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if "verdict: TOLVAN was removed" not in text:
            s.fail("the outcome log does not say so:\n" + text[-2000:])
    with s.step("Return on Close: status 0"):
        s.key(prefix, "Return", window)
        code = s.wait_exit(60)
        if code != 0:
            s.fail("status %d" % code)
        s.wineserver_wait(prefix)
    expect_product_gone(s, prefix, login, keep)
    return prefix


def set_log_pixels(prefix, dpi):
    """The display's scale, as Windows' display settings keep it (HKCU\\Control Panel\\Desktop,
    LogPixels), written into the prefix's user.reg while no Wine server runs (one would write its own
    copy over it)."""
    path = os.path.join(prefix, "user.reg")
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("[Control Panel\\\\Desktop]"))
    end = next((i for i in range(start + 1, len(lines)) if not lines[i].strip()), len(lines))
    section = [line for line in lines[start + 1:end] if not line.startswith('"LogPixels"=')]
    at = 1 if section and section[0].startswith("#time=") else 0
    section.insert(at, '"LogPixels"=dword:%08x' % dpi)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines[:start + 1] + section + lines[end:]))


def case_screens(s, login):
    """The window on the screens of screens.ROWS, at Windows' scales (LogPixels), in a copy of the
    end-to-end prefix: its powershell.exe is Wine's stub, so the start-up check fails at once and the
    window stays on its welcome text."""
    prefix = s.prepare(with_display=False, source=s.args.pristine)

    def start(row):
        set_log_pixels(prefix, round(96 * row.scale))
        s.log("start: %s at %d dpi" % (s.exe_path, round(96 * row.scale)))
        return subprocess.Popen(["wine", s.exe_path], env=s.env(prefix), cwd=s.drive(prefix),
                                stdout=open(os.path.join(s.out, "app.log"), "a"), stderr=subprocess.STDOUT,
                                start_new_session=True)

    def end(p):
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
        # The prefix's desktop process keeps the display it was started on: it goes too, and so does
        # the server, which writes the registry as it ends.
        s.run(["wineserver", "-k"], prefix, check=False)
        s.wineserver_wait(prefix)

    run_e2e.check_screens(s, prefix, start, end)
    return prefix


CASES = {"package": lambda s, login: case_package(s), "cli": lambda s, login: case_cli(s),
         "list": lambda s, login: case_list(s),
         "quiet": case_quiet, "window": case_window, "screens": case_screens}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the CMake build folder (Linux)")
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    parser.add_argument("--zip", required=True, help="tolvan-uninstall-<version>-win64.zip")
    parser.add_argument("--standin", help="folder of tolvan-setup.exe and unins000.exe (default: BUILD/tools/standin)")
    parser.add_argument("--case", choices=sorted(CASES), required=True)
    parser.add_argument("-v", "--verbose", action="store_true")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.app = os.path.join(args.build, "src/app/tolvan-uninstall")
    args.standin = os.path.abspath(args.standin or os.path.join(args.build, "tools/standin"))
    args.psparent = os.path.join(args.build, "tests/psparent.exe")
    args.holdfile = os.path.join(args.build, "tests/holdfile.exe")
    args.consoleprobe = os.path.join(args.build, "tests/consoleprobe.exe")
    args.planted = os.path.join(args.build, "tests/plantedplugin.dll")
    args.pwsh_dir = os.path.join(args.source, ".tools/pwsh")
    args.pwsh_prefix = os.path.join(args.build, "pwsh-prefix/prefix")
    args.pristine = os.path.join(args.build, "e2e/pristine-prefix")

    skipped = os.path.join(args.build, "windows-tier-skipped")
    if os.path.exists(skipped):
        print("windows %s: SKIP: %s" % (args.case, open(skipped).read().strip()))
        return SKIP
    if not os.path.exists(args.zip):
        print("windows %s: SKIP: no %s: make windows-sdk, then make windows" % (args.case, args.zip))
        return SKIP
    missing = [t for t in ("wine", "wineserver", "Xvfb", "xdotool", "import", "convert", "cmake", "openssl",
                           "osslsigncode") if shutil.which(t) is None]
    missing += [f for f in (args.app, args.psparent, args.holdfile, args.consoleprobe, args.planted,
                            args.pristine if args.case == "screens" else args.pwsh_prefix,
                            os.path.join(args.standin, "tolvan-setup.exe")) if not os.path.exists(f)]
    if missing:
        print("windows %s: SKIP: missing %s" % (args.case, ", ".join(missing)))
        return SKIP

    s = WindowsSession(args, "windows-" + args.case)

    def stopped(signum, frame):
        raise SystemExit("windows %s: stopped by signal %d at step '%s'" % (args.case, signum, s.step_name))

    signal.signal(signal.SIGTERM, stopped)
    started = time.monotonic()
    prefix = None
    outcome = 1
    try:
        prefix = CASES[args.case](s, os.environ.get("USER") or __import__("pwd").getpwuid(os.getuid()).pw_name)
        outcome = 0
        print("windows %s: PASS in %.0fs (%s)" % (args.case, time.monotonic() - started, s.out))
    except StepFailed as e:
        print("windows %s: FAIL at step '%s': %s\n(pictures, logs and the prefix are in %s)"
              % (args.case, s.step_name, e, s.out))
    except Exception as e:  # a fault of the driver itself: still name the step
        print("windows %s: ERROR at step '%s': %r\n(logs are in %s)" % (args.case, s.step_name, e, s.out))
    finally:
        s.log("outcome %d" % outcome)
        s.close()
        if prefix and outcome == 0:
            shutil.rmtree(prefix, ignore_errors=True)
    return outcome


if __name__ == "__main__":
    sys.exit(main())
