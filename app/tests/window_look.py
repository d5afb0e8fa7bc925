#!/usr/bin/env python3
"""What one of the tool's windows shows, read from a screenshot of the screen (a binary PPM, as
ImageMagick writes it with "ppm:") and the window's place on it, the way app/tests/ToolOnScreen.cpp
reads the screen for the tests inside Wine: a page is drawn when its white ground, grey border, red
logo and text lie where the layout puts them; a grey button is usable with dark text on a light
ground and disabled with light grey text on a light ground. A black, blank or unpainted window
reads as neither. Positions are those of the pages' layout at 96 DPI, in the window; what lies
beyond the screen's edge is left out, as no user sees it.

  window_look.py main-page <screen.ppm> WX WY    exit 0 when the main page is drawn in the window
                                                 at WX, WY; else 1 and what is missing
  window_look.py popup <screen.ppm> WX WY        the same for a popup
  window_look.py button <screen.ppm> WX WY X Y   prints "usable", "disabled" or "not drawn" for
                                                 the button centred at X, Y, and what it saw
  window_look.py list <screen.ppm> WX WY H N     prints which of the N rows of the drop-down's open
                                                 list (at WX, WY, H high) is drawn as the current
                                                 option, counted from 0, or "none"
"""
import sys

WHITE = (0xFF, 0xFF, 0xFF)
BORDER_GREY = (0xAE, 0xAE, 0xAE)
LOGO_RED = (0xD6, 0x37, 0x2B)
LIGHT_GREY = 0xE0  # a light ground: white, or the light yellow of a button under the mouse

# (what, (left, top, right, bottom), colour, tolerance per channel, share of the area in the
# colour) or, with colour None, text: (what, area, None, darkest ink allowed, share of light ground).
MAIN_PAGE = [
    ("grey border at the left", (0, 150, 1, 450), BORDER_GREY, 24, 0.9),
    ("grey border at the top", (300, 0, 560, 1), BORDER_GREY, 24, 0.9),
    ("white ground left of the content", (6, 130, 84, 560), WHITE, 8, 0.98),
    ("white ground right of the content", (798, 130, 874, 520), WHITE, 8, 0.98),
    ("red logo", (76, 36, 114, 84), LOGO_RED, 48, 0.5),
    ("heading text", (582, 28, 847, 58), None, 0x90, 0.6),
]
POPUP = [
    ("grey border at the left", (0, 40, 1, 200), BORDER_GREY, 24, 0.9),
    ("grey border at the top", (60, 0, 420, 1), BORDER_GREY, 24, 0.9),
    ("white ground at the right", (420, 40, 466, 190), WHITE, 8, 0.98),
    ("red logo", (30, 27, 68, 75), LOGO_RED, 48, 0.5),
    ("question or message text", (159, 120, 389, 150), None, 0x90, 0.6),
]

# The current option's ground in the drop-down's open list, inside the list's 1-pixel frame.
LIST_CURRENT = (0xCD, 0xE6, 0xF7)

# Grey buttons: text #333 when usable, #d5d5d5 when disabled, on a light ground.
USABLE_INK_AT_MOST = 0x70
DISABLED_INK = (0xC8, 0xE0)
GROUND_SHARE = 0.5


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:  # magic, width, height, maximum; comments start with '#'
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or int(fields[3]) not in (255, 65535):
        raise SystemExit("not a binary PPM: " + path)
    width, height = int(fields[1]), int(fields[2])
    samples = data[pos + 1:]
    if int(fields[3]) == 65535:  # two bytes a sample, the high one first
        samples = samples[0::2]
    return width, height, samples[:width * height * 3]


def grey(r, g, b):
    return (r * 299 + g * 587 + b * 114) // 1000


def read_area(image, origin, area, colour=None, tolerance=0):
    width, height, pixels = image
    left, top, right, bottom = (area[0] + origin[0], area[1] + origin[1], area[2] + origin[0], area[3] + origin[1])
    count = light = in_colour = 0
    darkest = 255
    for y in range(max(0, top), min(height, bottom)):
        row = y * width * 3
        for x in range(max(0, left), min(width, right)):
            r, g, b = pixels[row + x * 3:row + x * 3 + 3]
            level = grey(r, g, b)
            count += 1
            darkest = min(darkest, level)
            if level >= LIGHT_GREY:
                light += 1
            if colour and all(abs(c - want) <= tolerance for c, want in zip((r, g, b), colour)):
                in_colour += 1
    share = (lambda n: n / count if count else 0.0)
    return {"pixels": count, "darkest": darkest, "light": share(light), "colour": share(in_colour)}


def page_problems(image, origin, landmarks):
    problems, looked = [], 0
    for what, area, colour, limit, share in landmarks:
        r = read_area(image, origin, area, colour, limit)
        if not r["pixels"]:
            continue  # beyond the screen's edge
        looked += 1
        if colour is None:
            if not (r["darkest"] <= limit and r["light"] >= share):
                problems.append("%s: darkest grey %d (want <= %d), light ground %.0f%% (want >= %.0f%%)"
                                % (what, r["darkest"], limit, r["light"] * 100, share * 100))
        elif r["colour"] < share:
            problems.append("%s: %.0f%% of the area in its colour (want >= %.0f%%)"
                            % (what, r["colour"] * 100, share * 100))
    return problems if looked else ["the window is not on the screen"]


def button_look(image, origin, x, y):
    r = read_area(image, origin, (x - 30, y - 7, x + 30, y + 7))
    look = "not drawn"
    if r["pixels"] and r["light"] >= GROUND_SHARE:
        if r["darkest"] <= USABLE_INK_AT_MOST:
            look = "usable"
        elif DISABLED_INK[0] <= r["darkest"] <= DISABLED_INK[1]:
            look = "disabled"
    return look, "darkest grey %d, light ground %.0f%%" % (r["darkest"], r["light"] * 100)


def current_row(image, origin, height, rows):
    """The row drawn on the current option's ground, left of the option's text, or None."""
    item = (height - 2) // rows
    current = [row for row in range(rows)
               if read_area(image, origin, (2, 1 + row * item + 2, 8, 1 + (row + 1) * item - 2),
                            LIST_CURRENT, 8)["colour"] >= 0.9]
    return current[0] if len(current) == 1 else None


def main(argv):
    arguments = {"main-page": 5, "popup": 5, "button": 7, "list": 7}
    if len(argv) < 2 or arguments.get(argv[1]) != len(argv):
        raise SystemExit(__doc__)
    image = read_ppm(argv[2])
    origin = (int(argv[3]), int(argv[4]))
    if argv[1] == "button":
        look, seen = button_look(image, origin, int(argv[5]), int(argv[6]))
        print("%s (%s)" % (look, seen))
        return 0
    if argv[1] == "list":
        row = current_row(image, origin, int(argv[5]), int(argv[6]))
        print("none" if row is None else row)
        return 0
    problems = page_problems(image, origin, MAIN_PAGE if argv[1] == "main-page" else POPUP)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
