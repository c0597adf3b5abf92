#!/usr/bin/python3
"""Converts the person segmentation model (.tflite) into ONNX for OpenCV's dnn module.

Run once when the model changes (scripts/person-model.sh does, from the pinned package); the
result is kept in the repository. Uses Debian's python3-flatbuffers, python3-onnx and
python3-numpy only. The .tflite flatbuffer is read by field index (the field numbers of the
TensorFlow Lite schema, listed below), so no generated code is needed.

What the model holds and how each operator maps (tensors NHWC in, NCHW out):
  DEQUANTIZE of a float16 constant  -> folded: a float32 initializer
  CONV_2D / DEPTHWISE_CONV_2D        -> Conv (weights OHWI / 1HWC -> OIHW), explicit pads for SAME
  Convolution2DTransposeBias (custom)-> ConvTranspose with bias (weights OHWI -> IOHW)
  AVERAGE_POOL_2D, MEAN              -> GlobalAveragePool when the window is the whole frame
  ADD, MUL, RELU, LOGISTIC           -> Add, Mul, Relu, Sigmoid (fused activations become a node)
  HARD_SWISH                         -> x * HardSigmoid(x) (alpha 1/6, beta 1/2)
  RESIZE_BILINEAR                    -> Resize (linear; align_corners / half_pixel / asymmetric)

Usage: tflite_to_onnx.py MODEL.tflite OUT.onnx
"""
import struct
import sys

import flatbuffers
import numpy as np
import onnx
from flatbuffers import encode, number_types as N
from flatbuffers.table import Table
from onnx import TensorProto, helper, numpy_helper

# BuiltinOperator codes used here.
ADD, AVERAGE_POOL_2D, CONV_2D, DEPTHWISE_CONV_2D, DEQUANTIZE = 0, 1, 3, 4, 6
LOGISTIC, MUL, RELU, RESIZE_BILINEAR, CUSTOM, MEAN, HARD_SWISH = 14, 18, 19, 23, 32, 40, 117
# TensorType codes.
FLOAT32, FLOAT16, INT32 = 0, 1, 2
NP_TYPES = {FLOAT32: np.float32, FLOAT16: np.float16, INT32: np.int32}
# Padding enum of the builtin options, and of the custom transposed convolution's parameters
# (a packed C struct {int padding; int stride_width; int stride_height;} with 1 = SAME).
SAME, VALID = 0, 1
CUSTOM_SAME = 1


class T:
    """A flatbuffer table, read by field number."""

    def __init__(self, buf, pos):
        self.t = Table(buf, pos)

    def _off(self, field):
        return self.t.Offset(4 + 2 * field)

    def scalar(self, field, flags, default=0):
        o = self._off(field)
        return self.t.Get(flags, o + self.t.Pos) if o else default

    def string(self, field):
        o = self._off(field)
        return self.t.String(o + self.t.Pos).decode() if o else ""

    def table(self, field):
        o = self._off(field)
        return T(self.t.Bytes, self.t.Indirect(o + self.t.Pos)) if o else None

    def tables(self, field):
        o = self._off(field)
        if not o:
            return []
        start = self.t.Vector(o)
        return [T(self.t.Bytes, self.t.Indirect(start + 4 * i)) for i in range(self.t.VectorLen(o))]

    def array(self, field, flags):
        o = self._off(field)
        return self.t.GetVectorAsNumpy(flags, o) if o else np.zeros(0, N.to_numpy_type(flags))


def read_model(path):
    buf = bytearray(open(path, "rb").read())
    if buf[4:8] != b"TFL3":
        raise SystemExit(f"{path}: not a TensorFlow Lite model (no TFL3 identifier)")
    model = T(buf, encode.Get(N.UOffsetTFlags.packer_type, buf, 0))
    codes = []
    for oc in model.tables(1):
        code = max(oc.scalar(0, N.Int8Flags), oc.scalar(3, N.Int32Flags))
        codes.append((code, oc.string(1)))
    buffers = [b.array(0, N.Uint8Flags) for b in model.tables(4)]
    subgraphs = model.tables(2)
    if len(subgraphs) != 1:
        raise SystemExit(f"{path}: {len(subgraphs)} subgraphs, expected one")
    return codes, buffers, subgraphs[0]


def same_pads(in_hw, kernel_hw, stride_hw, dilation_hw=(1, 1)):
    """TensorFlow's SAME padding as ONNX pads [top, left, bottom, right] (the odd pixel at the end)."""
    begin, end = [], []
    for size, k, s, d in zip(in_hw, kernel_hw, stride_hw, dilation_hw):
        out = -(-size // s)
        total = max((out - 1) * s + (k - 1) * d + 1 - size, 0)
        begin.append(total // 2)
        end.append(total - total // 2)
    return begin + end


def convert(src, dst):
    codes, buffers, graph = read_model(src)
    tensors = graph.tables(0)
    info = []
    for t in tensors:
        info.append({
            "shape": [int(v) for v in t.array(0, N.Int32Flags)],
            "type": t.scalar(1, N.Int8Flags),
            "buffer": t.scalar(2, N.Uint32Flags),
            "name": t.string(3),
        })

    def const(i):
        """The constant held by tensor i (its buffer), or None for an activation."""
        data = buffers[info[i]["buffer"]] if info[i]["buffer"] < len(buffers) else []
        if len(data) == 0:
            return None
        return np.frombuffer(bytes(data), NP_TYPES[info[i]["type"]]).reshape(info[i]["shape"])

    folded = {}  # tensor index -> float32 array (constants, dequantized)
    for i in range(len(info)):
        c = const(i)
        if c is not None:
            folded[i] = c.astype(np.float32) if c.dtype == np.float16 else c

    nodes, inits = [], []
    counts = {}
    names = {}

    def name(i):
        return names.setdefault(i, f"t{i}_" + info[i]["name"].replace("/", "_").replace(";", "_")[:40])

    def add_init(key, array):
        inits.append(numpy_helper.from_array(np.ascontiguousarray(array), key))
        return key

    def nchw_const(i):
        """A constant operand of an elementwise op, laid out to broadcast against NCHW."""
        a = folded[i]
        if a.ndim == 4:
            a = a.transpose(0, 3, 1, 2)
        elif a.ndim == 1 and a.size > 1:
            a = a.reshape(1, -1, 1, 1)
        return add_init(name(i), a.astype(np.float32))

    def activation(out_name, fused):
        """The node for a fused activation: returns the name the op itself must write."""
        if fused == 0:
            return out_name
        pre = out_name + "_pre"
        if fused == 1:
            nodes.append(helper.make_node("Relu", [pre], [out_name]))
        else:
            raise SystemExit(f"fused activation {fused} not handled")
        return pre

    ops = graph.tables(3)
    for op in ops:
        code, custom = codes[op.scalar(0, N.Uint32Flags)]
        ins = [int(v) for v in op.array(1, N.Int32Flags)]
        outs = [int(v) for v in op.array(2, N.Int32Flags)]
        opt = op.table(4)
        key = custom if code == CUSTOM else code
        counts[key] = counts.get(key, 0) + 1
        out = name(outs[0])

        if code == DEQUANTIZE:
            if ins[0] not in folded:
                raise SystemExit("DEQUANTIZE of an activation is not handled")
            folded[outs[0]] = folded[ins[0]].astype(np.float32)
            continue

        if code in (CONV_2D, DEPTHWISE_CONV_2D):
            x, w, b = ins[0], folded[ins[1]], folded[ins[2]] if len(ins) > 2 and ins[2] >= 0 else None
            depthwise = code == DEPTHWISE_CONV_2D
            padding = opt.scalar(0, N.Int8Flags)
            stride = (opt.scalar(2, N.Int32Flags, 1), opt.scalar(1, N.Int32Flags, 1))
            if depthwise:
                fused = opt.scalar(4, N.Int8Flags)
                dil = (opt.scalar(6, N.Int32Flags, 1), opt.scalar(5, N.Int32Flags, 1))
                channels = info[x]["shape"][3]
                weights = w.transpose(3, 0, 1, 2)  # 1HWC -> C1HW
                group = channels
            else:
                fused = opt.scalar(3, N.Int8Flags)
                dil = (opt.scalar(5, N.Int32Flags, 1), opt.scalar(4, N.Int32Flags, 1))
                weights = w.transpose(0, 3, 1, 2)  # OHWI -> OIHW
                group = 1
            kernel = weights.shape[2:]
            pads = same_pads(info[x]["shape"][1:3], kernel, stride, dil) if padding == SAME else [0, 0, 0, 0]
            inputs = [name(x), add_init(out + "_w", weights)]
            if b is not None:
                inputs.append(add_init(out + "_b", b))
            nodes.append(helper.make_node("Conv", inputs, [activation(out, fused)], kernel_shape=list(kernel),
                                          strides=list(stride), pads=pads, dilations=list(dil), group=group))
        elif code == CUSTOM and custom == "Convolution2DTransposeBias":
            x, w, b = ins[0], folded[ins[1]], folded[ins[2]]
            padding, stride_w, stride_h = struct.unpack("<3i", bytes(op.array(5, N.Uint8Flags))[:12])
            weights = w.transpose(3, 0, 1, 2)  # OHWI -> IOHW
            kernel = weights.shape[2:]
            in_hw, out_hw = info[x]["shape"][1:3], info[outs[0]]["shape"][1:3]
            # The output size is the model's; pads follow from it (SAME: the extra at the end).
            pads = [0, 0, 0, 0]
            if padding == CUSTOM_SAME:
                total = [(i - 1) * s + k - o for i, s, k, o in zip(in_hw, (stride_h, stride_w), kernel, out_hw)]
                pads = [t // 2 for t in total] + [t - t // 2 for t in total]
            nodes.append(helper.make_node("ConvTranspose", [name(x), add_init(out + "_w", weights), add_init(out + "_b", b)],
                                          [out], kernel_shape=list(kernel), strides=[stride_h, stride_w], pads=pads))
        elif code == AVERAGE_POOL_2D:
            x = ins[0]
            fw, fh = opt.scalar(3, N.Int32Flags), opt.scalar(4, N.Int32Flags)
            fused = opt.scalar(5, N.Int8Flags)
            if [fh, fw] != info[x]["shape"][1:3]:
                raise SystemExit(f"AVERAGE_POOL_2D {fh}x{fw} over {info[x]['shape']}: only the whole frame is handled")
            nodes.append(helper.make_node("GlobalAveragePool", [name(x)], [activation(out, fused)]))
        elif code == MEAN:
            x, axes = ins[0], sorted(int(a) % 4 for a in folded[ins[1]])
            keep = opt.scalar(0, N.BoolFlags) if opt else False
            if axes != [1, 2] or not keep:
                raise SystemExit(f"MEAN over axes {axes} (keep_dims {keep}): only the whole frame is handled")
            nodes.append(helper.make_node("GlobalAveragePool", [name(x)], [out]))
        elif code in (ADD, MUL):
            fused = opt.scalar(0, N.Int8Flags) if opt else 0
            operands = [nchw_const(i) if i in folded else name(i) for i in ins]
            nodes.append(helper.make_node("Add" if code == ADD else "Mul", operands, [activation(out, fused)]))
        elif code == RELU:
            nodes.append(helper.make_node("Relu", [name(ins[0])], [out]))
        elif code == LOGISTIC:
            nodes.append(helper.make_node("Sigmoid", [name(ins[0])], [out]))
        elif code == HARD_SWISH:
            x = name(ins[0])
            # OpenCV's importer takes Clip only in its older one-input form: HardSigmoid is the same gate.
            nodes += [helper.make_node("HardSigmoid", [x], [out + "_g"], alpha=1 / 6, beta=0.5),
                      helper.make_node("Mul", [x, out + "_g"], [out])]
        elif code == RESIZE_BILINEAR:
            align = opt.scalar(2, N.BoolFlags) if opt else False
            half = opt.scalar(3, N.BoolFlags) if opt else False
            mode = "align_corners" if align else "half_pixel" if half else "asymmetric"
            oh, ow = (int(v) for v in folded[ins[1]])
            c = info[ins[0]]["shape"][3]
            roi = add_init(out + "_roi", np.zeros(0, np.float32))
            scales = add_init(out + "_scales", np.zeros(0, np.float32))
            sizes = add_init(out + "_sizes", np.array([1, c, oh, ow], np.int64))
            nodes.append(helper.make_node("Resize", [name(ins[0]), roi, scales, sizes], [out], mode="linear",
                                          coordinate_transformation_mode=mode))
        else:
            raise SystemExit(f"operator {key} not handled")

    def value_info(i):
        n, h, w, c = info[i]["shape"]
        return helper.make_tensor_value_info(name(i), TensorProto.FLOAT, [n, c, h, w])

    graph_in = [int(v) for v in graph.array(1, N.Int32Flags)]
    graph_out = [int(v) for v in graph.array(2, N.Int32Flags)]
    g = helper.make_graph(nodes, "person_segmentation", [value_info(i) for i in graph_in],
                          [value_info(i) for i in graph_out], inits)
    m = helper.make_model(g, producer_name="tflite_to_onnx.py", opset_imports=[helper.make_opsetid("", 11)])
    m.ir_version = 6
    onnx.checker.check_model(m)
    onnx.save(m, dst)

    names_of = {ADD: "ADD", AVERAGE_POOL_2D: "AVERAGE_POOL_2D", CONV_2D: "CONV_2D", DEPTHWISE_CONV_2D:
                "DEPTHWISE_CONV_2D", DEQUANTIZE: "DEQUANTIZE", LOGISTIC: "LOGISTIC", MUL: "MUL", RELU: "RELU",
                RESIZE_BILINEAR: "RESIZE_BILINEAR", MEAN: "MEAN", HARD_SWISH: "HARD_SWISH"}
    summary = ", ".join(f"{names_of.get(k, k)} {v}" for k, v in sorted(counts.items(), key=lambda kv: -kv[1]))
    print(f"{src}: {len(ops)} operators: {summary}", file=sys.stderr)
    print(f"{dst}: input {[info[i]['shape'] for i in graph_in]} (NHWC), output {[info[i]['shape'] for i in graph_out]}; "
          f"{len(nodes)} nodes, {sum(numpy_helper.to_array(t).size for t in inits)} weights", file=sys.stderr)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    convert(sys.argv[1], sys.argv[2])
