"""Rolling-shutter flow maps of equidistant fisheye lenses under a constant
turn, worked out with scipy's rotations: each panorama direction is seen at
the lens position whose own readout time gives the orientation that puts it
there (each lens with its own, possibly negative, readout duration) (solved by fixed-point iteration to convergence), next to the map of
a shutter that reads every row at the frame's timestamp."""
import json
import os
import sys

import numpy as np
from scipy.spatial.transform import Rotation, Slerp

# The gyro stabiliser's generated camera motions.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "test"))


def project(rays, lens, focal, max_half):
    x, y, z = rays[:, 0], rays[:, 1], rays[:, 2]
    rho = np.hypot(x, y)
    theta = np.arctan2(rho, z)
    c = (lens - 1) / 2.0
    safe = np.where(rho > 0, rho, 1.0)
    px = c + focal * theta * np.where(rho > 0, x / safe, 0.0)
    py = c + focal * theta * np.where(rho > 0, y / safe, 0.0)
    return np.stack([px, py], axis=1), theta


def main():
    req = json.load(open(sys.argv[1]))
    if "generate" in req:
        # An orientation history from the stabiliser tests' motion
        # generator, without noise: times and world-to-sensor quaternions.
        import imu_oracle
        motion = imu_oracle.imu(req["generate"])
        json.dump({"t": motion["t"], "q": motion["truth"]}, open(sys.argv[2], "w"))
        return
    W, H, lens = req["width"], req["height"], req["lens"]
    focal, max_half = req["focal"], np.radians(req["max_fov_deg"])
    t = req["timestamp"]
    if "trajectory" in req:
        # A recorded history, joined by Slerp as the stabiliser joins it,
        # and the frame's mean orientation as the stabiliser smooths it.
        history = Slerp(np.array(req["trajectory"]["t"]), Rotation.from_quat(req["trajectory"]["q"]))
        orientation = lambda tau: history(np.clip(tau, req["trajectory"]["t"][0], req["trajectory"]["t"][-1]))
        mean_inv = Rotation.from_quat(req["mean"]).inv()
    else:
        axis = np.array(req["axis"], float)
        axis /= np.linalg.norm(axis)
        rate = req["rate"]
        orientation = lambda tau: Rotation.from_rotvec(axis[None, :] * rate * tau[:, None])
        mean_inv = Rotation.from_rotvec(axis * rate * t).inv()
    ys, xs = np.mgrid[0:H, 0:W]
    lat = np.pi / 2 - ys.ravel() * np.pi / (H - 1)
    lon = 2 * np.pi - xs.ravel() * 2 * np.pi / W
    d = np.stack([np.cos(lat) * np.cos(lon), np.cos(lat) * np.sin(lon), np.sin(lat)], axis=1)

    def at(r, tau):
        return project((r * orientation(tau) * mean_inv).apply(d), lens, focal, max_half)

    out = {"maps": [], "global": [], "inner": [], "outer": []}
    for r_xyzw, sweep, readout in zip(req["lens_rotations"], req["sweep"], req["readouts"]):
        r = Rotation.from_quat(r_xyzw)
        still, theta0 = at(r, np.full(len(d), t))
        tau = np.full(len(d), t)
        for _ in range(60):
            pix, theta = at(r, tau)
            frac = (pix[:, 1] if sweep else pix[:, 0]) / (lens - 1)
            tau = t - 0.5 * readout + frac * readout
        pix, theta = at(r, tau)
        valid = (theta < max_half) & (theta0 < max_half)
        # Away from the rim of the valid field, and on the sensor: beyond
        # its edges there is no readout time to follow.
        inner = (theta < max_half - np.radians(3)) & (theta0 < max_half - np.radians(3))
        inner &= np.all((pix > 0.5) & (pix < lens - 1.5), axis=1)
        norm = np.where(valid[:, None], pix / (lens - 1), -1.0)
        out["maps"].append(norm.reshape(H, W, 2).tolist())
        out["global"].append((still / (lens - 1)).reshape(H, W, 2).tolist())
        out["inner"].append(inner.reshape(H, W).tolist())
        # Well beyond the valid field at both times: no lens position.
        outer = (theta > max_half + np.radians(3)) & (theta0 > max_half + np.radians(3))
        out["outer"].append(outer.reshape(H, W).tolist())
    json.dump(out, open(sys.argv[2], "w"))


main()
