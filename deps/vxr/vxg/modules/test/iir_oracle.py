# Reference filters for imu_module_test from scipy and numpy: reads a JSON
# list of requests and writes the list of their answers.
import json
import sys

import numpy as np
from scipy import signal


def answer(r):
    kind = r["kind"]
    if kind == "butter":
        btype = {"low": "lowpass", "high": "highpass", "band": "bandpass", "stop": "bandstop"}[r["type"]]
        b, a = signal.butter(r["order"], r["wn"], btype=btype)
        return {"b": list(b), "a": list(a)}
    if kind == "lfilter":
        b, a, x = r["b"], r["a"], np.array(r["x"])
        if r.get("zi") is not None:
            y, zf = signal.lfilter(b, a, x, zi=np.array(r["zi"]))
        else:
            y = signal.lfilter(b, a, x)
        return {"y": list(y)}
    if kind == "filtfilt":
        b, a = r["b"], r["a"]
        n = max(len(a), len(b))
        y = signal.filtfilt(b, a, np.array(r["x"]), padtype="odd", padlen=3 * (n - 1))
        return {"y": list(y)}
    if kind == "lfilter_zi":
        return {"zi": list(signal.lfilter_zi(r["b"], r["a"]))}
    if kind == "kaiser":
        return {"w": list(np.kaiser(r["n"], r["beta"]))}
    if kind == "hann":
        return {"w": list(signal.get_window("hann", r["n"], fftbins=True))}
    if kind == "firwin_kaiser":
        h = signal.firwin(r["n"], r["fc"], window=("kaiser", r["beta"]), fs=r["fs"])
        return {"h": list(h)}
    raise ValueError(kind)


requests = json.load(open(sys.argv[1]))
json.dump([answer(r) for r in requests], open(sys.argv[2], "w"))
