"""A small builder of ONNX nodes for the pre- and post-processing graphs
wrapped around converted networks."""

import numpy as np
from onnx import helper, numpy_helper


class Nodes:
    """Nodes and initialisers under one name prefix, each output named after
    its operator and a running count."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.nodes = []
        self.inits = []
        self.n = 0

    def add(self, op, inputs, **attrs):
        self.n += 1
        out = "%s_%s_%d" % (self.prefix, op.lower(), self.n)
        self.nodes.append(helper.make_node(op, inputs, [out], name=out, **attrs))
        return out

    def const(self, array):
        self.n += 1
        name = "%s_c_%d" % (self.prefix, self.n)
        self.inits.append(numpy_helper.from_array(np.asarray(array), name))
        return name
