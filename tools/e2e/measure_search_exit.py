#!/usr/bin/python3
"""Times one full-text search and the exit right after it, in the real window.

  measure_search_exit.py PID WINDOW EXIT_X EXIT_Y [WARM]

The search box already holds the word and has the keyboard focus; the mouse
is already over the tool bar's Exit. Presses Ctrl+Enter and watches, through
the accessibility bus, the full search's button (its caption says "Stop"
while the search runs) and the number of rows in the hit list; once the
search is done it clicks Exit and watches, without the bus, the main window
(WINDOW, an X window id) until it is no longer shown and the process PID
until it has ended. With WARM, that many searches of the same word follow
the first one before the exit (warm: the caches are read), each timed alike.

Prints one line of figures in milliseconds: first hit and done from the key
press, window gone and process ended from the click, and the longest answer
of the program to one question of the poll (how long its window thread was
held at worst while the search ran, as the poll saw it).

Every answer is asked for anew: the bus library's cache would hide a change.
"""

import ctypes
import ctypes.util
import re
import subprocess
import sys
import time

POLL_S = 0.01
# A guard against a hang, not a measure: a slow machine gets the same run.
GIVE_UP_S = 600


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
        ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


IS_VIEWABLE = 2


class Screen:
    """Asks the X server directly whether a window is shown."""

    def __init__(self):
        self.x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                  ctypes.POINTER(XWindowAttributes)]
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        # A window already destroyed answers with an error, which must not
        # end this process.
        self.handler = handler_type(lambda display, event: 0)
        self.x11.XSetErrorHandler(self.handler)
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            sys.exit("no X display")

    def shown(self, window):
        attributes = XWindowAttributes()
        if not self.x11.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
            return False
        return attributes.map_state == IS_VIEWABLE


def ended(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


def atspi():
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    return Atspi


def controls(Atspi, pid):
    """The full search's button and the hit list of the program PID."""
    desktop = Atspi.get_desktop(0)
    app = None
    for i in range(desktop.get_child_count()):
        candidate = desktop.get_child_at_index(i)
        try:
            if candidate.get_process_id() == pid:
                app = candidate
                break
        except Exception:
            continue
    if app is None:
        sys.exit("the program is not on the accessibility bus")
    button = hits = None
    caption = re.compile(r"(Begin|Stop) Full Search")
    stack = [app]
    while stack and (button is None or hits is None):
        obj = stack.pop()
        try:
            role = obj.get_role_name()
            if button is None and caption.fullmatch(obj.get_name() or ""):
                button = obj
            if hits is None and role in ("tree table", "table", "tree"):
                names = [obj.get_child_at_index(i).get_name() for i in range(min(obj.get_child_count(), 16))]
                if "DocBase" in names:
                    hits = obj
                    continue
            # The rows of a list are not walked: the list may be long.
            if role in ("tree table", "table", "tree", "list"):
                continue
            stack.extend(obj.get_child_at_index(i) for i in range(obj.get_child_count()))
        except Exception:
            continue
    if button is None or hits is None:
        sys.exit("no full search button or hit list found")
    return button, hits


def main(pid, window, exit_x, exit_y, warm_count="0"):
    pid, window, warm_count = int(pid), int(window), int(warm_count)
    Atspi = atspi()
    screen = Screen()
    button, hits = controls(Atspi, pid)
    table = hits.get_table_iface()
    if table is None:
        sys.exit("the hit list offers no table interface")

    def search():
        """Ctrl+Enter; when the first hit showed and when the search was
        done, from the key."""
        started = time.monotonic()
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+Return"], check=True)
        running = False
        first = done = None
        held = 0.0
        deadline = started + GIVE_UP_S
        while done is None:
            if time.monotonic() > deadline or ended(pid):
                sys.exit("the search did not end")
            asked = time.monotonic()
            button.clear_cache()
            caption = button.get_name() or ""
            hits.clear_cache()
            rows = table.get_n_rows()
            now = time.monotonic()
            held = max(held, now - asked)
            if caption.startswith("Stop"):
                running = True
            # Until the full search shows as running, the rows are an older
            # search's (the title search that typing starts, the last one).
            if running and rows > 0 and first is None:
                first = now
            if running and caption.startswith("Begin"):
                done = now
                if first is None and rows > 0:
                    first = now
            time.sleep(POLL_S)
        return (None if first is None else first - started), done - started, held

    first, done, held = search()
    warm = [search() for _ in range(warm_count)]

    clicked = time.monotonic()
    subprocess.run(["xdotool", "click", "1"], check=True)
    gone = gone_at = None
    while True:
        now = time.monotonic()
        if now - clicked > GIVE_UP_S:
            sys.exit("the program did not end")
        if gone is None and not screen.shown(window):
            gone = now
        if ended(pid):
            gone_at = now
            if gone is None:
                gone = now
            break
        time.sleep(0.002)

    def ms(value):
        return "-" if value is None else f"{value * 1000:.0f}"

    warm_text = "".join(f", warm {ms(w[0])}/{ms(w[1])} ms" for w in warm)
    print(f"first hit {ms(first)} ms, done {ms(done)} ms{warm_text}, "
          f"window gone {ms(gone - clicked)} ms, process ended {ms(gone_at - clicked)} ms, "
          f"longest poll answer {ms(max([held] + [w[2] for w in warm]))} ms")


if __name__ == "__main__":
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    main(*sys.argv[1:])
