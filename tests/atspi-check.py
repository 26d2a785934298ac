#!/usr/bin/python3
"""Drives the real program through the accessibility bus (AT-SPI), as a screen reader sees it.

Run inside a private session bus: dbus-run-session -- atspi-check.py PROGRAM
The program must find nothing installed (an empty WINEPREFIX, PowerShell on the PATH): it opens on
the welcome text and moves to the not-installed text; CLOSE, pressed through its action, ends it.
Exit status: 0 all held, 1 a check failed, 77 the accessibility bus cannot start here.
"""
import os
import subprocess
import sys
import time

SKIP = 77


def fail(message):
    print("atspi-check: " + message, file=sys.stderr)
    sys.exit(1)


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        number = pipe.readline().strip()
    if not number:
        fail("Xvfb did not start")
    return xvfb, ":" + number.decode()


def enable_accessibility_bus():
    import dbus
    try:
        bus = dbus.SessionBus()
        a11y = bus.get_object("org.a11y.Bus", "/org/a11y/bus")
        a11y.Set("org.a11y.Status", "IsEnabled", True, dbus_interface="org.freedesktop.DBus.Properties")
        address = a11y.GetAddress(dbus_interface="org.a11y.Bus")
    except dbus.exceptions.DBusException as e:
        print("atspi-check: the accessibility bus cannot start: %s" % e, file=sys.stderr)
        sys.exit(SKIP)
    if not address:
        print("atspi-check: the accessibility bus reports no address", file=sys.stderr)
        sys.exit(SKIP)


def walk(node, out):
    import pyatspi
    try:
        states = node.getState()
        out.append((node.getRoleName(), node.name or "", states.contains(pyatspi.STATE_SHOWING),
                    states.contains(pyatspi.STATE_FOCUSED), node))
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                walk(child, out)
    except Exception:  # a node that went away while we looked
        pass


def wait_for(what, test, seconds):
    end = time.time() + seconds
    while time.time() < end:
        result = test()
        if result:
            return result
        time.sleep(0.2)
    fail("timed out waiting for " + what)


def main(program):
    xvfb, display = start_xvfb()
    enable_accessibility_bus()
    import pyatspi

    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               QT_ACCESSIBILITY="1")
    app = subprocess.Popen([program], env=env)
    try:
        def find_app():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                a = desktop.getChildAtIndex(i)
                if a is not None and a.name == os.path.basename(program):
                    return a
            return None

        root = wait_for("the program on the accessibility bus", find_app, 30)

        def shown():
            nodes = []
            walk(root, nodes)
            return [n for n in nodes if n[2]]

        def shown_text(prefix):
            return [n for n in shown() if n[0] == "label" and n[1].startswith(prefix)]

        welcome = wait_for("the welcome text", lambda: shown_text("Welcome to TOLVAN Uninstall Utility.")
                           or shown_text("TOLVAN is not installed"), 30)
        print("atspi-check: first text: %r" % welcome[0][1][:60])
        if not [n for n in shown() if n[1] == "TOLVAN Uninstall Utility"]:
            fail("no window named TOLVAN Uninstall Utility")

        wait_for("the not-installed text", lambda: shown_text("TOLVAN is not installed on your system."), 60)
        nodes = shown()
        text = [n for n in nodes if n[0] == "label" and n[1].startswith("TOLVAN is not installed")][0]
        links = [n for n in nodes if n[0] == "link"]
        if len(links) != 1:
            fail("expected one link, found %r" % [(n[0], n[1]) for n in links])
        link = links[0]
        if not text[1].endswith("\n\n" + link[1]) or not link[1].endswith("/en/downloads/"):
            fail("link %r does not close the text %r" % (link[1], text[1]))
        actions = link[4].queryAction()
        names = [actions.getName(i).lower() for i in range(actions.nActions)]
        if not ("press" in names or "click" in names):
            fail("the link has no press action: %r" % names)
        buttons = [n for n in nodes if n[0] == "push button"]
        if [n[1] for n in buttons] != ["Close"]:
            fail("expected the one button Close, found %r" % [n[1] for n in buttons])
        close = buttons[0]
        wait_for("the focus on Close", lambda: [n for n in shown() if n[0] == "push button" and n[3]], 10)
        print("atspi-check: link %r, focus on Close" % link[1])

        act = close[4].queryAction()
        act.doAction([act.getName(i).lower() for i in range(act.nActions)].index("press"))
        try:
            status = app.wait(timeout=15)
        except subprocess.TimeoutExpired:
            fail("the program did not end after Close")
        if status != 0:
            fail("the program ended with status %d" % status)
        print("atspi-check: Close ended the program")
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: atspi-check.py PROGRAM")
    main(sys.argv[1])
