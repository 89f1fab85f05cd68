"""Copies the two DTLN ONNX graphs with each stage's output mask floored at
0.01 (a Max after the mask's sigmoid), as the streaming processor floors
it, so that onnxruntime can serve as the reference of the floored network.

usage: floor_masks.py MODEL_1.onnx MODEL_2.onnx OUT_DIR
The mask's sigmoid is the last Sigmoid node of each graph (the LSTM gates
come before it).
"""
import sys

import numpy as np
import onnx
from onnx import helper, numpy_helper


def floor_last_sigmoid(src, dst):
    model = onnx.load(src)
    graph = model.graph
    sigmoids = [n for n in graph.node if n.op_type == "Sigmoid"]
    if not sigmoids:
        sys.exit(f"{src}: no Sigmoid node")
    mask = sigmoids[-1]
    raw = mask.output[0] + "_unfloored"
    floored = mask.output[0]
    mask.output[0] = raw
    graph.initializer.append(numpy_helper.from_array(np.array(0.01, np.float32), "mask_floor"))
    at = list(graph.node).index(mask) + 1
    graph.node.insert(at, helper.make_node("Max", [raw, "mask_floor"], [floored], name="mask_floor_max"))
    onnx.save(model, dst)


floor_last_sigmoid(sys.argv[1], sys.argv[3] + "/model_1.onnx")
floor_last_sigmoid(sys.argv[2], sys.argv[3] + "/model_2.onnx")
