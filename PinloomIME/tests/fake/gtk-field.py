#!/usr/bin/python3
# A small GTK window with one entry, for the desktop host's end-to-end test: the program calls itself
# by the name given first (the name a GTK client gives its input method), types through whatever input
# method GTK's module gives it, and after every change writes the entry's text to the file named
# second (through a temporary file, so a reader never sees half of it).
import os
import sys

import gi
from gi.repository import GLib

if len(sys.argv) != 3:
    sys.exit(f"usage: {sys.argv[0]} PROGRAM-NAME TEXT-FILE")
program, path = sys.argv[1], sys.argv[2]
GLib.set_prgname(program)  # before GTK starts, which would name the program after this script

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def save(*_):
    temporary = path + ".new"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write(entry.get_text())
    os.replace(temporary, path)


window = Gtk.Window(title="Pinloom GTK field")
window.set_default_size(480, 60)
entry = Gtk.Entry()
window.add(entry)
entry.connect("changed", save)
window.connect("destroy", Gtk.main_quit)
save()
window.show_all()
window.present()
entry.grab_focus()
Gtk.main()
