# Reference rotations for imu_module_test from scipy: reads rotation
# vectors (one "x y z" per line) and writes, per line, the quaternion
# (x y z w) and the rotation vector scipy derives back from it; the last
# line is scipy's mean rotation of all of them as a quaternion.
import sys

import numpy as np
from scipy.spatial.transform import Rotation

vectors = np.loadtxt(sys.argv[1], ndmin=2)
rotations = Rotation.from_rotvec(vectors)
quats = rotations.as_quat()
back = Rotation.from_quat(quats).as_rotvec()
with open(sys.argv[2], "w") as out:
    for q, r in zip(quats, back):
        out.write(" ".join(repr(float(v)) for v in list(q) + list(r)) + "\n")
    mean = rotations.mean().as_quat()
    out.write(" ".join(repr(float(v)) for v in mean) + "\n")
