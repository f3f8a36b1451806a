# Camera motion for gyro_batch_test from scipy: the samples of
# imu_oracle.py with the noise-free gravity each sample's sensor sees, and
# the gravity of the first released sample's frame.
import json
import os
import sys

import numpy as np
from scipy.spatial.transform import Rotation

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from imu_oracle import imu  # noqa: E402


def answer(r):
    out = imu(r)
    truth = Rotation.from_quat(out["truth"])  # world to sensor
    out["gravity"] = truth.apply([0.0, 0.0, -1.0]).tolist()
    return out


def main():
    with open(sys.argv[1]) as f:
        requests = json.load(f)
    with open(sys.argv[2], "w") as f:
        json.dump([answer(r) for r in requests], f)


if __name__ == "__main__":
    main()
