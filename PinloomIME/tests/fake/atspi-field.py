#!/usr/bin/python3
# Reaches a text field of another program through the desktop's accessibility bus, for the desktop
# host's end-to-end test: "text" prints a text field's text, "shown" answers whether it is on screen,
# "where" prints the screen point at the middle of any element of that name (a field, a list's
# entry), for a click, "press" runs that element's first action (a candidate's choice) and "act" its
# action of the name given after the element's (a candidate's expand or delete). "labels" prints the
# name and description of every label the program shows, one a line with a tab between (the
# element's name is not looked at), and
# "actions" the name and the action names of every element with actions. The field is the first text
# field, in the program with the given process id, whose accessible name is the one given. Exits 1
# when there is none (or it is not shown, or has no such action).
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# Action names are read by index, which newer libraries mark as deprecated.
warnings.filterwarnings("ignore", category=DeprecationWarning)

TEXT_ROLES = {Atspi.Role.ENTRY, Atspi.Role.TEXT, Atspi.Role.PASSWORD_TEXT}
LABEL_ROLES = {Atspi.Role.LABEL, Atspi.Role.STATIC}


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


def walk(node, visit, depth=0):
    if node is None or depth > 40:
        return
    try:
        visit(node)
        for i in range(node.get_child_count()):
            walk(node.get_child_at_index(i), visit, depth + 1)
    except gi.repository.GLib.Error:
        return


def listing(application, command):
    lines = []

    def visit(node):
        showing = node.get_state_set().contains(Atspi.StateType.SHOWING)
        if command == "labels" and showing and node.get_role() in LABEL_ROLES:
            lines.append(node.get_name() + "\t" + (node.get_description() or ""))
        if command == "actions" and showing and Atspi.Action.get_n_actions(node) > 0:
            names = [Atspi.Action.get_action_name(node, i) for i in range(Atspi.Action.get_n_actions(node))]
            lines.append(node.get_name() + "\t" + "\t".join(names))

    walk(application, visit)
    return lines


def main():
    commands = ("text", "shown", "where", "press", "act", "labels", "actions")
    if len(sys.argv) not in (4, 5) or sys.argv[1] not in commands or (len(sys.argv) == 5) != (sys.argv[1] == "act"):
        sys.exit(f"usage: {sys.argv[0]} text|shown|where|press|labels|actions PID NAME, or act PID NAME ACTION")
    command, pid, name = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if command in ("labels", "actions"):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            application = desktop.get_child_at_index(i)
            if application is not None and application.get_process_id() == pid:
                sys.stdout.write("".join(line + "\n" for line in listing(application, command)))
                return
        sys.exit(1)
    if command in ("where", "press", "act"):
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
        if command == "act":
            count = Atspi.Action.get_n_actions(field)
            names = [Atspi.Action.get_action_name(field, i) for i in range(count)]
            if sys.argv[4] not in names:
                continue
            sys.exit(0 if Atspi.Action.do_action(field, names.index(sys.argv[4])) else 1)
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
