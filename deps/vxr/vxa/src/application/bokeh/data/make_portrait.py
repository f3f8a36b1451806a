#!/usr/bin/python3
"""Makes the segmentor self-test picture and its reference matte.

The picture is the head-and-shoulders part of the astronaut portrait that the
scientific image library ships (a public-domain photograph), 256 x 144. The
matte is cut out by GrabCut from hand-placed seeds (face and suit sure
person, flag and model rocket sure backdrop), reduced to the largest region
and given a soft edge. Run with Debian's interpreter (cv2, numpy, skimage):

    /usr/bin/python3 make_portrait.py
"""

import os

import cv2
import numpy as np
import skimage

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    photo = cv2.imread(os.path.join(os.path.dirname(skimage.__file__), "data", "astronaut.png"), cv2.IMREAD_COLOR)
    picture = cv2.resize(photo[0:288, 0:512], (256, 144), interpolation=cv2.INTER_AREA)

    seeds = np.full(picture.shape[:2], cv2.GC_BGD, np.uint8)
    seeds[10:144, 20:190] = cv2.GC_PR_BGD
    cv2.ellipse(seeds, (112, 50), (38, 45), 0, 0, 360, cv2.GC_PR_FGD, -1)
    seeds[85:144, 30:180] = cv2.GC_PR_FGD
    cv2.ellipse(seeds, (112, 55), (18, 25), 0, 0, 360, cv2.GC_FGD, -1)
    seeds[100:144, 60:150] = cv2.GC_FGD
    seeds[:, :18] = cv2.GC_BGD
    seeds[:, 185:] = cv2.GC_BGD
    bgd = np.zeros((1, 65), np.float64)
    fgd = np.zeros((1, 65), np.float64)
    cv2.grabCut(picture, seeds, None, bgd, fgd, 8, cv2.GC_INIT_WITH_MASK)

    hard = np.where((seeds == cv2.GC_FGD) | (seeds == cv2.GC_PR_FGD), 255, 0).astype(np.uint8)
    count, labels, stats, _ = cv2.connectedComponentsWithStats(hard, connectivity=8)
    if count > 1:
        largest = 1 + int(np.argmax(stats[1:, cv2.CC_STAT_AREA]))
        hard = np.where(labels == largest, 255, 0).astype(np.uint8)
    hard = cv2.morphologyEx(hard, cv2.MORPH_CLOSE, cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (5, 5)))
    matte = cv2.GaussianBlur(hard, (5, 5), 0)

    png = [cv2.IMWRITE_PNG_COMPRESSION, 9]
    cv2.imwrite(os.path.join(HERE, "portrait_256x144.png"), picture, png)
    cv2.imwrite(os.path.join(HERE, "portrait_matte_256x144.png"), matte, png)


if __name__ == "__main__":
    main()
