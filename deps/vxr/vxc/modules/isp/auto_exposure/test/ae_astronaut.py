"""Writes skimage's astronaut photograph, scaled in brightness, as OUT.png,
and prints the face box that skimage's own frontal-face cascade finds in it
(x y width height), for the face exposure test.

Usage: ae_astronaut.py OUT.png SCALE [nodetect]
"""
import sys

import numpy as np
from PIL import Image
from skimage import data
from skimage.feature import Cascade

photo = data.astronaut()
img = photo.astype(np.float64) * float(sys.argv[2])
Image.fromarray(np.clip(np.rint(img), 0, 255).astype(np.uint8)).save(sys.argv[1])
if len(sys.argv) > 3:
    print(0, 0, 0, 0)
    sys.exit(0)
detector = Cascade(data.lbp_frontal_face_cascade_filename())
faces = detector.detect_multi_scale(img=photo, scale_factor=1.2, step_ratio=1, min_size=(60, 60),
                                    max_size=(200, 200))
face = max(faces, key=lambda f: f["width"] * f["height"])
print(face["c"], face["r"], face["width"], face["height"])
