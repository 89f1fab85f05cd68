"""Writes a tiny ONNX stand-in of the segmentation network.

usage: make_segmenter.py OUT.onnx [DAMAGED.onnx]
Input "image" [1, 144, 256, 3] float; output "mask" = image * 2 - 0.25, so the
first 36,864 output values are a known function of the input.
DAMAGED.onnx, when given, receives the same model with the raw data of its
initializer "two" cut to 2 of its 4 bytes.
"""
import sys
import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

image = helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 144, 256, 3])
mask = helper.make_tensor_value_info("mask", TensorProto.FLOAT, [1, 144, 256, 3])
two = numpy_helper.from_array(np.array([2.0], np.float32), "two")
quarter = numpy_helper.from_array(np.array([0.25], np.float32), "quarter")
nodes = [helper.make_node("Mul", ["image", "two"], ["scaled"]),
         helper.make_node("Sub", ["scaled", "quarter"], ["mask"])]
graph = helper.make_graph(nodes, "segmenter", [image], [mask], initializer=[two, quarter])
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 7
onnx.checker.check_model(model)
onnx.save(model, sys.argv[1])
if len(sys.argv) > 2:
    model.graph.initializer[0].raw_data = model.graph.initializer[0].raw_data[:2]
    onnx.save(model, sys.argv[2])
