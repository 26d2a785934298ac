"""The window's pictures and its fit on the screen, as both drivers check them.

A picture of the window is compared with a reference of tests/references (drawn offscreen by the
Linux build at the same scale) by Reference.faults. The window's own size is 800 x 694 in the
toolkit's pixels; on a work area that cannot hold it (and its frame) it keeps its width and gives up
height from the empty space between the header and the body, down to the two touching (482). A
picture of such a window is compared with the reference's rows above the body, then the body's.

ROWS are the screens the drivers open the window on: the scales Windows sets on laptops (under Wine
through LogPixels, for the Linux build through QT_SCALE_FACTOR) on displays too low for the window,
a work area smaller than its screen as a task bar makes it (_NET_WORKAREA on the X server's root
window, which Wine and Qt both read), and displays with room, where the picture must be the
reference at that scale.
"""

import collections
import math
import subprocess

import numpy

WIDTH, HEIGHT = 800, 694
# What stays at the bottom of a window that gave way: the body and the margin under it.
BODY = 382 + 30
# The least height: the margins, the header (its maker logo, 40 high) and the body.
SHORTEST = 30 + 40 + BODY

# How a picture may differ from its reference. The Linux build draws the reference, and its own
# window, with FreeType; on Windows Qt draws the same window but its text with GDI (here Wine's),
# which hints glyphs to whole pixels, so lines of text come out a little wider and their strokes
# fuller. So the pixels outside the text (background, logos, buttons, focus frame) must be those of
# the reference, and each text region must hold as much "ink" (light above its background) as the
# reference's, where it is. Measured at 1x: the text's ink is 1.02 to 1.18 times the reference's and
# its lines end up to 13 pixels further right; a face emboldened by the system has 1.6 times the
# ink, and another phase's text is out by a factor of 2 or more. The same tolerance holds at every
# scale, its distances in the toolkit's pixels (so 24 device pixels for 16 at 150 %).
PICTURE_TOLERANCE = {
    "channel": 8,              # outside the text, a pixel may differ this much in each channel,
    "outside_share": 0.001,    # and this share of those pixels any amount
    "ink_ratio": (0.8, 1.3),   # a text region's ink against the reference's
    "ink_rows": 3,             # its first and last row of ink: pixels away from the reference's
    "ink_columns": 16,         # its first and last column of ink (both in the toolkit's pixels)
}
# The window's text, in the toolkit's pixels: the title, the message (with the status line) and the
# two button labels; all but the title lie in the body.
TEXT_REGIONS = {
    "title": (160, 22, 430, 76),
    "message": (20, 282, 780, 604),
    "cancel label": (45, 632, 215, 656),
    "proceed label": (585, 632, 755, 656),
}
HEADER_REGIONS = ("title",)

Row = collections.namedtuple("Row", "name screen scale work_area fits")
ROWS = [
    Row("150 % on 1280 x 900", (1280, 900), 1.5, None, False),
    Row("175 % on 1920 x 1080", (1920, 1080), 1.75, None, False),
    Row("200 % on 1920 x 1080", (1920, 1080), 2.0, None, False),
    # A task bar of 48 pixels at 150 %, as Windows has it on a 1920 x 1080 laptop.
    Row("150 % on 1920 x 1080 with a task bar", (1920, 1080), 1.5, (0, 0, 1920, 1008), False),
    Row("150 % on 1920 x 1200", (1920, 1200), 1.5, None, True),
    Row("200 % on 2560 x 1600", (2560, 1600), 2.0, None, True),
]


def scale_name(scale):
    """1.5 -> "1.5", 2.0 -> "2": as the references are named (phase-welcome@1.5x.png)."""
    return ("%g" % scale)


def set_work_area(display, area):
    """Sets _NET_WORKAREA on the root window of `display` to `area` (x, y, width, height), as a
    desktop with a panel does; for programs started afterwards."""
    from Xlib import Xatom, display as xdisplay  # python3-xlib, Debian's
    d = xdisplay.Display(display)
    try:
        d.screen().root.change_property(d.intern_atom("_NET_WORKAREA"), Xatom.CARDINAL, 32, list(area))
        d.sync()
    finally:
        d.close()


def read_picture(path):
    """The picture's pixels (rows x columns x RGB) and its size, read with ImageMagick."""
    size = subprocess.run(["identify", "-format", "%w %h", path], stdout=subprocess.PIPE, check=True).stdout.split()
    width, height = int(size[0]), int(size[1])
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], stdout=subprocess.PIPE, check=True).stdout
    return numpy.frombuffer(raw, numpy.uint8).reshape(height, width, 3)


def luminance(rgb):
    rgb = rgb.astype(numpy.int32)
    return (rgb[..., 0] * 299 + rgb[..., 1] * 587 + rgb[..., 2] * 114) // 1000


def ink(lum, background, box):
    """The ink in `box` (the sum of the light above each row's background) and where it lies:
    (total, (first column, last column, first row, last row)); `background` is the reference's."""
    x0, y0, x1, y1 = box
    # Text covers less than three quarters of a row: its lower quartile is the background.
    rows = numpy.sort(background[y0:y1, x0:x1], axis=1)[:, (x1 - x0) // 4]
    light = lum[y0:y1, x0:x1] - rows[:, None]
    lit = light > 24
    if not lit.any():
        return 0, None
    ys, xs = numpy.nonzero(lit)
    return int(light[lit].sum()), (x0 + int(xs.min()), x0 + int(xs.max()), y0 + int(ys.min()), y0 + int(ys.max()))


class Reference:
    """A reference picture of the window at `scale`, read once."""

    def __init__(self, path, scale=1.0):
        self.path = path
        self.scale = scale
        self.rgb = read_picture(path)
        self.height, self.width = self.rgb.shape[:2]
        self.lum = luminance(self.rgb)

    def region(self, box):
        """A text region in this picture's pixels, taking in every pixel the region touches."""
        x0, y0, x1, y1 = box
        s = self.scale
        return math.floor(x0 * s), math.floor(y0 * s), math.ceil(x1 * s), math.ceil(y1 * s)

    def faults(self, rgb):
        """How the picture `rgb` differs from this reference beyond PICTURE_TOLERANCE; empty when it
        matches. A picture of the reference's width that is lower shows a window that gave way: its
        rows above the body are compared with the reference's first rows, the body's with the
        reference's last."""
        t = PICTURE_TOLERANCE
        height, width = rgb.shape[:2]
        if width != self.width or not int(SHORTEST * self.scale) <= height <= self.height:
            return ["the picture is %dx%d, the reference %dx%d" % (width, height, self.width, self.height)]
        # The rows the window gave up, and where its body begins, from its height in the toolkit's
        # pixels (at a fractional scale its last row may be one the reference does not have).
        logical = round(height / self.scale)
        gone = round((HEIGHT - logical) * self.scale)
        split = round((logical - BODY) * self.scale)
        height = min(height, self.height - gone)
        rgb = rgb[:height]
        rows = numpy.r_[0:split, split + gone:height + gone]
        want_rgb, want_lum = self.rgb[rows], self.lum[rows]
        regions = {}
        for name, box in TEXT_REGIONS.items():
            x0, y0, x1, y1 = self.region(box)
            shift = 0 if name in HEADER_REGIONS else gone
            regions[name] = (x0, y0 - shift, x1, y1 - shift)
        outside = numpy.ones((height, width), bool)
        for x0, y0, x1, y1 in regions.values():
            outside[max(0, y0):y1, x0:x1] = False
        delta = numpy.abs(rgb.astype(numpy.int32) - want_rgb.astype(numpy.int32)).max(axis=2)
        differing = int((delta[outside] > t["channel"]).sum())
        faults = []
        if differing > outside.sum() * t["outside_share"]:
            faults.append("%d of the %d pixels outside the text differ" % (differing, int(outside.sum())))
        lum = luminance(rgb)
        for name, box in regions.items():
            want, want_at = ink(want_lum, want_lum, box)
            got, got_at = ink(lum, want_lum, box)
            if not want or not got:
                if bool(want) != bool(got):
                    faults.append("%s: %s" % (name, "no text" if want else "text where the reference has none"))
                continue
            ratio = got / want
            if not t["ink_ratio"][0] <= ratio <= t["ink_ratio"][1]:
                faults.append("%s: %.2f times the reference's ink" % (name, ratio))
            limits = [limit * self.scale for limit in (t["ink_columns"], t["ink_columns"], t["ink_rows"], t["ink_rows"])]
            if any(abs(g - w) > limit for g, w, limit in zip(got_at, want_at, limits)):
                faults.append("%s: ink at columns %d-%d, rows %d-%d; the reference's at %d-%d, %d-%d"
                              % ((name,) + got_at + want_at))
        return faults


def fit_faults(row, geometry):
    """How the window's place (x, y, width, height of what it draws, in the display's pixels) breaks
    the fit on `row`'s screen; empty when it lies whole on the work area at the size it should have."""
    x, y, width, height = geometry
    ax, ay, aw, ah = row.work_area or (0, 0) + row.screen
    faults = []
    if x < ax or y < ay or x + width > ax + aw or y + height > ay + ah:
        faults.append("the window %dx%d at %d,%d does not lie on the work area %dx%d at %d,%d"
                      % (width, height, x, y, aw, ah, ax, ay))
    full_width, full_height = round(WIDTH * row.scale), round(HEIGHT * row.scale)
    if width != full_width:
        faults.append("the window is %d wide, not %d" % (width, full_width))
    if row.fits and height != full_height:
        faults.append("the window is %d high, not its own %d: there is room for it" % (height, full_height))
    if not row.fits and not int(SHORTEST * row.scale) <= height < full_height:
        faults.append("the window is %d high: it should have given way from %d, down to %d at most"
                      % (height, full_height, int(SHORTEST * row.scale)))
    return faults
