"""Drives the player through the accessibility bus, as an assistive tool does.

Usage (inside the player's D-Bus session, with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 on the player):
  atspi_player.py wait                     waits until the player's controls are on the bus
  atspi_player.py press NAME [NAME...]     presses each control in turn, 0.4 s apart
  atspi_player.py enabled NAME             prints 1 when the control is enabled, else 0
  atspi_player.py serve                    the same commands, one a line on standard input, their
                                           words separated by tabs; answers each with one line
                                           ("ok", the state, or "error: ..."), until the input ends
Controls are named as the window names them ("Sound One: Load Sound"). Exits 1 when the player
is not on the bus or has no such control. A test that asks often serves: each process registers
with the accessibility bus once, and a registration that fails aborts the process (libatspi), so
one process makes one registration, not one a question.
"""
import sys
import time

import pyatspi


def player():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name.startswith("directsound-player"):
            return app
    return None


def find(root, name):
    if root is None:
        return None
    if root.name == name:
        return root
    for i in range(root.childCount):
        found = find(root.getChildAtIndex(i), name)
        if found is not None:
            return found
    return None


def control(name):
    found = find(player(), name)
    if found is None:
        sys.exit("no control named %r on the accessibility bus" % name)
    return found


def run(command, names):
    """Runs one command; returns its answer, or raises SystemExit with the reason."""
    if command == "wait":
        deadline = time.monotonic() + 30
        while find(player(), "Sound One: Load Sound") is None:
            if time.monotonic() > deadline:
                sys.exit("the player did not appear on the accessibility bus")
            time.sleep(0.2)
        return "ok"
    if command == "press":
        found = [control(name) for name in names]
        for i, accessible in enumerate(found):
            if i > 0:
                time.sleep(0.4)
            accessible.queryAction().doAction(0)
        return "ok"
    if command == "enabled":
        states = control(names[0]).getState()
        return "1" if states.contains(pyatspi.STATE_ENABLED) else "0"
    sys.exit("unknown command " + command)


def main():
    command, names = sys.argv[1], sys.argv[2:]
    if command != "serve":
        answer = run(command, names)
        if command == "enabled":
            print(answer)
        return
    for line in sys.stdin:
        words = line.rstrip("\n").split("\t")
        try:
            answer = run(words[0], words[1:])
        except SystemExit as failure:
            answer = "error: %s" % failure.code
        print(answer, flush=True)


main()
