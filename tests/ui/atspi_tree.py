#!/usr/bin/env python3
"""Prints what a screen reader is told about one running application, through
AT-SPI: one line per accessible object, "depth<TAB>role<TAB>name", depth first.

    atspi_tree.py PID

Waits up to 20 s for the application to register on the accessibility bus;
exits with 1 when it does not.
"""
import sys
import time

import pyatspi


def find_application(pid, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:  # an application that went meanwhile
                pass
        time.sleep(0.2)
    return None


def walk(node, depth, out):
    name = (node.name or "").replace("\t", " ").replace("\n", " ")
    out.append(f"{depth}\t{node.getRoleName()}\t{name}")
    for child in node:
        if child is not None:
            walk(child, depth + 1, out)


def main():
    app = find_application(int(sys.argv[1]), 20)
    if app is None:
        print("application not found on the accessibility bus", file=sys.stderr)
        return 1
    out = []
    walk(app, 0, out)
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
