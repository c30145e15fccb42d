#!/usr/bin/python3
"""Random-weight Parakeet TDT and Cohere models with the real models' layer
widths, for the engine benchmark (bench/parakeet_cohere.cpp).

usage: make_parakeet_cohere_bench_models.py OUT_DIR

Writes OUT_DIR/parakeet (nemo128.onnx, encoder-model.int8.onnx,
decoder_joint-model.int8.onnx, vocab.txt) and OUT_DIR/cohere
(cohere-encoder.int4.onnx[.data], cohere-decoder.int4.onnx[.data], tokens.txt).

Parakeet: 128 log-mel features (512-point STFT, 25 ms window, 10 ms hop), an
encoder of width 1024 with 8x subsampling and ENCODER_LAYERS blocks (the real
one has 24), a prediction network of two 640-wide LSTM layers over 8193
tokens and a 640-wide joint with 5 duration outputs.

Cohere: an encoder of width 1024 (8x subsampled 10 ms frames) that projects
cross-attention keys and values for 8 decoder layers of 8 heads x 128; a
decoder of 8 layers (width 1024, feed-forward 4096) with the fixed
1024-position self-attention cache, and 16384 output tokens. The end token
is forced after COHERE_TOKENS generated tokens so every run decodes the same
length, as a real transcript of the benchmark audio would.

Weights are random and small: the point is the work per step, not the text.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 17)]
ENCODER_LAYERS = 4
COHERE_TOKENS = 96
BLANK_BIAS = 3.5
RNG = np.random.default_rng(7)


def w(*shape, scale=None):
    fan_in = shape[0] if len(shape) > 1 else 1
    s = scale if scale is not None else 1.0 / np.sqrt(fan_in)
    return (RNG.standard_normal(shape, dtype=np.float32) * s).astype(np.float32)


class G:
    """A small graph builder with unique names."""

    def __init__(self):
        self.nodes, self.inits, self.n = [], [], 0

    def name(self, base):
        self.n += 1
        return f"{base}_{self.n}"

    def const(self, array, base="c"):
        name = self.name(base)
        self.inits.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def op(self, op_type, inputs, base=None, outputs=None, **attrs):
        outs = outputs or [self.name(base or op_type.lower())]
        self.nodes.append(helper.make_node(op_type, inputs, outs, **attrs))
        return outs[0] if len(outs) == 1 else outs

    def i64(self, values):
        return self.const(np.array(values, np.int64))

    def linear(self, x, d_in, d_out):
        return self.op("MatMul", [x, self.const(w(d_in, d_out), "w")])

    def layer_norm(self, x, d):
        return self.op("LayerNormalization", [x, self.const(np.ones(d, np.float32)), self.const(np.zeros(d, np.float32))],
                       axis=-1)

    def ffn(self, x, d, hidden):
        h = self.op("Relu", [self.linear(self.layer_norm(x, d), d, hidden)])
        return self.op("Add", [x, self.linear(h, hidden, d)])

    def self_attention(self, x, d, heads):
        """Full self-attention over a [1, T, d] sequence."""
        hd = d // heads
        y = self.layer_norm(x, d)
        shape = self.i64([1, -1, heads, hd])
        q = self.op("Transpose", [self.op("Reshape", [self.linear(y, d, d), shape])], perm=[0, 2, 1, 3])
        k = self.op("Transpose", [self.op("Reshape", [self.linear(y, d, d), shape])], perm=[0, 2, 3, 1])
        v = self.op("Transpose", [self.op("Reshape", [self.linear(y, d, d), shape])], perm=[0, 2, 1, 3])
        scores = self.op("Mul", [self.op("MatMul", [q, k]), self.const(np.array(1 / np.sqrt(hd), np.float32))])
        att = self.op("MatMul", [self.op("Softmax", [scores], axis=-1), v])
        merged = self.op("Reshape", [self.op("Transpose", [att], perm=[0, 2, 1, 3]), self.i64([1, -1, d])])
        return self.op("Add", [x, self.linear(merged, d, d)])


def save(g, inputs, outputs, path, external=None):
    graph = helper.make_graph(g.nodes, os.path.basename(path), inputs, outputs, g.inits)
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="sorvanta-bench")
    model.ir_version = 8
    if external:
        onnx.save_model(model, path, save_as_external_data=True, all_tensors_to_one_file=True, location=external)
    else:
        onnx.save(model, path)


def vi(name, elem, shape):
    return helper.make_tensor_value_info(name, elem, shape)


F, I64, I32 = TensorProto.FLOAT, TensorProto.INT64, TensorProto.INT32


def mel_filters(n_fft=512, n_mels=128, sr=16000):
    def hz_to_mel(f):
        return 2595 * np.log10(1 + f / 700)

    mels = np.linspace(hz_to_mel(0), hz_to_mel(sr / 2), n_mels + 2)
    hz = 700 * (10 ** (mels / 2595) - 1)
    bins = np.fft.rfftfreq(n_fft, 1 / sr)
    fb = np.zeros((n_fft // 2 + 1, n_mels), np.float32)
    for m in range(n_mels):
        lo, c, hi = hz[m], hz[m + 1], hz[m + 2]
        fb[:, m] = np.maximum(0, np.minimum((bins - lo) / (c - lo), (hi - bins) / (hi - c)))
    return fb


def parakeet(out):
    os.makedirs(out, exist_ok=True)
    # nemo128: framing by a strided convolution with windowed DFT kernels
    g = G()
    n = np.arange(512)
    window = np.zeros(512)
    window[56:456] = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 400)
    k = np.arange(257)[:, None]
    dft = np.concatenate([np.cos(2 * np.pi * k * n / 512) * window, -np.sin(2 * np.pi * k * n / 512) * window])
    x = g.op("Unsqueeze", ["waveforms", g.i64([1])])
    x = g.op("Pad", [x, g.i64([0, 0, 256, 0, 0, 256])], mode="reflect")
    spec = g.op("Conv", [x, g.const(dft[:, None, :].astype(np.float32))], strides=[160])  # [B, 514, F]
    power = g.op("ReduceSum", [g.op("Reshape", [g.op("Mul", [spec, spec]), g.i64([0, 2, 257, -1])]), g.i64([1])],
                 keepdims=0)  # [B, 257, F]
    mel = g.op("MatMul", [g.op("Transpose", [power], perm=[0, 2, 1]), g.const(mel_filters())])  # [B, F, 128]
    logmel = g.op("Log", [g.op("Add", [mel, g.const(np.array(2 ** -24, np.float32))])])
    mean = g.op("ReduceMean", [logmel], axes=[1], keepdims=1)
    centred = g.op("Sub", [logmel, mean])
    std = g.op("Sqrt", [g.op("Add", [g.op("ReduceMean", [g.op("Mul", [centred, centred])], axes=[1], keepdims=1),
                                     g.const(np.array(1e-5, np.float32))])])
    g.op("Transpose", [g.op("Div", [centred, std])], outputs=["features"], perm=[0, 2, 1])
    g.op("Add", [g.op("Div", ["waveforms_lens", g.const(np.array(160, np.int64))]), g.const(np.array(1, np.int64))],
         outputs=["features_lens"])
    save(g, [vi("waveforms", F, ["B", "N"]), vi("waveforms_lens", I64, ["B"])],
         [vi("features", F, ["B", 128, "F"]), vi("features_lens", I64, ["B"])], os.path.join(out, "nemo128.onnx"))

    # encoder: 8x subsampling to width 1024, then attention + feed-forward blocks
    g = G()
    d = 1024
    x = g.op("Conv", ["audio_signal", g.const(w(d, 128, 8, scale=0.03))], strides=[8])  # [B, d, T]
    x = g.op("Transpose", [x], perm=[0, 2, 1])
    for _ in range(ENCODER_LAYERS):
        x = g.ffn(g.self_attention(x, d, 8), d, 4 * d)
    g.op("Transpose", [g.layer_norm(x, d)], outputs=["outputs"], perm=[0, 2, 1])
    g.op("Div", ["length", g.const(np.array(8, np.int64))], outputs=["encoded_lengths"])
    save(g, [vi("audio_signal", F, ["B", 128, "F"]), vi("length", I64, ["B"])],
         [vi("outputs", F, ["B", d, "T"]), vi("encoded_lengths", I64, ["B"])], os.path.join(out, "encoder-model.int8.onnx"))

    # decoder_joint: embedding, two LSTM layers of 640, joint of 640
    g = G()
    vocab, h, durations = 8193, 640, 5
    emb = g.op("Gather", [g.const(w(vocab, h, scale=0.1)), g.op("Cast", ["targets"], to=I64)], axis=0)  # [1, 1, h]
    y = g.op("Transpose", [emb], perm=[1, 0, 2])  # [seq, batch, h]
    hs, cs = [], []
    for layer in range(2):
        sl = lambda s: g.op("Slice", [s, g.i64([layer]), g.i64([layer + 1]), g.i64([0])])
        outs = [g.name("y"), g.name("yh"), g.name("yc")]
        g.op("LSTM", [y, g.const(w(1, 4 * h, h, scale=0.05)), g.const(w(1, 4 * h, h, scale=0.05)),
                      g.const(np.zeros((1, 8 * h), np.float32)), "", sl("input_states_1"), sl("input_states_2")],
             outputs=outs, hidden_size=h)
        y = g.op("Squeeze", [outs[0], g.i64([1])])
        hs.append(outs[1])
        cs.append(outs[2])
    g.op("Concat", hs, outputs=["output_states_1"], axis=0)
    g.op("Concat", cs, outputs=["output_states_2"], axis=0)
    pred = g.linear(g.op("Reshape", [y, g.i64([1, h])]), h, h)
    enc = g.linear(g.op("Reshape", ["encoder_outputs", g.i64([1, 1024])]), 1024, h)
    joint = g.op("Relu", [g.op("Add", [pred, enc])])
    bias = np.zeros(vocab + durations, np.float32)
    bias[vocab - 1] = BLANK_BIAS  # the blank: most frames emit nothing
    logits = g.op("Add", [g.linear(joint, h, vocab + durations), g.const(bias)])
    g.op("Reshape", [logits, g.i64([1, 1, 1, vocab + durations])], outputs=["outputs"])
    save(g, [vi("encoder_outputs", F, [1, 1024, 1]), vi("targets", I32, [1, 1]), vi("target_length", I32, [1]),
             vi("input_states_1", F, [2, "B", h]), vi("input_states_2", F, [2, "B", h])],
         [vi("outputs", F, [1, 1, 1, vocab + durations]), vi("output_states_1", F, [2, "B", h]),
          vi("output_states_2", F, [2, "B", h])], os.path.join(out, "decoder_joint-model.int8.onnx"))
    with open(os.path.join(out, "vocab.txt"), "w", encoding="utf-8") as f:
        for i in range(vocab - 1):
            f.write(f"\u2581t{i} {i}\n")
        f.write(f"<blk> {vocab - 1}\n")


COHERE_SPECIALS = ["<unk>", "<pad>", "<|startofcontext|>", "<|endoftext|>", "<|startoftranscript|>",
                   "<|emo:undefined|>", "<|en|>", "<|pnc|>", "<|noitn|>", "<|notimestamp|>", "<|nodiarize|>"]


def cohere(out):
    os.makedirs(out, exist_ok=True)
    layers, heads, hd, d, vocab = 8, 8, 128, 1024, 16384
    # encoder
    g = G()
    x = g.op("Unsqueeze", ["audio", g.i64([1])])
    frames = g.op("Conv", [x, g.const(w(128, 1, 400, scale=0.05))], strides=[160])  # [1, 128, F]
    feats = g.op("Log", [g.op("Add", [g.op("Abs", [frames]), g.const(np.array(1.0, np.float32))])])
    x = g.op("Transpose", [g.op("Conv", [feats, g.const(w(d, 128, 8, scale=0.03))], strides=[8])], perm=[0, 2, 1])
    for _ in range(ENCODER_LAYERS):
        x = g.ffn(g.self_attention(x, d, heads), d, 4 * d)
    x = g.layer_norm(x, d)
    for name in ("n_layer_cross_k", "n_layer_cross_v"):
        proj = g.op("Reshape", [g.linear(x, d, layers * d), g.i64([1, -1, layers, heads, hd])])
        g.op("Transpose", [proj], outputs=[name], perm=[2, 0, 3, 1, 4])  # [layers, 1, heads, T, hd]
    save(g, [vi("audio", F, [1, "N"])],
         [vi("n_layer_cross_k", F, [layers, 1, heads, "T", hd]), vi("n_layer_cross_v", F, [layers, 1, heads, "T", hd])],
         os.path.join(out, "cohere-encoder.int4.onnx"), external="cohere-encoder.int4.onnx.data")

    # decoder
    g = G()
    count = g.op("Gather", [g.op("Shape", ["tokens"]), g.const(np.array(1, np.int64))], axis=0)
    steps = g.op("Range", [g.const(np.array(0, np.int64)), count, g.const(np.array(1, np.int64))])
    positions = g.op("Add", [steps, "offset"])  # [n]
    x = g.op("Gather", [g.const(w(vocab, d, scale=0.1)), "tokens"], axis=0)  # [1, n, d]
    x = g.op("Add", [x, g.op("Gather", [g.const(w(1024, d, scale=0.1)), positions], axis=0)])
    # attention mask over the cache: position j is visible to query i when j <= offset + i
    visible = g.op("LessOrEqual", [g.const(np.arange(1024, dtype=np.int64)),
                                   g.op("Unsqueeze", [positions, g.i64([1])])])  # [n, 1024]
    mask = g.op("Where", [visible, g.const(np.array(0.0, np.float32)), g.const(np.array(-1e9, np.float32))])
    # where the new keys and values go: (0, head, position) for every head and new position
    head_grid = g.op("Expand", [g.const(np.arange(heads, dtype=np.int64).reshape(heads, 1, 1)),
                                g.op("Concat", [g.i64([heads]), g.op("Unsqueeze", [count, g.i64([0])]), g.i64([1])], axis=0)])
    pos_grid = g.op("Expand", [g.op("Reshape", [positions, g.i64([1, -1, 1])]),
                               g.op("Concat", [g.i64([heads]), g.op("Unsqueeze", [count, g.i64([0])]), g.i64([1])], axis=0)])
    zero_grid = g.op("Mul", [head_grid, g.const(np.array(0, np.int64))])
    where = g.op("Unsqueeze", [g.op("Concat", [zero_grid, head_grid, pos_grid], axis=2), g.i64([0])])  # [1, H, n, 3]
    scale = g.const(np.array(1 / np.sqrt(hd), np.float32))
    k_out, v_out = [], []
    head_shape = g.i64([1, -1, heads, hd])
    for layer in range(layers):
        pick = lambda t: g.op("Gather", [t, g.const(np.array(layer, np.int64))], axis=0)  # [1, H, P, hd]
        y = g.layer_norm(x, d)
        q = g.op("Transpose", [g.op("Reshape", [g.linear(y, d, d), head_shape])], perm=[0, 2, 1, 3])  # [1, H, n, hd]
        k_new = g.op("Transpose", [g.op("Reshape", [g.linear(y, d, d), head_shape])], perm=[0, 2, 1, 3])
        v_new = g.op("Transpose", [g.op("Reshape", [g.linear(y, d, d), head_shape])], perm=[0, 2, 1, 3])
        k_cache = g.op("ScatterND", [pick("in_n_layer_self_k_cache"), where, k_new])
        v_cache = g.op("ScatterND", [pick("in_n_layer_self_v_cache"), where, v_new])
        k_out.append(g.op("Unsqueeze", [k_cache, g.i64([0])]))
        v_out.append(g.op("Unsqueeze", [v_cache, g.i64([0])]))
        scores = g.op("Add", [g.op("Mul", [g.op("MatMul", [q, g.op("Transpose", [k_cache], perm=[0, 1, 3, 2])]), scale]),
                              mask])
        att = g.op("MatMul", [g.op("Softmax", [scores], axis=-1), v_cache])
        merged = g.op("Reshape", [g.op("Transpose", [att], perm=[0, 2, 1, 3]), g.i64([1, -1, d])])
        x = g.op("Add", [x, g.linear(merged, d, d)])
        # cross-attention over the encoder's keys and values of this layer
        y = g.layer_norm(x, d)
        q = g.op("Transpose", [g.op("Reshape", [g.linear(y, d, d), head_shape])], perm=[0, 2, 1, 3])
        ck = pick("n_layer_cross_k")
        cv = pick("n_layer_cross_v")
        scores = g.op("Mul", [g.op("MatMul", [q, g.op("Transpose", [ck], perm=[0, 1, 3, 2])]), scale])
        att = g.op("MatMul", [g.op("Softmax", [scores], axis=-1), cv])
        merged = g.op("Reshape", [g.op("Transpose", [att], perm=[0, 2, 1, 3]), g.i64([1, -1, d])])
        x = g.op("Add", [x, g.linear(merged, d, d)])
        x = g.ffn(x, d, 4 * d)
    g.op("Concat", k_out, outputs=["out_n_layer_self_k_cache"], axis=0)
    g.op("Concat", v_out, outputs=["out_n_layer_self_v_cache"], axis=0)
    logits = g.linear(g.layer_norm(x, d), d, vocab)
    # the end token wins once COHERE_TOKENS tokens follow the prompt
    prompt = 9
    done = g.op("Cast", [g.op("GreaterOrEqual", [positions, g.const(np.array(prompt + COHERE_TOKENS - 1, np.int64))])],
                to=F)
    eos = np.zeros(vocab, np.float32)
    eos[COHERE_SPECIALS.index("<|endoftext|>")] = 1e4
    eos_bias = g.op("Mul", [g.op("Reshape", [done, g.i64([1, -1, 1])]), g.const(eos)])
    # random weights settle on one token; a position-dependent favourite keeps
    # the text changing as real speech does (and clear of the repeat stop)
    favourite = g.op("Mod", [g.op("Add", [g.op("Mul", [positions, g.const(np.array(37, np.int64))]),
                                          g.const(np.array(100, np.int64))]), g.const(np.array(vocab, np.int64))])
    varied = g.op("OneHot", [favourite, g.const(np.array(vocab, np.int64)), g.const(np.array([0, 50], np.float32))],
                  axis=-1)  # [n, vocab]
    g.op("Add", [g.op("Add", [logits, eos_bias]), varied], outputs=["logits"])
    cache = [layers, 1, heads, 1024, hd]
    save(g, [vi("tokens", I64, [1, "n"]), vi("in_n_layer_self_k_cache", F, cache), vi("in_n_layer_self_v_cache", F, cache),
             vi("n_layer_cross_k", F, [layers, 1, heads, "T", hd]), vi("n_layer_cross_v", F, [layers, 1, heads, "T", hd]),
             vi("offset", I64, [1])],
         [vi("logits", F, [1, "n", vocab]), vi("out_n_layer_self_k_cache", F, cache),
          vi("out_n_layer_self_v_cache", F, cache)],
         os.path.join(out, "cohere-decoder.int4.onnx"), external="cohere-decoder.int4.onnx.data")
    with open(os.path.join(out, "tokens.txt"), "w", encoding="utf-8") as f:
        for i, t in enumerate(COHERE_SPECIALS):
            f.write(f"{t} {i}\n")
        for i in range(len(COHERE_SPECIALS), vocab):
            f.write(f"\u2581w{i} {i}\n")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    parakeet(os.path.join(sys.argv[1], "parakeet"))
    cohere(os.path.join(sys.argv[1], "cohere"))


if __name__ == "__main__":
    main()
