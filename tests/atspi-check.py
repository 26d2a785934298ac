#!/usr/bin/python3
"""Drives the real program through the accessibility bus (AT-SPI), as a screen reader sees it.

    atspi-check.py PROGRAM

It starts its own X server, D-Bus session bus and accessibility bus (tests/atspi_tree.py). The
program must find nothing installed (an empty WINEPREFIX, PowerShell on the PATH): it opens on
the welcome text and moves to the not-installed text; CLOSE, pressed through its action, ends it.
Exit status: 0 all held, 1 a check failed, 77 the accessibility bus cannot start here.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_tree  # noqa: E402  (tests/atspi_tree.py)

SKIP = 77


def fail(message):
    print("atspi-check: " + message, file=sys.stderr)
    sys.exit(1)


def wait_for(what, test, seconds):
    result = atspi_tree.wait_for(test, seconds)
    if not result:
        fail("timed out waiting for " + what)
    return result


def main(program, folder):
    try:
        xvfb, display = atspi_tree.start_xvfb()
    except RuntimeError as e:
        fail(str(e))
    bus = atspi_tree.PrivateBus(folder, os.environ)
    try:
        bus.start()
    except atspi_tree.BusError as e:
        print("atspi-check: %s" % e, file=sys.stderr)
        xvfb.kill()
        xvfb.wait()
        sys.exit(SKIP)

    env = dict(bus.program_env(os.environ), DISPLAY=display, QT_QPA_PLATFORM="xcb")
    app = subprocess.Popen([program], env=env)
    try:
        root = wait_for("the program on the accessibility bus",
                        lambda: atspi_tree.find_application(app.pid), 30)

        def shown():
            return atspi_tree.shown(root)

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
        bus.stop()
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: atspi-check.py PROGRAM")
    with tempfile.TemporaryDirectory(prefix="atspi-check-") as folder:
        main(sys.argv[1], folder)
