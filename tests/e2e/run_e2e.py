#!/usr/bin/python3
"""End-to-end tests of the real tolvan-uninstall against real Wine.

Each case copies one pristine Wine prefix (made once with scripts/make-prefix and kept in the build
tree), installs the stand-in product into it with tolvan-setup.exe, starts the real program on it
under a private Xvfb, drives it with the keyboard (xdotool) and looks at the outcome through the
disk and `wine reg query`. The window is read through its accessibility tree (AT-SPI, on a D-Bus
session bus and accessibility bus of the case's own, see tests/atspi_tree.py): the page's message
text gives the phase, the buttons shown and the one with the keyboard focus are read by name.

The stand-in's uninstaller asks, as real ones do, "Are you sure you want to completely remove TOLVAN
...?" in a message box titled "TOLVAN Uninstall" unless it is given /SILENT (its registered quiet
command). The prefix names no graphics driver, so Wine shows its windows on the case's Xvfb (a
prefix set to the null driver would show none, and the question would wait unseen for ever). A case
whose window runs the uninstaller finds the box by its title with xdotool and answers it with the
keyboard, as a person does: Return for its default button, Yes, or N for No. Every --quiet runs
with the display watched and fails as soon as the box shows: nobody is there to answer it.

    run_e2e.py --build BUILD --case NAME     (cases: see CASES below)
    run_e2e.py --build BUILD --prefix-only   (make the pristine prefix and stop)

Every case writes into BUILD/e2e/<case>/: one screenshot of every phase reached (NN-<phase>.png),
driver.log (each step with its time), the program's and Wine's output, and tmp/, the temporary
folder (TMPDIR) of all that the case runs, where the program leaves tolvan-uninstall.log. On
failure the message names the step, and the case's prefix is kept there too. Exit code 0 on
success, 1 on failure, 77 when the case cannot run here (the reason is printed).
"""

import argparse
import contextlib
import fnmatch
import hashlib
import importlib.util
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import atspi_tree  # noqa: E402  (tests/atspi_tree.py)
import screens  # noqa: E402  (tests/e2e/screens.py: the window's pictures and its fit)

SKIP = 77
TITLE = "TOLVAN Uninstall Utility"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
PRODUCT_KEY = "TOLVAN_is1"
DECOY_KEY = "TOLVAN Presets Pack_is1"

# Places in drive_c (host paths relative to it).
APP_DIR = "Program Files/Quellmark"
VST3_DIR = "Program Files/Common Files/VST3"
AAX_DIR = "Program Files/Common Files/Avid/Audio/Plug-Ins"
VST3_BUNDLE = VST3_DIR + "/Tolvan.vst3"
AAX_BUNDLE = AAX_DIR + "/Tolvan.aaxplugin"
OTHER_VENDOR = [VST3_DIR + "/Othervendor Echo.vst3", AAX_DIR + "/Othervendor Echo.aaxplugin"]
DECOY_DIR = "Program Files/Quellmark Presets Pack"
STANDIN_LOG = "tolvan-standin.log"
HANDOFF_WORK_SECONDS = 12

# Each phase's message begins with its own first paragraph (the program's texts exactly); its
# buttons, left to right, by their accessible names: (cancel, proceed) or (proceed,).
PHASES = {
    "welcome": ("Welcome to TOLVAN Uninstall Utility.\n\n", ("Cancel", "Next")),
    "confirm": ("You are about to uninstall TOLVAN from your system.\n\n", ("Cancel", "Uninstall Tolvan")),
    "success": ("TOLVAN has been successfully uninstalled from your system and all related files have been "
                "removed.\n\n", ("Close",)),
    "protectedFolders": ("TOLVAN could not be fully uninstalled because some files are located in protected "
                         "system folders. To complete the uninstallation, close the TOLVAN Uninstall Utility, ",
                         ("Close",)),
    "notInstalled": ("TOLVAN is not installed on your system.\n\n", ("Close",)),
}
CLOSING_PHASES = ("success", "protectedFolders", "notInstalled")
# The status line under the confirm text while the uninstallation runs (its accessible name): the
# step, and the notice added to it when the user tries to stop the run.
STATUS_STEPS = ("Running TOLVAN's uninstaller\u2026", "Checking what is left\u2026", "Removing plug-ins and data\u2026")
RUNNING_UNINSTALLER = STATUS_STEPS[0]
WAIT_NOTICE = "Please wait: the uninstallation cannot be stopped now."
# What the window's last uninstallation leaves in the program's temporary folder.
OUTCOME_LOG = "tolvan-uninstall.log"
# How long the page may show a new phase before the keyboard focus is on its proceed button.
FOCUS_SECONDS = 5
# The stand-in uninstaller's question, asked unless it is given /SILENT (its QuietUninstallString),
# and the keys that answer it: Return on its default button, Yes, and the No button's access key.
UNINSTALLER_QUESTION_TITLE = "TOLVAN Uninstall"
ANSWER_KEYS = {"Yes": "Return", "No": "n"}


class StepFailed(Exception):
    pass


def user_files(login):
    base = "users/%s" % login
    return {
        "documents": base + "/Documents/Quellmark/Tolvan",
        "roaming": [base + "/AppData/Roaming/Quellmark/" + n for n in ("Licenses", "Tolvan", "Db")],
        "temp": base + "/Temp",
    }


class Session:
    """One case: its folder, its log, its X server, its prefix and the steps."""

    def __init__(self, args, case):
        self.args = args
        self.case = case
        self.out = os.path.join(args.build, "e2e", case)
        shutil.rmtree(self.out, ignore_errors=True)
        os.makedirs(self.out)
        self.log_file = open(os.path.join(self.out, "driver.log"), "w")
        # The case's temporary folder, the program's and Wine's alike: Debian's Wine keeps its
        # server's socket in a folder under it, so every command on a prefix must see the same one.
        self.tmpdir = os.path.join(self.out, "tmp")
        os.makedirs(self.tmpdir)
        self.t0 = time.monotonic()
        self.step_name = "start"
        self.shots = 0
        self.xvfb = None
        self.display = None
        self.bus = None
        self.bus_user = None
        self.procs = []
        self.xlib = None  # the driver's own connection to the X server, opened when first needed
        self.prefixes = []  # the prefixes the case made
        self.phase = None  # the last phase wait_phase saw
        self.user = None  # (name, uid, gid, home) when the case runs as another user
        self.extra_env = {}  # what the case sets in the environment of everything it runs

    # --- logging and steps -------------------------------------------------------------------

    def log(self, text):
        line = "[%7.2fs] %s" % (time.monotonic() - self.t0, text)
        self.log_file.write(line + "\n")
        self.log_file.flush()
        if self.args.verbose:
            print(line, flush=True)

    @contextlib.contextmanager
    def step(self, name):
        outer = self.step_name  # a step within another gives the name back when it is done
        self.step_name = name
        self.log("step: " + name)
        started = time.monotonic()
        yield
        self.log("step done in %.1fs: %s" % (time.monotonic() - started, name))
        self.step_name = outer

    def fail(self, text):
        raise StepFailed(text)

    # --- processes ---------------------------------------------------------------------------

    def env(self, prefix):
        env = dict(os.environ)
        for k in ("DISPLAY", "WAYLAND_DISPLAY", "WINEPREFIX", "XAUTHORITY", "AT_SPI_BUS_ADDRESS"):
            env.pop(k, None)
        env["WINEDEBUG"] = "-all"
        env["WINEPREFIX"] = prefix
        env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
        env["PATH"] = self.args.pwsh_dir + os.pathsep + env.get("PATH", "/usr/bin:/bin")
        env["TMPDIR"] = self.tmpdir
        if self.display:
            env["DISPLAY"] = self.display
        if self.user:
            name, uid, gid, home = self.user
            env.update(HOME=home, USER=name, LOGNAME=name, TMPDIR=os.path.join(home, "tmp"))
            env.pop("XDG_RUNTIME_DIR", None)
        env.update(self.extra_env)
        return env

    def command(self, argv):
        if not self.user:
            return argv
        name, uid, gid, home = self.user
        return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, "--clear-groups", "--"] + argv

    def run(self, argv, prefix, timeout=300, check=True, log_name=None, cwd=None):
        argv = self.command(argv)
        self.log("run: " + " ".join(argv))
        out = open(os.path.join(self.out, log_name or "commands.log"), "a")
        out.write("$ %s\n" % " ".join(argv))
        out.flush()
        try:
            r = subprocess.run(argv, env=self.env(prefix), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               timeout=timeout, cwd=cwd or self.out)
        except subprocess.TimeoutExpired:
            self.fail("%s did not end within %ds" % (argv[0], timeout))
        text = r.stdout.decode("utf-8", "replace")
        out.write(text + "[exit %d]\n" % r.returncode)
        out.close()
        if check and r.returncode != 0:
            self.fail("%s ended with exit code %d:\n%s" % (" ".join(argv), r.returncode, text[-2000:]))
        return r.returncode, text

    def start_xvfb(self, size=(1280, 900)):
        """The case's X server, of `size` (width, height); one started before is ended."""
        atspi_tree.end_process(self.xvfb)
        try:
            self.xvfb, self.display = atspi_tree.start_xvfb(
                "%dx%dx24" % size, ["-ac", "-noreset"], stderr=open(os.path.join(self.out, "xvfb.log"), "a"))
        except RuntimeError as e:
            self.fail(str(e))
        self.log("Xvfb of %dx%d on %s" % (size + (self.display,)))

    def find_window(self, prefix, title, timeout=90):
        """The X window titled `title` once it shows; its place and size go to self.geometry."""
        env = self.env(prefix)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            ids = r.stdout.split()
            if ids:
                window = ids[-1].decode()
                self.read_geometry(prefix, window)
                self.log("window %r: %s at %s" % (title, window, self.geometry))
                return window
            time.sleep(0.25)
        self.fail("no window titled %r appeared within %ds" % (title, timeout))

    def read_geometry(self, prefix, window):
        """Where the X window is now, and its size, into self.geometry (x, y, width, height)."""
        r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=self.env(prefix),
                           stdout=subprocess.PIPE, check=True)
        geo = dict(l.split("=", 1) for l in r.stdout.decode().split())
        self.geometry = tuple(int(geo[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        return self.geometry

    def start_bus(self, prefix):
        """The case's accessibility bus, started as the user who runs the program. pyatspi stays on
        the first bus it met, so a case that changes the user does so before its first program."""
        if self.bus:
            if self.bus_user != self.user:
                self.fail("the program's user changed after the accessibility bus had started")
            return
        self.bus_user = self.user
        folder = os.path.join(self.out, "a11y")
        os.makedirs(folder)
        os.chmod(folder, 0o755)
        self.bus = atspi_tree.PrivateBus(folder, self.env(prefix), self.command,
                                         log=open(os.path.join(self.out, "bus.log"), "w"))
        try:
            self.bus.start(owner=self.user[1:3] if self.user else None)
        except atspi_tree.BusError as e:
            self.fail(str(e))
        self.log("accessibility bus at %s" % self.bus.a11y_address)

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                # With everything it started: an uninstaller still at work in the kept prefix would
                # go on deleting in the next run's prefix, made at the same place.
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        for prefix in self.prefixes:
            # Wine starts a process in a group of its own: the uninstaller's copy is ended here.
            subprocess.run(self.command(["wineserver", "-k"]), env=self.env(prefix), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
        if self.xlib:
            self.xlib.close()
        if self.bus:
            self.bus.stop()
        atspi_tree.end_process(self.xvfb)
        self.log_file.close()

    # --- the prefix --------------------------------------------------------------------------

    def fresh_prefix(self):
        prefix = os.path.join(self.out, "prefix")
        started = time.monotonic()
        subprocess.run(["cp", "-a", self.args.pristine, prefix], check=True)
        self.prefixes.append(prefix)
        self.log("copied the pristine prefix in %.1fs" % (time.monotonic() - started))
        return prefix

    def drive(self, prefix, rel=""):
        return os.path.join(prefix, "drive_c", rel)

    def wine(self, prefix, *argv, **kw):
        """A Windows program under Wine. One that Wine's loader could not open, so that start.exe's
        ShellExecuteEx failed in its place, never ran, and is started once more: seen now and then
        for reg.exe on a loaded machine."""
        check = kw.pop("check", True)
        code, text = self.run(["wine"] + list(argv), prefix, check=False, **kw)
        if code != 0 and "ShellExecuteEx failed" in text:
            self.log("Wine could not start %s; once more" % argv[0])
            code, text = self.run(["wine"] + list(argv), prefix, check=False, **kw)
        if check and code != 0:
            self.fail("wine %s ended with exit code %d:\n%s" % (" ".join(argv), code, text[-2000:]))
        return code, text

    def wineserver_wait(self, prefix):
        self.run(["wineserver", "-w"], prefix, timeout=120)

    def install(self, prefix, *options):
        self.wine(prefix, os.path.join(self.args.standin, "tolvan-setup.exe"), *options, log_name="setup.log")
        self.wineserver_wait(prefix)

    def registrations(self, prefix):
        """Names of the subkeys of the machine's Uninstall key, as `wine reg query` lists them."""
        _, text = self.wine(prefix, "reg", "query", UNINSTALL_KEY, log_name="reg.log")
        self.wineserver_wait(prefix)
        names = set()
        for line in text.splitlines():
            m = re.match(r"^(HKLM|HKEY_LOCAL_MACHINE)\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\(.+)$",
                         line.strip(), re.IGNORECASE)
            if m:
                names.add(m.group(2))
        return names

    def saved_registrations(self, prefix):
        """The Uninstall subkeys as the prefix's system.reg holds them (saved by the Wine server):
        key name -> its values' lines, without the time stamps."""
        result = {}
        current = None
        with open(os.path.join(prefix, "system.reg"), encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.rstrip("\n")
                if line.startswith("["):
                    m = re.match(r"^\[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\(.+)\]",
                                 line, re.IGNORECASE)
                    current = m.group(1) if m else None
                    if current is not None:
                        result[current] = []
                elif current is not None and line and not line.startswith("#"):
                    result[current].append(line)
        return result

    # --- the program on screen ---------------------------------------------------------------

    def start_app(self, prefix, tag):
        log = open(os.path.join(self.out, "app-%s.log" % tag), "w")
        self.start_bus(prefix)
        argv = self.command([self.args.app])
        env = self.bus.program_env(self.env(prefix))
        self.log("start: TMPDIR=%s %s" % (env["TMPDIR"], " ".join(argv)))
        p = subprocess.Popen(argv, env=env, stdout=log, stderr=subprocess.STDOUT, cwd=self.out,
                             start_new_session=True)
        self.procs.append(p)
        self.app = p
        self.window = None
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            if p.poll() is not None:
                self.fail("the program ended with exit code %d before its window appeared" % p.returncode)
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE],
                               env=self.env(prefix), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            ids = r.stdout.split()
            if ids:
                self.window = ids[-1].decode()
                break
            time.sleep(0.25)
        if not self.window:
            self.fail("no window titled %r appeared within 90s" % TITLE)
        r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", self.window], env=self.env(prefix),
                           stdout=subprocess.PIPE, check=True)
        geo = dict(l.split("=", 1) for l in r.stdout.decode().split())
        self.geometry = tuple(int(geo[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        self.log("window %s at %s" % (self.window, self.geometry))
        if self.geometry[2:] != (800, 694):
            self.fail("the window is %dx%d, not 800x694" % self.geometry[2:])
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], env=self.env(prefix), timeout=20)
        self.prefix_env = self.env(prefix)
        self.tree = atspi_tree.wait_for(lambda: atspi_tree.find_application(p.pid), 30)
        if not self.tree:
            self.fail("the program (pid %d) did not appear on the accessibility bus within 30s" % p.pid)
        self.phase = None

    def children(self):
        kids = []
        try:
            for tid in os.listdir("/proc/%d/task" % self.app.pid):
                with open("/proc/%d/task/%s/children" % (self.app.pid, tid)) as f:
                    kids += f.read().split()
        except OSError:
            pass
        return kids

    def wait_startup_check(self, timeout=180):
        """Waits until the start-up check (a PowerShell run started as the window is shown) has
        ended, so that a key press meets the panel the check leaves behind."""
        started = time.monotonic()
        seen = False
        while time.monotonic() - started < timeout:
            if self.app.poll() is not None:
                self.fail("the program ended (exit code %d) during its start-up check" % self.app.returncode)
            if self.children():
                seen = True
            elif seen or time.monotonic() - started > 5:
                self.log("start-up check over after %.1fs (a child process was %sseen)"
                         % (time.monotonic() - started, "" if seen else "not "))
                time.sleep(0.3)
                return
            time.sleep(0.1)
        self.fail("the start-up check did not end within %ds" % timeout)

    def grab(self, path):
        x, y, w, h = self.geometry
        subprocess.run(["import", "-display", self.display, "-window", "root", "-crop",
                        "%dx%d+%d+%d" % (w, h, x, y), "+repage", path], check=True, timeout=30)

    def read_page(self):
        """What the window shows now, read through its accessibility tree: (phase or None, the
        message text, the names of the buttons shown left to right, the name of the focused button
        or None)."""
        shown = atspi_tree.shown(self.tree)
        phase, text = None, ""
        for role, name, _, _, _ in shown:
            if role != "label":
                continue
            for candidate, (opening, _) in PHASES.items():
                if name.startswith(opening):
                    phase, text = candidate, name
            if not phase and name != "Uninstall Utility":
                text = name
        buttons = tuple(name for role, name, _, _, _ in shown if role == "push button")
        focused = [name for role, name, _, has_focus, _ in shown if role == "push button" and has_focus]
        return phase, text, buttons, (focused[0] if focused else None)

    def wait_phase(self, expected, timeout=120):
        """Waits until the page shows `expected` with its buttons and the keyboard focus on its
        proceed button, as every phase starts; keeps one screenshot of it. Fails early on another
        closing phase."""
        deadline = time.monotonic() + timeout
        seen = None
        shown_since = None
        phase, text, buttons, focused = None, "", (), None
        while time.monotonic() < deadline:
            if self.app.poll() is not None:
                self.fail("the program ended (exit code %d) while waiting for %s" % (self.app.returncode, expected))
            if self.children():
                # The page changes only when a script run has ended: leave the CPU to it meanwhile.
                time.sleep(0.2)
                continue
            phase, text, buttons, focused = self.read_page()
            if (phase, buttons, focused) != seen:
                seen = (phase, buttons, focused)
                self.log("on screen: %s, buttons %s, focus on %s" % (phase, list(buttons), focused))
            if phase == expected:
                shown_since = shown_since or time.monotonic()
                wanted = PHASES[expected][1]
                if buttons == wanted and focused == wanted[-1]:
                    self.phase = phase
                    self.shots += 1
                    self.grab(os.path.join(self.out, "%02d-%s.png" % (self.shots, phase)))
                    return
                if time.monotonic() - shown_since > FOCUS_SECONDS:
                    self.grab(os.path.join(self.out, "wrong-%s.png" % phase))
                    self.fail("the %s page shows the buttons %s with the focus on %s; expected %s with the "
                              "focus on %s" % (phase, list(buttons), focused, list(wanted), wanted[-1]))
            elif phase in CLOSING_PHASES:
                self.grab(os.path.join(self.out, "unexpected-%s.png" % phase))
                self.fail("expected the %s phase, the page shows %s" % (expected, phase))
            time.sleep(0.25)
        self.grab(os.path.join(self.out, "timeout-waiting-for-%s.png" % expected))
        self.fail("the %s phase did not appear within %ds (last seen: %s, buttons %s, focus on %s; text: %r)"
                  % (expected, timeout, phase, list(buttons), focused, text[:200]))

    def status_line(self):
        """The accessible name of the status line shown (the node of role "status bar"), or None
        when none is shown."""
        lines = [name for role, name, _, _, _ in atspi_tree.shown(self.tree) if role == "status bar"]
        if len(lines) > 1:
            self.fail("%d status lines are shown: %s" % (len(lines), lines))
        return lines[0] if lines else None

    def window_busy(self):
        """Whether the program's window (the application's one showing frame or window in the
        tree) is in the busy state."""
        windows = [node for _, _, node in atspi_tree.top_levels(self.tree)
                   if atspi_tree.has_state(node, "showing")]
        if len(windows) != 1:
            self.fail("the program shows %d windows in the accessibility tree, not 1" % len(windows))
        busy = atspi_tree.has_state(windows[0], "busy")
        if busy is None:
            self.fail("the program's window went away from the accessibility tree")
        return busy

    # --- the window as the X server has it ----------------------------------------------------

    def closable_window(self):
        """The program's top-level X window that takes close requests: the viewable one whose
        _NET_WM_PID is the program's and whose WM_PROTOCOLS hold WM_DELETE_WINDOW. Qt's window
        need not be the one xdotool found by its title."""
        from Xlib import X, Xatom, error
        import Xlib.display
        if not self.xlib:
            self.xlib = Xlib.display.Display(self.display)
        d = self.xlib
        protocols, delete, pid = (d.intern_atom(n) for n in ("WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_PID"))
        found = []

        def walk(window):
            try:
                children = window.query_tree().children
            except error.BadWindow:
                return
            for w in children:
                try:
                    owner = w.get_full_property(pid, Xatom.CARDINAL)
                    takes = w.get_full_property(protocols, Xatom.ATOM)
                    if (owner and owner.value[0] == self.app.pid and takes and delete in takes.value
                            and w.get_attributes().map_state == X.IsViewable):
                        found.append(w)
                except error.BadWindow:
                    continue
                walk(w)

        walk(d.screen().root)
        if len(found) != 1:
            self.fail("%d viewable windows of the program take WM_DELETE_WINDOW, not 1" % len(found))
        self.log("the window that takes close requests: 0x%x (xdotool found 0x%x by its title)"
                 % (found[0].id, int(self.window)))
        return found[0]

    def request_close(self, window):
        """Asks `window` to close as a window manager does for the title bar's close button or
        Alt+F4: a WM_PROTOCOLS client message with WM_DELETE_WINDOW, sent to the window's client."""
        from Xlib import X
        from Xlib.protocol import event
        d = self.xlib
        message = event.ClientMessage(window=window, client_type=d.intern_atom("WM_PROTOCOLS"),
                                      data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=X.NoEventMask)
        d.sync()
        self.log("sent WM_DELETE_WINDOW to 0x%x" % window.id)

    def viewable(self, window):
        """Whether the X window still exists and is mapped."""
        from Xlib import X, error
        try:
            return window.get_attributes().map_state == X.IsViewable
        except error.BadWindow:
            return False

    def focused(self):
        """Which of the current phase's buttons has the keyboard focus: "proceed", "cancel" or None."""
        name = self.read_page()[3]
        labels = PHASES[self.phase][1]
        if name == labels[-1]:
            return "proceed"
        if len(labels) == 2 and name == labels[0]:
            return "cancel"
        return None

    def press(self, button):
        """Moves the keyboard focus to `button` ("proceed" or "cancel") of the phase last waited
        for with Tab and presses it with Return."""
        for _ in range(6):
            now = self.focused()
            if now == button:
                self.log("Return on %s" % button)
                subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], env=self.prefix_env, check=True)
                self.pressed_at = time.monotonic()
                return
            self.log("focus on %s; Tab" % now)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "Tab"], env=self.prefix_env, check=True)
            atspi_tree.wait_for(lambda: self.focused() != now, 2)
        self.fail("the keyboard focus never reached the %s button" % button)

    def key_down(self, key):
        self.log("key down: " + key)
        subprocess.run(["xdotool", "keydown", "--clearmodifiers", key], env=self.prefix_env, check=True)

    def key_up(self, key):
        self.log("key up: " + key)
        subprocess.run(["xdotool", "keyup", key], env=self.prefix_env, check=True)

    def hold_key(self, key, seconds):
        """Holds a key down as a person does: the X server repeats it meanwhile."""
        self.key_down(key)
        try:
            time.sleep(seconds)
        finally:
            self.key_up(key)

    def wait_exit(self, timeout=30):
        try:
            return self.app.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end within %ds" % timeout)

    # --- the registered uninstaller's question ------------------------------------------------

    def standin_mark(self, prefix):
        """Where the stand-in's log ends now: standin_lines takes what is written after it."""
        path = self.drive(prefix, STANDIN_LOG)
        return os.path.getsize(path) if os.path.exists(path) else 0

    def standin_lines(self, prefix, mark=0):
        """The stand-in's log lines written since `mark`, without their time and process id."""
        path = self.drive(prefix, STANDIN_LOG)
        if not os.path.exists(path):
            return []
        with open(path, "rb") as f:
            f.seek(mark)
            text = f.read().decode("utf-8", "replace")
        return [line.split(" ", 2)[-1].strip() for line in text.splitlines() if line.strip()]

    def question_boxes(self, env):
        """The X windows of the uninstaller's question shown now (found by their title)."""
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % UNINSTALLER_QUESTION_TITLE],
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        return [w.decode() for w in r.stdout.split()]

    def grab_window(self, window, path, env):
        r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env, stdout=subprocess.PIPE)
        geo = dict(l.split("=", 1) for l in r.stdout.decode().split())
        if r.returncode != 0 or not all(k in geo for k in ("X", "Y", "WIDTH", "HEIGHT")):
            return
        subprocess.run(["import", "-display", self.display, "-window", "root", "-crop",
                        "%sx%s+%s+%s" % (geo["WIDTH"], geo["HEIGHT"], geo["X"], geo["Y"]), "+repage", path],
                       timeout=30)

    def answer_question(self, prefix, answer, mark, timeout=120):
        """Waits for the registered uninstaller's question (the stand-in started after `mark` in its
        log), keeps a picture of it, and answers it with the keyboard as a person does: the box takes
        the keyboard focus (xdotool: there is no window manager to give it), then Return for "Yes"
        or N for "No". Fails when the uninstaller works without asking, or when the box stays."""
        env = self.env(prefix)
        deadline = time.monotonic() + timeout
        while True:
            boxes = self.question_boxes(env)
            if boxes:
                break
            if self.app.poll() is not None:
                self.fail("the program ended (exit code %d) before the uninstaller asked" % self.app.returncode)
            lines = self.standin_lines(prefix, mark)
            if any(l.startswith("unins000: start") for l in lines) and not any(
                    l.startswith("unins000: asking") for l in lines) and len(lines) > 1:
                self.fail("the uninstaller went on without asking the user:\n" + "\n".join(lines))
            if time.monotonic() > deadline:
                self.fail("no window titled %r appeared within %ds; the stand-in's log since the confirmation:\n%s"
                          % (UNINSTALLER_QUESTION_TITLE, timeout, "\n".join(lines)))
            time.sleep(0.25)
        if len(boxes) != 1:
            self.fail("%d windows titled %r" % (len(boxes), UNINSTALLER_QUESTION_TITLE))
        self.shots += 1
        self.grab_window(boxes[0], os.path.join(self.out, "%02d-uninstaller-question.png" % self.shots), env)
        self.log("the uninstaller asks (window %s); answering %s with %s" % (boxes[0], answer, ANSWER_KEYS[answer]))
        subprocess.run(["xdotool", "windowfocus", "--sync", boxes[0]], env=env, timeout=20)
        subprocess.run(["xdotool", "key", "--clearmodifiers", ANSWER_KEYS[answer]], env=env, check=True)
        if not atspi_tree.wait_for(lambda: not self.question_boxes(env), 30, interval=0.25):
            self.fail("the uninstaller's question is still shown 30s after %s" % ANSWER_KEYS[answer])
        said = "unins000: the user answered " + answer
        if not atspi_tree.wait_for(lambda: any(l.startswith(said) for l in self.standin_lines(prefix, mark)), 10):
            self.fail("the stand-in's log does not say %r:\n%s" % (said, "\n".join(self.standin_lines(prefix, mark))))

    def run_unasked(self, argv, prefix, timeout=300, log_name=None):
        """Runs a command that must not show the uninstaller's question (tolvan-uninstall --quiet:
        nobody is there to answer it), watching the display while it runs: (exit code, output).
        The stand-in's log must not tell of a question either."""
        mark = self.standin_mark(prefix)
        argv = self.command(argv)
        self.log("run: " + " ".join(argv))
        path = os.path.join(self.out, log_name or "commands.log")
        with open(path, "a") as out:
            out.write("$ %s\n" % " ".join(argv))
        started = os.path.getsize(path)
        env = self.env(prefix)
        with open(path, "a") as out:
            p = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.STDOUT, cwd=self.out,
                                 start_new_session=True)
        self.procs.append(p)
        deadline = time.monotonic() + timeout
        while p.poll() is None:
            boxes = self.question_boxes(env)
            if boxes:
                self.grab_window(boxes[0], os.path.join(self.out, "unexpected-uninstaller-question.png"), env)
                self.fail("%s showed the uninstaller's question, which nobody is there to answer" % argv[0])
            if time.monotonic() > deadline:
                self.fail("%s did not end within %ds" % (argv[0], timeout))
            time.sleep(0.5)
        with open(path, "rb") as f:
            f.seek(started)
            text = f.read().decode("utf-8", "replace")
        with open(path, "a") as out:
            out.write("[exit %d]\n" % p.returncode)
        asked = [l for l in self.standin_lines(prefix, mark) if l.startswith("unins000: asking")]
        if asked:
            self.fail("%s started the uninstaller without its silent switch: %s" % (argv[0], asked[0]))
        return p.returncode, text


# --- what a case compares ------------------------------------------------------------------------

def tree(root, skip=()):
    """Every entry under root: relative path -> (kind, content digest or link target, mode).
    `skip` holds glob patterns of relative paths left out with everything below them."""
    result = {}
    patterns = [p.rstrip("/") for p in skip]

    def skipped(rel):
        return any(fnmatch.fnmatchcase(rel, p) for p in patterns)

    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        rel_dir = "" if rel_dir == "." else rel_dir
        kept = []
        for d in dirnames:
            rel = os.path.join(rel_dir, d)
            if skipped(rel):
                continue
            full = os.path.join(dirpath, d)
            if os.path.islink(full):
                result[rel] = ("link", os.readlink(full), 0)
            else:
                result[rel] = ("dir", "", stat.S_IMODE(os.lstat(full).st_mode))
                kept.append(d)
        dirnames[:] = kept
        for f in filenames:
            rel = os.path.join(rel_dir, f)
            if skipped(rel):
                continue
            full = os.path.join(dirpath, f)
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                result[rel] = ("link", os.readlink(full), 0)
            else:
                with open(full, "rb") as fh:
                    result[rel] = ("file", hashlib.sha256(fh.read()).hexdigest(), stat.S_IMODE(st.st_mode))
    return result


def compare(before, after):
    changes = []
    for k in sorted(set(before) | set(after)):
        if k not in after:
            changes.append("gone: " + k)
        elif k not in before:
            changes.append("new: " + k)
        elif before[k] != after[k]:
            changes.append("changed: " + k)
    return changes


def wine_internal():
    """Places Wine itself (and programs' temporary files) write to while programs run; neither the
    product's nor the user's."""
    return ["windows", "users/*/Temp", "users/*/AppData/Local", "ProgramData", "users/Public"]


def expect_gone(s, prefix, rels):
    left = [r for r in rels if os.path.lexists(s.drive(prefix, r))]
    if left:
        s.fail("still present: " + ", ".join(left))


def expect_present(s, prefix, rels):
    missing = [r for r in rels if not os.path.isdir(s.drive(prefix, r))]
    if missing:
        s.fail("missing: " + ", ".join(missing))


def expect_registration_gone(s, prefix):
    """The product's uninstall registration is gone; the decoy's, another product's, stays."""
    regs = s.registrations(prefix)
    if PRODUCT_KEY in regs:
        s.fail("the product's registration is still there")
    if DECOY_KEY not in regs:
        s.fail("the decoy registration was removed")


def expect_unchanged(s, prefix, before, skip, keep):
    """Nothing under the drive changed but what `skip` names, and nothing kept changed at all."""
    changes = compare(before, tree(s.drive(prefix), skip))
    if changes:
        s.fail("changed: %s" % changes[:20])
    for rel, before_keep in keep.items():
        if compare(before_keep, tree(s.drive(prefix, rel))):
            s.fail("%s changed" % rel)


def keep_set(s, prefix, login):
    """What must stay byte-identical: the user's documents, the other vendor's plug-ins, the decoy."""
    result = {}
    for rel in [user_files(login)["documents"], DECOY_DIR] + OTHER_VENDOR:
        result[rel] = tree(s.drive(prefix, rel))
        if not result[rel]:
            s.fail("the stand-in did not install " + rel)
    return result


# --- the cases -----------------------------------------------------------------------------------

def through_the_window(s, prefix, outcome, label, answer="Yes", during_run=None, at_outcome=None):
    """Starts the program, goes from welcome to confirm, confirms, gives the registered
    uninstaller's question `answer` with the keyboard, waits for the `outcome` phase (the step
    `label`) and closes it: the program must end with status 0. Then waits for the prefix's Wine
    server. during_run(s, prefix) runs once the question is answered, while the uninstallation
    runs; at_outcome(s, prefix) once the outcome shows, before it is closed."""
    with s.step("start the program: welcome"):
        s.start_app(prefix, "first")
        s.wait_startup_check()
        s.wait_phase("welcome")
    with s.step("Next: confirm"):
        s.press("proceed")
        s.wait_phase("confirm", timeout=120)
    with s.step("Uninstall Tolvan: the uninstaller asks; %s with the keyboard" % answer):
        mark = s.standin_mark(prefix)
        s.press("proceed")
        s.answer_question(prefix, answer, mark)
    with s.step(label):
        if during_run:
            during_run(s, prefix)
        s.wait_phase(outcome, timeout=300)
    if at_outcome:
        at_outcome(s, prefix)
    with s.step("Close: the program ends with status 0"):
        s.press("proceed")
        code = s.wait_exit()
        if code != 0:
            s.fail("exit code %d" % code)
    with s.step("wait for the prefix's Wine server"):
        s.wineserver_wait(prefix)


def full_uninstall(s, prefix, login, handoff, **watch):
    what = " (hand-off uninstaller, registered as REG_EXPAND_SZ through %ProgramFiles%)" if handoff else ""
    with s.step("install the stand-in product" + what):
        # The copy works longer than the utility takes to start its deletion script, so that a
        # deletion that does not wait for it shows.
        s.install(prefix, *(["/HANDOFF=%d" % HANDOFF_WORK_SECONDS, "/EXPANDSZ"] if handoff else []))
        regs = s.saved_registrations(prefix)
        if PRODUCT_KEY not in regs or DECOY_KEY not in regs:
            s.fail("the registrations are not there after setup: %s" % sorted(regs))
        keep = keep_set(s, prefix, login)
        expect_present(s, prefix, [APP_DIR, VST3_BUNDLE, AAX_BUNDLE] + user_files(login)["roaming"])
    through_the_window(s, prefix, "success", "Yes: success", **watch)
    with s.step("the product is gone from the disk"):
        expect_gone(s, prefix, [APP_DIR, VST3_BUNDLE, AAX_BUNDLE] + user_files(login)["roaming"])
    with s.step("the user's documents, the other vendor's plug-ins and the decoy are unchanged"):
        for rel, before in keep.items():
            changes = compare(before, tree(s.drive(prefix, rel)))
            if changes:
                s.fail("%s changed: %s" % (rel, changes[:10]))
    with s.step("the registration is gone, the decoy registration stays"):
        expect_registration_gone(s, prefix)


def case_installed(s, login):
    prefix = s.fresh_prefix()
    full_uninstall(s, prefix, login, handoff=False)
    with s.step("started again on the same prefix: not installed"):
        s.start_app(prefix, "second")
        s.wait_phase("notInstalled", timeout=120)
        s.press("proceed")
        code = s.wait_exit()
        if code != 0:
            s.fail("exit code %d" % code)
    return prefix


def watch_the_run(s, prefix):
    """While the registered uninstaller's copy works: the status line names that step and the
    window is busy; a close request (as from the title bar) is turned down with the wait notice,
    and the program and its window stay."""
    with s.step("while the uninstaller runs: the status line names it, the window is busy"):
        seen = []

        def running():
            if s.app.poll() is not None:
                s.fail("the program ended (exit code %d) during the uninstallation" % s.app.returncode)
            status = s.status_line()
            if not seen or seen[-1] != status:
                seen.append(status)
                s.log("status line: %r" % status)
            if status == RUNNING_UNINSTALLER:
                return True
            if s.read_page()[0] in CLOSING_PHASES:
                s.fail("the uninstallation ended, and the status line never read %r; it read %s"
                       % (RUNNING_UNINSTALLER, seen))
            return False

        if not atspi_tree.wait_for(running, 120, interval=0.25):
            s.fail("the status line never read %r; it read %s" % (RUNNING_UNINSTALLER, seen))
        standin_log = s.drive(prefix, STANDIN_LOG)
        if os.path.exists(standin_log):
            with open(standin_log, encoding="utf-8", errors="replace") as f:
                if "unins000: finished" in f.read():
                    s.fail("the status line named the uninstaller only after its copy had finished")
        if not s.window_busy():
            s.fail("the window is not busy while the uninstaller runs")
    with s.step("a close request during the run: the window stays, the wait notice shows"):
        window = s.closable_window()
        s.request_close(window)

        def answered():
            status = s.status_line() or ""
            return WAIT_NOTICE in status or s.app.poll() is not None or not s.viewable(window)

        atspi_tree.wait_for(answered, 10)
        # A window that accepted the request goes away right after it has shown the notice.
        atspi_tree.wait_for(lambda: s.app.poll() is not None or not s.viewable(window), 1)
        if s.app.poll() is not None:
            s.fail("the program ended (exit code %d) on a close request during the run" % s.app.returncode)
        if not s.viewable(window):
            s.fail("the window went from the screen on a close request during the run")
        status = s.status_line()
        s.log("status line: %r" % status)
        if status not in [step + " " + WAIT_NOTICE for step in STATUS_STEPS]:
            s.fail("after the close request the status line reads %r, not a step followed by %r"
                   % (status, WAIT_NOTICE))
        if not s.window_busy():
            s.fail("the window is no longer busy after the close request")


def check_outcome_kept(s, prefix):
    with s.step("success: the window is no longer busy, %s holds the verdict" % OUTCOME_LOG):
        if atspi_tree.wait_for(lambda: not s.window_busy(), 3) is None:
            s.fail("the window is still busy on the success page")
        tmpdir = s.env(prefix)["TMPDIR"]
        path = os.path.join(tmpdir, OUTCOME_LOG)
        if not os.path.exists(path):
            s.fail("no %s in the program's temporary folder %s: %s" % (OUTCOME_LOG, tmpdir, os.listdir(tmpdir)))
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        stamp = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\S*\s+"
        verdicts = [l for l in lines if "verdict:" in l]
        if (len(verdicts) != 1 or not re.match(stamp + r"verdict: TOLVAN was removed \(exit status 0\)$", verdicts[0])
                or not any(re.match(stamp + "registered uninstaller ended with exit code 0$", l) for l in lines)):
            s.fail("%s does not tell of the uninstaller's exit code 0 and the removal's verdict:\n%s"
                   % (OUTCOME_LOG, "\n".join(lines[-20:])))


def case_handoff(s, login):
    prefix = s.fresh_prefix()
    full_uninstall(s, prefix, login, handoff=True, during_run=watch_the_run, at_outcome=check_outcome_kept)
    with s.step("the deletion started only after the uninstaller's copy had finished"):
        with open(s.drive(prefix, STANDIN_LOG), encoding="utf-8", errors="replace") as f:
            lines = [l.strip() for l in f]
        finished = [l for l in lines if "unins000: finished" in l]
        handed = [l for l in lines if "unins000: handed off" in l]
        if not handed or not finished:
            s.fail("the stand-in's log shows no hand-off and finish:\n" + "\n".join(lines))
        if "vst3-present=1" not in finished[-1]:
            s.fail("the plug-in bundles were deleted while the uninstaller's copy was still working: "
                   + finished[-1])
    return prefix


def case_not_installed(s, login):
    prefix = s.fresh_prefix()
    with s.step("start the program on an empty prefix: not installed"):
        s.start_app(prefix, "first")
        s.wait_phase("notInstalled", timeout=120)
    with s.step("Close: the program ends with status 0"):
        s.press("proceed")
        code = s.wait_exit()
        if code != 0:
            s.fail("exit code %d" % code)
    return prefix


def case_cancel(s, login):
    prefix = s.fresh_prefix()
    with s.step("install the stand-in product"):
        s.install(prefix)
        skip = wine_internal()
        before = tree(s.drive(prefix), skip)
        registry_before = s.saved_registrations(prefix)
        if PRODUCT_KEY not in registry_before or DECOY_KEY not in registry_before:
            s.fail("the registrations are not there after setup: %s" % sorted(registry_before))
    for where in ("welcome", "confirm"):
        with s.step("Cancel on %s ends the program at once" % where):
            s.start_app(prefix, where)
            if where == "confirm":
                s.wait_startup_check()
            s.wait_phase("welcome")
            if where == "confirm":
                s.press("proceed")
                s.wait_phase("confirm")
            s.press("cancel")
            code = s.wait_exit(timeout=15)
            after = time.monotonic() - s.pressed_at
            s.log("ended %.1fs after Cancel with exit code %d" % (after, code))
            if after > 5:
                s.fail("the program took %.1fs to end after Cancel" % after)
            if code != 0:
                s.fail("exit code %d" % code)
        with s.step("nothing changed on disk or in the registry after Cancel on %s" % where):
            s.wineserver_wait(prefix)
            changes = compare(before, tree(s.drive(prefix), skip))
            if changes:
                s.fail("changed: %s" % changes[:20])
            if s.saved_registrations(prefix) != registry_before:
                s.fail("the saved uninstall registrations changed")
    with s.step("both registrations are still there (wine reg query)"):
        regs = s.registrations(prefix)
        if PRODUCT_KEY not in regs or DECOY_KEY not in regs:
            s.fail("a registration went: %s" % sorted(regs))
    return prefix


def case_protected(s, login):
    if os.geteuid() != 0:
        raise SkipCase("needs root to hand a prefix to another user and a folder to root")
    import pwd
    import grp
    pw = pwd.getpwnam("nobody")
    gid = grp.getgrnam("nogroup").gr_gid if "nogroup" in [g.gr_name for g in grp.getgrall()] else pw.pw_gid
    home = os.path.join(s.out, "home")
    os.makedirs(os.path.join(home, "tmp"))
    prefix = s.fresh_prefix()
    with s.step("hand the prefix to an unprivileged user"):
        subprocess.run(["chown", "-R", "%d:%d" % (pw.pw_uid, gid), prefix, home], check=True)
        os.chmod(s.out, 0o755)
        s.user = ("nobody", pw.pw_uid, gid, home)
        login = "nobody"
    with s.step("install the stand-in product as that user"):
        s.install(prefix)
        keep = keep_set(s, prefix, login)
    with s.step("make the VST3 folder root's, as a system folder is"):
        vst3_dir = s.drive(prefix, VST3_DIR)
        os.chown(vst3_dir, 0, 0)
        os.chmod(vst3_dir, 0o755)
        listed = [VST3_BUNDLE, AAX_BUNDLE] + user_files(login)["roaming"]
        skip = wine_internal() + listed + [APP_DIR, STANDIN_LOG]
        before = tree(s.drive(prefix), skip)
    through_the_window(s, prefix, "protectedFolders", "Yes: protected folders (run as that user)")
    with s.step("the protected bundle stays, the other listed paths are gone"):
        expect_present(s, prefix, [VST3_BUNDLE])
        expect_gone(s, prefix, [AAX_BUNDLE] + user_files(login)["roaming"])
    with s.step("nothing outside the listed paths changed"):
        expect_unchanged(s, prefix, before, skip, keep)
    return prefix


def case_held_key(s, login):
    """Return held down on the real window, with the X server's auto-repeat: each hold makes one
    choice. The repeats that reach the next phase's focused button press nothing."""
    prefix = s.fresh_prefix()
    with s.step("install the stand-in product"):
        s.install(prefix)
        expect_present(s, prefix, [APP_DIR, VST3_BUNDLE])
    with s.step("start the program: welcome"):
        s.start_app(prefix, "first")
        s.wait_startup_check()
        s.wait_phase("welcome")
        if s.focused() != "proceed":
            s.fail("the focus is not on Next")
    with s.step("Return held 3 s on welcome: confirm, and nothing more"):
        s.hold_key("Return", 3)
        s.wait_phase("confirm", timeout=60)
        time.sleep(2)  # a repeat that went through would have started the uninstallation by now
        if s.children():
            s.fail("the uninstallation started: a held key confirmed it")
        phase = s.read_page()[0]
        if phase != "confirm":
            s.fail("after the hold the page shows %s, not confirm" % phase)
        expect_present(s, prefix, [APP_DIR, VST3_BUNDLE])
    with s.step("Return held on confirm until the uninstaller asks: it asks once"):
        # The program's window keeps the keyboard focus (nothing hands it to the question without a
        # window manager), so the repeats reach it while its run starts and waits for the
        # uninstaller. The question, another program's window, is answered afresh.
        mark = s.standin_mark(prefix)
        s.key_down("Return")
        try:
            env = s.env(prefix)
            if not atspi_tree.wait_for(lambda: s.question_boxes(env) or s.app.poll() is not None, 120,
                                       interval=0.25):
                s.fail("the uninstaller did not ask within 120s")
            time.sleep(1)  # still held while the question shows
        finally:
            s.key_up("Return")
        s.answer_question(prefix, "Yes", mark)
        asked = [l for l in s.standin_lines(prefix, mark) if l.startswith("unins000: asking")]
        if len(asked) != 1:
            s.fail("the uninstaller asked %d times: the held key started it more than once" % len(asked))
    with s.step("Return held through the rest of the uninstallation: success, the window stays open"):
        s.key_down("Return")
        try:
            s.wait_phase("success", timeout=300)
            time.sleep(3)  # still held on the closing button
        finally:
            s.key_up("Return")
        time.sleep(1)
        if s.app.poll() is not None:
            s.fail("the program ended (exit code %d): a held key closed it" % s.app.returncode)
    with s.step("a fresh Return closes it with status 0"):
        s.press("proceed")
        code = s.wait_exit()
        if code != 0:
            s.fail("exit code %d" % code)
        s.wineserver_wait(prefix)
        expect_gone(s, prefix, [APP_DIR, VST3_BUNDLE, AAX_BUNDLE])
    return prefix


def run_quiet(s, prefix, expected):
    """tolvan-uninstall --quiet --log: the status must be `expected` (as this system keeps it, the
    low 8 bits), and the uninstaller's question must not show (the quiet command runs, with its
    silent switch); answers what the log says."""
    log = os.path.join(s.out, "quiet.log")
    code, text = s.run_unasked([s.args.app, "--quiet", "--log", log], prefix, log_name="quiet.out")
    with open(log, encoding="utf-8", errors="replace") as f:
        logged = f.read()
    if code != expected & 0xFF:
        s.fail("exit code %d:\n%s" % (code, logged[-3000:]))
    return logged


def case_orphaned(s, login):
    """The application folder deleted by hand, uninstaller and all: the registration is removed
    with the prefix's own reg.exe, and the rest as always."""
    prefix = s.fresh_prefix()
    with s.step("install the stand-in product, then delete its application folder"):
        s.install(prefix)
        keep = keep_set(s, prefix, login)
        shutil.rmtree(s.drive(prefix, APP_DIR))
        if PRODUCT_KEY not in s.registrations(prefix):
            s.fail("the registration is not there after setup")
    with s.step("tolvan-uninstall --quiet: status 0"):
        logged = run_quiet(s, prefix, 0)
        if "removing the orphaned registration" not in logged:
            s.fail("the log does not tell of the orphaned registration:\n" + logged[-3000:])
    with s.step("the registration is gone, the decoy's stays; the rest of the product is gone"):
        expect_registration_gone(s, prefix)
        expect_gone(s, prefix, [VST3_BUNDLE, AAX_BUNDLE] + user_files(login)["roaming"])
        for rel, before in keep.items():
            if compare(before, tree(s.drive(prefix, rel))):
                s.fail("%s changed" % rel)
    return prefix


def case_declined(s, login):
    """The user answers "No" in the registered uninstaller's own question: TOLVAN stays installed,
    so its plug-ins and the user's licences and database stay too, and the window says that not
    everything was removed. A quiet uninstallation that its uninstaller declines (registered with
    the stand-in's /DECLINE: nobody answers a quiet run) then ends with 1603 and deletes nothing
    either."""
    prefix = s.fresh_prefix()
    with s.step("install the stand-in product"):
        s.install(prefix)
        keep = keep_set(s, prefix, login)
        kept = [APP_DIR, VST3_BUNDLE, AAX_BUNDLE] + user_files(login)["roaming"]
        expect_present(s, prefix, kept)
        skip = wine_internal() + [STANDIN_LOG]
        before = tree(s.drive(prefix), skip)
    through_the_window(s, prefix, "protectedFolders", "No: protected folders", answer="No")
    with s.step("the uninstaller was answered No, and nothing was deleted"):
        expect_unchanged(s, prefix, before, skip, keep)
        if PRODUCT_KEY not in s.registrations(prefix):
            s.fail("the product's registration went")
    with s.step("registered again, with an uninstaller that declines even when silent"):
        s.install(prefix, "/DECLINE")
    with s.step("tolvan-uninstall --quiet: the quiet command declines; status 1603 (67 here), nothing deleted"):
        mark = s.standin_mark(prefix)
        logged = run_quiet(s, prefix, 1603)
        if "nothing deleted: TOLVAN is still installed" not in logged:
            s.fail("the log does not say that nothing was deleted:\n" + logged[-3000:])
        lines = s.standin_lines(prefix, mark)
        if not any(l.startswith("unins000: start /SILENT") for l in lines) or \
                "unins000: the user answered No; nothing removed" not in lines:
            s.fail("the uninstaller did not run silently and decline:\n" + "\n".join(lines))
        s.wineserver_wait(prefix)
        expect_present(s, prefix, kept)
    return prefix


def case_other_user(s, login):
    """USER names another user than the account (sudo that keeps it, a container that sets it):
    Wine keeps that user's folders in the prefix, and so the program looks there, for the prefix's
    user and nobody else. Folders of the same names in the account's own profile are not a fallback:
    they stay byte-identical."""
    other = "tolvan-probe"
    account = __import__("pwd").getpwuid(os.getuid()).pw_name
    s.extra_env = {"USER": other}
    prefix = os.path.join(s.out, "prefix")
    with s.step("make a prefix with USER=%s" % other):
        s.run([os.path.join(s.args.source, "scripts/make-prefix"), prefix], prefix, timeout=300)
        s.prefixes.append(prefix)
        if not os.path.isdir(s.drive(prefix, "users/" + other)):
            s.fail("Wine made no profile folder for %s" % other)
    with s.step("install the stand-in as %s; plant folders of the same names in %s's profile" % (other, account)):
        s.install(prefix)
        keep = keep_set(s, prefix, other)
        expect_present(s, prefix, user_files(other)["roaming"])
        planted = user_files(account)["roaming"]
        for rel in planted:
            os.makedirs(s.drive(prefix, rel), exist_ok=True)
            with open(os.path.join(s.drive(prefix, rel), "not-yours.txt"), "w") as f:
                f.write("%s's own %s\n" % (account, rel))
        keep.update({rel: tree(s.drive(prefix, rel)) for rel in planted})
    with s.step("--list: the roaming folders of %s, all present" % other):
        _, out = s.run([s.args.app, "--list"], prefix, log_name="list.out")
        document = json.loads(out)
        roaming = document["roaming"]
        base = "C:\\users\\%s\\AppData\\Roaming" % other
        if roaming["base"] != base or not roaming["anyPresent"]:
            s.fail("the document's roaming folders: %s" % roaming)
        for folder in roaming["folders"]:
            if not folder["path"].startswith(base + "\\") or not folder["present"]:
                s.fail("roaming folder %s" % folder)
    with s.step("--quiet: status 0; %s's folders are gone, %s's planted ones stay" % (other, account)):
        logged = run_quiet(s, prefix, 0)
        if "verdict: TOLVAN was removed" not in logged:
            s.fail("the log does not say so:\n" + logged[-3000:])
        s.wineserver_wait(prefix)
        expect_gone(s, prefix, [APP_DIR, VST3_BUNDLE, AAX_BUNDLE] + user_files(other)["roaming"])
        for rel, before in keep.items():
            changes = compare(before, tree(s.drive(prefix, rel)))
            if changes:
                s.fail("%s changed: %s" % (rel, changes[:10]))
        expect_registration_gone(s, prefix)
    return prefix


class SkipCase(Exception):
    pass


def check_screens(s, prefix, start_window, end_window):
    """The window on each screen of screens.ROWS, on an X server of that size whose work area is
    the row's: it lies whole on the work area, as wide as its own size, and as high where there is
    room, lower where there is not; its picture is the welcome reference at that scale (its header
    above, its body below where it gave way). start_window(row) starts the program on the case's
    display at the row's scale and answers its process; end_window(process) ends it."""
    for row in screens.ROWS:
        with s.step("%s: the window whole on the work area, %s" % (
                row.name, "at its own size" if row.fits else "its height given way")):
            s.start_xvfb(row.screen)
            if row.work_area:
                screens.set_work_area(s.display, row.work_area)
            s.app = start_window(row)
            s.procs.append(s.app)
            window = s.find_window(prefix, TITLE)
            reference = screens.Reference(os.path.join(
                s.args.source, "tests/references/phase-welcome@%sx.png" % screens.scale_name(row.scale)), row.scale)
            deadline = time.monotonic() + 30
            while True:
                if s.app.poll() is not None:
                    s.fail("the program ended with exit code %d" % s.app.returncode)
                s.read_geometry(prefix, window)
                s.shots += 1
                path = os.path.join(s.out, "%02d-screen-%s-%dx%d%s.png" % (
                    (s.shots, screens.scale_name(row.scale)) + row.screen + ("-work-area" if row.work_area else "",)))
                s.grab(path)
                faults = screens.fit_faults(row, s.geometry) + screens.Reference.faults(reference, screens.read_picture(path))
                if not faults:
                    s.log("%s: the window %dx%d at %d,%d matches %s" % ((row.name,) + s.geometry[2:] + s.geometry[:2]
                                                                      + (os.path.basename(reference.path),)))
                    break
                if time.monotonic() > deadline:
                    s.fail("%s (picture: %s)" % ("; ".join(faults), path))
                os.unlink(path)
                s.shots -= 1
                time.sleep(1)
            end_window(s.app)


def case_screens(s, login):
    # No Wine prefix: the start-up check fails at once, and the window stays on its welcome text.
    nowhere = os.path.join(s.out, "no-prefix")

    def start(row):
        env = s.env(nowhere)
        env["QT_SCALE_FACTOR"] = screens.scale_name(row.scale)
        s.log("start: QT_SCALE_FACTOR=%s %s" % (env["QT_SCALE_FACTOR"], s.args.app))
        return subprocess.Popen([s.args.app], env=env, stdout=open(os.path.join(s.out, "app.log"), "a"),
                                stderr=subprocess.STDOUT, cwd=s.out, start_new_session=True)

    def end(p):
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()

    check_screens(s, nowhere, start, end)
    return None


CASES = {
    "installed": case_installed,
    "screens": case_screens,
    "handoff": case_handoff,
    "not-installed": case_not_installed,
    "cancel": case_cancel,
    "protected": case_protected,
    "held-key": case_held_key,
    "orphaned": case_orphaned,
    "declined": case_declined,
    "other-user": case_other_user,
}

TOOLS = ["wine", "wineboot", "wineserver", "Xvfb", "xdotool", "import", "setpriv", "cp", "dbus-daemon",
         atspi_tree.BUS_LAUNCHER]
# Python modules of the Debian interpreter (python3-gi, python3-pyatspi, python3-xlib) that read the
# window and send it what a window manager would.
MODULES = ["gi", "pyatspi", "Xlib"]


def make_pristine(args):
    stamp = os.path.join(args.pristine, ".e2e-ready")
    version = subprocess.run(["wine", "--version"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode().strip()
    if os.path.exists(stamp) and open(stamp).read().strip() == version:
        return
    shutil.rmtree(args.pristine, ignore_errors=True)
    started = time.monotonic()
    subprocess.run([os.path.join(args.source, "scripts/make-prefix"), args.pristine], check=True)
    with open(stamp, "w") as f:
        f.write(version + "\n")
    print("e2e: made the pristine prefix in %.0fs" % (time.monotonic() - started), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the CMake build folder")
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    parser.add_argument("--app", help="the tolvan-uninstall binary (default: BUILD/src/app/tolvan-uninstall)")
    parser.add_argument("--standin", help="folder of tolvan-setup.exe and unins000.exe (default: BUILD/tools/standin)")
    parser.add_argument("--pwsh-dir", help="folder of pwsh (default: SOURCE/.tools/pwsh)")
    parser.add_argument("--case", choices=sorted(CASES))
    parser.add_argument("--prefix-only", action="store_true")
    parser.add_argument("-v", "--verbose", action="store_true")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.app = os.path.abspath(args.app or os.path.join(args.build, "src/app/tolvan-uninstall"))
    args.standin = os.path.abspath(args.standin or os.path.join(args.build, "tools/standin"))
    args.pwsh_dir = os.path.abspath(args.pwsh_dir or os.path.join(args.source, ".tools/pwsh"))
    args.pristine = os.path.join(args.build, "e2e", "pristine-prefix")

    missing = [t for t in TOOLS if shutil.which(t) is None]
    missing += ["the Python module %s (for %s)" % (m, sys.executable) for m in MODULES
                if importlib.util.find_spec(m) is None]
    for f in (os.path.join(args.standin, "tolvan-setup.exe"), os.path.join(args.standin, "unins000.exe"),
              args.app, os.path.join(args.pwsh_dir, "pwsh")):
        if not os.path.exists(f):
            missing.append(f)
    if missing:
        print("e2e: SKIP: missing " + ", ".join(missing) + " (scripts/install-deps installs the tools)")
        return SKIP

    make_pristine(args)
    if args.prefix_only:
        return 0
    if not args.case:
        parser.error("--case or --prefix-only")

    s = Session(args, args.case)

    def stopped(signum, frame):
        # ctest ends a case that overruns its time with SIGTERM: end its X server and buses too.
        raise SystemExit("e2e %s: stopped by signal %d at step '%s'" % (args.case, signum, s.step_name))

    signal.signal(signal.SIGTERM, stopped)
    started = time.monotonic()
    prefix = None
    try:
        s.start_xvfb()
        prefix = CASES[args.case](s, os.environ.get("USER") or __import__("pwd").getpwuid(os.getuid()).pw_name)
        outcome = 0
        print("e2e %s: PASS in %.0fs (screenshots in %s)" % (args.case, time.monotonic() - started, s.out))
    except SkipCase as e:
        outcome = SKIP
        print("e2e %s: SKIP: %s" % (args.case, e))
    except StepFailed as e:
        outcome = 1
        print("e2e %s: FAIL at step '%s': %s\n(screenshots, logs and the prefix are in %s)"
              % (args.case, s.step_name, e, s.out))
    except Exception as e:  # a fault of the driver itself: still name the step
        outcome = 1
        print("e2e %s: ERROR at step '%s': %r\n(screenshots and logs are in %s)" % (args.case, s.step_name, e, s.out))
    finally:
        s.log("outcome %d" % outcome if "outcome" in locals() else "interrupted")
        s.close()
        if prefix and outcome in (0, SKIP):
            subprocess.run(["rm", "-rf", os.path.join(s.out, "prefix"), os.path.join(s.out, "home"),
                            os.path.join(s.out, "a11y")])
    return outcome


if __name__ == "__main__":
    sys.exit(main())
