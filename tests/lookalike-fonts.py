#!/usr/bin/python3
"""Writes fonts that claim the families of the program's packed faces ("Nunito", "Nunito Sans",
"Montserrat", "Montserrat SemiBold") but draw DejaVu Serif glyphs, into the folder given.

A system holding such fonts must not change what the program draws. Needs python3-fonttools and
fonts-dejavu-core.  Usage: lookalike-fonts.py OUTDIR
"""
import os
import sys

from fontTools.ttLib import TTFont

DEJAVU = "/usr/share/fonts/truetype/dejavu/"

# file, source, legacy family (ID 1), style (ID 2), typographic family (16), subfamily (17), weight
FACES = [
    ("Nunito-Regular.ttf", "DejaVuSerif.ttf", "Nunito", "Regular", None, None, 400),
    ("Nunito-SemiBold.ttf", "DejaVuSerif-Bold.ttf", "Nunito SemiBold", "Regular", "Nunito", "SemiBold", 600),
    ("NunitoSans-SemiBold.ttf", "DejaVuSerif-Bold.ttf", "Nunito Sans SemiBold", "Regular", "Nunito Sans",
     "SemiBold", 600),
    ("NunitoSans-Regular.ttf", "DejaVuSerif.ttf", "Nunito Sans", "Regular", None, None, 400),
    ("Montserrat-SemiBold.ttf", "DejaVuSerif-Bold.ttf", "Montserrat SemiBold", "Regular", "Montserrat",
     "SemiBold", 600),
    ("Montserrat-Bold.ttf", "DejaVuSerif-Bold.ttf", "Montserrat", "Bold", None, None, 700),
]


def main(out):
    os.makedirs(out, exist_ok=True)
    for file, source, family, style, typo_family, typo_sub, weight in FACES:
        font = TTFont(os.path.join(DEJAVU, source))
        name = font["name"]
        name.names = [r for r in name.names if r.nameID not in (1, 2, 3, 4, 6, 16, 17, 21, 22)]
        full = (typo_family or family) + " " + (typo_sub or style)
        names = {1: family, 2: style, 3: "lookalike " + full, 4: full, 6: full.replace(" ", "-")}
        if typo_family:
            names[16] = typo_family
            names[17] = typo_sub
        for name_id, text in names.items():
            name.setName(text, name_id, 3, 1, 0x409)
            name.setName(text, name_id, 1, 0, 0)
        font["OS/2"].usWeightClass = weight
        font.save(os.path.join(out, file))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: lookalike-fonts.py OUTDIR")
    main(sys.argv[1])
