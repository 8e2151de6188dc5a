#!/usr/bin/python3
# Reaches a text field of another program through the desktop's accessibility bus, for the desktop
# host's end-to-end test: "text" prints a text field's text, "shown" answers whether it is on screen,
# "where" prints the screen point at the middle of any element of that name (a field, a list's
# entry), for a click, and "press" runs that element's first action (a candidate's choice). The field is the first text field, in the program with the given process id,
# whose accessible name is the one given. Exits 1 when there is none (or it is not shown).
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

TEXT_ROLES = {Atspi.Role.ENTRY, Atspi.Role.TEXT, Atspi.Role.PASSWORD_TEXT}


def find(node, matches, depth=0):
    if node is None or depth > 40:
        return None
    try:
        if matches(node):
            return node
        for i in range(node.get_child_count()):
            found = find(node.get_child_at_index(i), matches, depth + 1)
            if found is not None:
                return found
    except gi.repository.GLib.Error:
        return None
    return None


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("text", "shown", "where", "press"):
        sys.exit(f"usage: {sys.argv[0]} text|shown|where|press PID NAME")
    command, pid, name = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if command in ("where", "press"):
        matches = lambda node: node.get_name() == name  # noqa: E731
    else:
        matches = lambda node: node.get_role() in TEXT_ROLES and node.get_name() == name  # noqa: E731
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(i)
        if application is None or application.get_process_id() != pid:
            continue
        field = find(application, matches)
        if field is None:
            continue
        if command == "shown":
            sys.exit(0 if field.get_state_set().contains(Atspi.StateType.SHOWING) else 1)
        if command == "press":
            if Atspi.Action.get_n_actions(field) < 1:
                continue
            sys.exit(0 if Atspi.Action.do_action(field, 0) else 1)
        if command == "where":
            box = Atspi.Component.get_extents(field, Atspi.CoordType.SCREEN)
            sys.stdout.write(f"{box.x + box.width // 2} {box.y + box.height // 2}")
            return
        sys.stdout.write(Atspi.Text.get_text(field, 0, Atspi.Text.get_character_count(field)))
        return
    programs = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
    sys.stderr.write("no such field; programs: " +
                     ", ".join(f"{p.get_name()} ({p.get_process_id()})" for p in programs if p is not None) + "\n")
    sys.exit(1)


main()
