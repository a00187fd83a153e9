#!/usr/bin/python3
"""Looks at the program's windows for the end-to-end walk.

Controls are found through the accessibility bus (AT-SPI) by their role and
caption, the way a screen reader sees them; the walk itself clicks and types
with xdotool at the places this helper reports. It also turns an X window
dump into a PNG, so no image tool is needed.

  ui.py bus                         start the accessibility bus (before the program)
  ui.py find ROLE NAME [TIMEOUT] [ROLE2 NAME2] [--largest|--last]
                                    centre "X Y" of a showing control, polling;
                                    with ROLE2 and NAME2 only one whose parent
                                    also holds such a control (a cell of the
                                    list that has a column of that name); with
                                    --largest the largest of them, with --last
                                    the last one (a lower row of a tree that
                                    shows two nodes of that title)
  ui.py gone ROLE NAME [TIMEOUT]    wait until no such control shows
  ui.py text ROLE NAME [TIMEOUT] [ROLE2 NAME2] [--largest]
                                    the control's text (beside such a control;
                                    of the largest one)
  ui.py names ROLE [TIMEOUT]        the names of every showing control of the role
  ui.py menu NAME [TIMEOUT]         centre "X Y" of the enabled item NAME in the
                                    popup menu that shows last (it presses Down
                                    once, so that the menu shows itself)
  ui.py dump                        the whole tree, for writing a step
  ui.py png IN.xwd OUT.png          convert a dump of `xwd`
  ui.py picture OUT.png [SIZE]      a square PNG of a grainy flower (64 pixels a
                                    side unless given)

ROLE is an AT-SPI role name ("push button", "page tab", "text", "tree item",
...) or "*"; NAME is a regular expression matched against the whole name.
"""

import re
import struct
import sys
import time
import zlib


def atspi():
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    return Atspi


def walk(obj, depth=0):
    """Every object below obj, depth first; broken branches are skipped."""
    if obj is None or depth > 40:
        return
    yield obj
    try:
        count = obj.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = obj.get_child_at_index(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def showing(obj, Atspi):
    try:
        states = obj.get_state_set()
        return states.contains(Atspi.StateType.SHOWING) and states.contains(Atspi.StateType.VISIBLE)
    except Exception:
        return False


def named(obj, role, pattern):
    try:
        return (role == "*" or obj.get_role_name() == role) and pattern.fullmatch(obj.get_name() or "") is not None
    except Exception:
        return False


def has_sibling(obj, role, name):
    pattern = re.compile(name, re.S)
    try:
        parent = obj.get_parent()
        return any(named(parent.get_child_at_index(i), role, pattern) for i in range(parent.get_child_count()))
    except Exception:
        return False


def matches(Atspi, role, name):
    pattern = re.compile(name, re.S)
    desktop = Atspi.get_desktop(0)
    for app in walk(desktop):
        try:
            if role != "*" and app.get_role_name() != role:
                continue
            if not pattern.fullmatch(app.get_name() or ""):
                continue
        except Exception:
            continue
        if showing(app, Atspi):
            yield app


def poll(what, timeout):
    deadline = time.monotonic() + timeout
    while True:
        found = what()
        if found is not None or time.monotonic() >= deadline:
            return found
        time.sleep(0.25)


def centre(Atspi, obj):
    ext = obj.get_extents(Atspi.CoordType.SCREEN)
    if ext.width <= 0 or ext.height <= 0:
        return None
    return ext.x + ext.width // 2, ext.y + ext.height // 2


def area(Atspi, obj):
    ext = obj.get_extents(Atspi.CoordType.SCREEN)
    return max(ext.width, 0) * max(ext.height, 0)


def cmd_find(role, name, timeout="30", *rest):
    Atspi = atspi()
    largest = "--largest" in rest
    last = "--last" in rest
    rest = [r for r in rest if r not in ("--largest", "--last")]
    sibling_role, sibling_name = (rest + [None, None])[:2]

    def first():
        found = []
        for obj in matches(Atspi, role, name):
            if sibling_role and not has_sibling(obj, sibling_role, sibling_name):
                continue
            if centre(Atspi, obj):
                found.append(obj)
                if not largest and not last:
                    break
        if not found:
            return None
        if last:
            return centre(Atspi, found[-1])
        return centre(Atspi, max(found, key=lambda o: area(Atspi, o)))

    place = poll(first, float(timeout))
    if place is None:
        sys.exit(f"no showing {role} named {name!r}")
    print(place[0], place[1])


def cmd_gone(role, name, timeout="30"):
    Atspi = atspi()
    gone = poll(lambda: True if next(matches(Atspi, role, name), None) is None else None, float(timeout))
    if gone is None:
        sys.exit(f"{role} named {name!r} still shows")


def text_of(obj):
    try:
        text = obj.get_text_iface()
        if text is not None:
            return text.get_text(0, text.get_character_count())
    except Exception:
        pass
    return obj.get_name() or ""


def cmd_text(role, name, timeout="30", *rest):
    Atspi = atspi()

    largest = "--largest" in rest
    rest = [r for r in rest if r != "--largest"]
    sibling_role, sibling_name = (list(rest) + [None, None])[:2]

    def found():
        shown = [o for o in matches(Atspi, role, name)
                 if centre(Atspi, o) and (not sibling_role or has_sibling(o, sibling_role, sibling_name))]
        if not shown:
            return None
        return max(shown, key=lambda o: area(Atspi, o)) if largest else shown[0]

    obj = poll(found, float(timeout))
    if obj is None:
        sys.exit(f"no showing {role} named {name!r}")
    print(text_of(obj))


def cmd_names(role, timeout="30"):
    Atspi = atspi()
    found = poll(lambda: [o.get_name() for o in matches(Atspi, role, ".*")] or None, float(timeout))
    for name in found or []:
        print(name)


def cmd_menu(name, timeout="30"):
    """Popup menus are no children of the program on the bus: a menu shows
    itself only through the focus events of its items, so the first item is
    highlighted with Down and its menu read from there."""
    import subprocess

    Atspi = atspi()
    from gi.repository import GLib

    items = []

    def on_focus(event):
        try:
            if event.source.get_role_name() in ("menu item", "check menu item", "radio menu item"):
                items.append(event.source)
        except Exception:
            pass

    listener = Atspi.EventListener.new(on_focus)
    listener.register("object:state-changed:focused")
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Down"], check=True)
    context = GLib.MainContext.default()
    deadline = time.monotonic() + float(timeout)
    while not items and time.monotonic() < deadline:
        while context.iteration(False):
            pass
        time.sleep(0.05)
    listener.deregister("object:state-changed:focused")
    if not items:
        sys.exit("no popup menu shows")
    menu = items[-1].get_parent()
    pattern = re.compile(name, re.S)
    names = []
    for i in range(menu.get_child_count()):
        item = menu.get_child_at_index(i)
        names.append(item.get_name() or "")
        if not item.get_role_name().endswith("menu item") or not pattern.fullmatch(names[-1]):
            continue
        if not item.get_state_set().contains(Atspi.StateType.ENABLED):
            sys.exit(f"the menu item {names[-1]!r} is disabled")
        place = centre(Atspi, item)
        if place:
            print(place[0], place[1])
            return
    sys.exit(f"no menu item named {name!r} among: {', '.join(n for n in names if n)}")


def cmd_dump():
    Atspi = atspi()

    def show(obj, depth):
        try:
            ext = obj.get_extents(Atspi.CoordType.SCREEN)
            print("  " * depth + f"{obj.get_role_name()} {obj.get_name()!r} "
                  f"({ext.x},{ext.y} {ext.width}x{ext.height}){'' if showing(obj, Atspi) else ' hidden'}")
            for i in range(obj.get_child_count()):
                show(obj.get_child_at_index(i), depth + 1)
        except Exception as exc:
            print("  " * depth + f"? {exc}")

    show(Atspi.get_desktop(0), 0)


def cmd_bus():
    # Asking for the desktop starts the accessibility bus, which a Qt program
    # looks for when it starts.
    atspi().get_desktop(0).get_child_count()


def cmd_png(source, target):
    """XWD (ZPixmap, 24 or 32 bits a pixel, true colour) to an RGB PNG."""
    data = open(source, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, _, _, depth, width, height = fields[0:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14:17]
    colour_count = fields[19]
    if bits_per_pixel not in (24, 32):
        sys.exit(f"unsupported XWD: {bits_per_pixel} bits a pixel")
    pixels = data[header_size + colour_count * 12:]
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = [shift(m) for m in (red_mask, green_mask, blue_mask)]
    rows = bytearray()
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
        for x in range(0, width * step, step):
            value = int.from_bytes(line[x:x + step], order)
            rows += bytes(((value >> s) & 0xFF) for s in shifts)
    write_png(target, width, height, rows)


def write_png(target, width, height, rgb):
    """An RGB PNG of width x height from rows of RGB bytes."""
    stride = width * 3
    raw = b"".join(b"\0" + bytes(rgb[y * stride:(y + 1) * stride]) for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(target, "wb") as out:
        out.write(png)


def cmd_picture(target, size="64"):
    """A red flower on green, grainy: the grain keeps the PNG from shrinking
    much, in the file and inside a packed body."""
    import math
    import random

    side = int(size)
    rng = random.Random(7)
    centre = (side - 1) / 2
    rgb = bytearray()
    for y in range(side):
        for x in range(side):
            dx, dy = x - centre, y - centre
            r = math.hypot(dx, dy) / (side / 2)
            petal = 0.55 + 0.3 * math.cos(5 * math.atan2(dy, dx))
            if r < 0.12:
                colour = (240, 200, 60)
            elif r < petal:
                shade = 1 - 0.5 * r / petal
                colour = (int(220 * shade) + 30, 30, int(60 * shade))
            else:
                colour = (60, int(140 - 40 * r), 50)
            rgb += bytes(max(0, min(255, c + rng.randint(-24, 24))) for c in colour)
    write_png(target, side, side, rgb)


COMMANDS = {"find": cmd_find, "gone": cmd_gone, "text": cmd_text, "names": cmd_names, "menu": cmd_menu,
            "dump": cmd_dump, "bus": cmd_bus, "png": cmd_png,
            "picture": cmd_picture}

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS:
        sys.exit(__doc__)
    COMMANDS[sys.argv[1]](*sys.argv[2:])
