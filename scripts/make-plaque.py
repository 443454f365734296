#!/usr/bin/python3
"""Writes plaque.jpg, the paper texture under the editor's plate: warm fibrous paper, 1000 x 721,
baseline JPEG. The noise comes from a fixed seed, so every build makes the same picture."""
import random
import sys

from PIL import Image, ImageChops, ImageFilter, ImageOps

WIDTH, HEIGHT = 1000, 721


def noise(rng, width, height):
    return Image.frombytes("L", (width, height), rng.randbytes(width * height))


def layer(rng, width, height, blur):
    """Noise drawn at a coarse size, stretched to the picture and softened."""
    return noise(rng, width, height).resize((WIDTH, HEIGHT), Image.BICUBIC).filter(ImageFilter.GaussianBlur(blur))


def main(out_path):
    rng = random.Random(20261213)

    clouds = ImageOps.autocontrast(layer(rng, 24, 18, 18), cutoff=1)
    fibres = ImageOps.autocontrast(layer(rng, 90, 420, 1.2), cutoff=1)   # long fibres across the sheet
    fibres2 = ImageOps.autocontrast(layer(rng, 380, 70, 1.0), cutoff=1)  # and a few along it
    grain = noise(rng, WIDTH, HEIGHT).filter(ImageFilter.GaussianBlur(0.6))

    paper = Image.blend(clouds, fibres, 0.55)
    paper = Image.blend(paper, fibres2, 0.25)
    paper = Image.blend(paper, ImageOps.autocontrast(grain), 0.22)
    paper = ImageOps.autocontrast(paper, cutoff=0.5)

    # Light paper: most of the sheet near white, the fibres and clouds as soft darker streaks.
    paper = paper.point(lambda v: int(200 + v * 55 / 255))
    warm = Image.merge("RGB", (paper, paper.point(lambda v: int(v * 0.975)), paper.point(lambda v: int(v * 0.90))))
    warm = ImageChops.multiply(warm, Image.new("RGB", (WIDTH, HEIGHT), (255, 252, 240)))

    warm.save(out_path, "JPEG", quality=88, optimize=True, progressive=False)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make-plaque.py OUTPUT.jpg")
    main(sys.argv[1])
