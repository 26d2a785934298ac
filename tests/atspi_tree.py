"""Reads a running Qt program through the accessibility tree (AT-SPI), as a screen reader does.

Shared by tests/atspi-check.py and tests/e2e/run_e2e.py:

- start_xvfb: a private X server, its display number read from -displayfd.
- PrivateBus: a D-Bus session bus of our own with the AT-SPI bus launcher behind it, so that a
  root shell with no desktop session (CI) can run the checks and a desktop's own screen reader
  never sees the program. The bus runs as the user who runs the program (a program started as
  another user cannot reach root's buses); root, who reads the tree, is let in by the bus's
  configuration and by the accessibility bus's own.
- nodes / has_state / top_levels / find_application / wait_for: walking and polling the tree.

pyatspi must be imported only after PrivateBus.start(): libatspi connects to the accessibility bus
named in AT_SPI_BUS_ADDRESS once, when it is first loaded.
"""

import os
import subprocess
import time

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

SESSION_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%(socket_dir)s</listen>
  <servicedir>/usr/share/dbus-1/services</servicedir>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="root"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def end_process(process, seconds=10):
    """Asks a started process to end, and kills it when it has not ended within seconds."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class BusError(Exception):
    """The accessibility bus could not be started here."""


def start_xvfb(screen="1280x1024x24", extra=(), stderr=subprocess.DEVNULL, timeout=30):
    """Starts Xvfb on a free display; returns (process, ":N"). Raises RuntimeError when it does not
    start."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen, "-nolisten", "tcp"]
                            + list(extra), pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=stderr)
    os.close(write_fd)
    number = b""
    deadline = time.monotonic() + timeout
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read_fd, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_fd)
    if not number.strip():
        xvfb.kill()
        xvfb.wait()
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number.decode().strip()


class PrivateBus:
    """A session bus in `folder` with org.a11y.Bus behind it, run through `command` (a function
    that turns an argv into the argv that runs it as the program's user) with `env`."""

    def __init__(self, folder, env, command=lambda argv: argv, log=None):
        self.folder = folder
        self.env = dict(env)
        self.command = command
        self.log = log
        self.daemon = None
        self.address = None
        self.a11y_address = None

    def start(self, owner=None):
        """Starts the bus; `owner` (uid, gid) owns its socket folder when the bus runs as another
        user. Sets AT_SPI_BUS_ADDRESS in this process for pyatspi. Raises BusError."""
        if not os.path.exists(BUS_LAUNCHER):
            raise BusError(BUS_LAUNCHER + " is missing (at-spi2-core)")
        # The launcher puts the accessibility bus's socket in XDG_RUNTIME_DIR (else in ~/.cache,
        # one place for every run of the user): a folder of our own keeps runs apart.
        socket_dir = os.path.join(self.folder, "bus")
        runtime_dir = os.path.join(self.folder, "runtime")
        for d in (socket_dir, runtime_dir):
            os.makedirs(d, mode=0o700, exist_ok=True)
            if owner:
                os.chown(d, *owner)
        config = os.path.join(self.folder, "session-bus.conf")
        with open(config, "w") as f:
            f.write(SESSION_CONFIG % {"socket_dir": socket_dir})
        read_fd, write_fd = os.pipe()
        env = dict(self.env)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.pop("AT_SPI_BUS_ADDRESS", None)
        env["XDG_RUNTIME_DIR"] = runtime_dir
        try:
            self.daemon = subprocess.Popen(
                self.command(["dbus-daemon", "--nofork", "--config-file=" + config,
                              "--print-address=%d" % write_fd]),
                pass_fds=[write_fd], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=self.log or subprocess.DEVNULL, start_new_session=True)
        except OSError as e:
            os.close(write_fd)
            os.close(read_fd)
            raise BusError("dbus-daemon cannot start: %s" % e)
        os.close(write_fd)
        with os.fdopen(read_fd, "rb") as pipe:
            self.address = pipe.readline().decode().strip()
        if not self.address:
            self.stop()
            raise BusError("dbus-daemon gave no address")
        try:
            from gi.repository import Gio, GLib
            connection = Gio.DBusConnection.new_for_address_sync(
                self.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
            connection.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                                 GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True))),
                                 None, Gio.DBusCallFlags.NONE, 30000, None)
            reply = connection.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                         GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 30000, None)
            connection.close_sync(None)
        except Exception as e:  # GLib.Error, or gi missing
            self.stop()
            raise BusError("the accessibility bus cannot start: %s" % e)
        self.a11y_address = reply.unpack()[0]
        if not self.a11y_address:
            self.stop()
            raise BusError("the accessibility bus reports no address")
        os.environ["AT_SPI_BUS_ADDRESS"] = self.a11y_address

    def program_env(self, env):
        """`env` with what a Qt program needs to put its accessibility tree on this bus."""
        env = dict(env)
        env.pop("AT_SPI_BUS_ADDRESS", None)
        env.update(DBUS_SESSION_BUS_ADDRESS=self.address, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_ACCESSIBILITY="1")
        return env

    def stop(self):
        """Ends the bus; the launcher, the accessibility bus and the registry end with it."""
        end_process(self.daemon)


def nodes(root):
    """Every node under root as (role name, name, showing, focused, node), depth first. A node
    that goes away while it is read is left out."""
    import pyatspi
    out = []

    def walk(node):
        try:
            states = node.getState()
            out.append((node.getRoleName(), node.name or "", states.contains(pyatspi.STATE_SHOWING),
                        states.contains(pyatspi.STATE_FOCUSED), node))
            for i in range(node.childCount):
                child = node.getChildAtIndex(i)
                if child is not None:
                    walk(child)
        except Exception:
            pass

    walk(root)
    return out


def shown(root):
    return [n for n in nodes(root) if n[2]]


def has_state(node, name):
    """Whether `node` is in the AT-SPI state `name` ("busy", "showing", ...): True or False, None
    when the node cannot be read (it went away)."""
    import pyatspi
    try:
        return node.getState().contains(getattr(pyatspi, "STATE_" + name.upper()))
    except Exception:
        return None


def top_levels(application):
    """The application's windows (its children of role frame, window or dialog) as (role name,
    name, node); one that goes away while it is read is left out."""
    out = []
    try:
        count = application.childCount
    except Exception:
        return out
    for i in range(count):
        try:
            child = application.getChildAtIndex(i)
            if child is not None and child.getRoleName() in ("frame", "window", "dialog"):
                out.append((child.getRoleName(), child.name or "", child))
        except Exception:
            pass
    return out


def find_application(pid):
    """The application on the desktop with that process id, or None."""
    import pyatspi
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            a = desktop.getChildAtIndex(i)
            if a is None:
                continue
            if a.get_process_id() == pid:
                return a
        except Exception:  # an application that ended while we looked
            pass
    return None


def wait_for(test, seconds, interval=0.2):
    """Polls test() until it returns something true (returned) or `seconds` pass (None)."""
    end = time.monotonic() + seconds
    while True:
        result = test()
        if result:
            return result
        if time.monotonic() >= end:
            return None
        time.sleep(interval)
