/*
 * Rewrites a serialized ONNX model so that the body of the `If` branch taken when `sr` equals
 * 16000 becomes part of the main graph, and the graph inputs named `input` and `state` get fixed
 * float shapes. A small protocol-buffer reader (read_varint, read_fields) splits each message into
 * Field records that are views into the caller's bytes, and the put_* writers encode the few new
 * messages. silero_16k_graph finds the single graph field, then the Constant, Equal and If chain.
 * It splices the chosen branch's nodes and tensors ahead of Identity nodes that rename its
 * results, and copies every other field byte for byte. A layout it does not recognise makes it
 * return nothing.
 */
#include "features/audio/silero_graph.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvanta::audio {
namespace {

using Bytes = std::span<const unsigned char>;

// The model is an ONNX file: protocol-buffer messages. Only the few fields
// below are read; every other field is copied through as it is.
constexpr uint32_t kModelGraph = 7;
// Field numbers inside an ONNX GraphProto: nodes, initializers, declared inputs and outputs,
// intermediate value infos and sparse initializers.
constexpr uint32_t kGraphNode = 1, kGraphInitializer = 5, kGraphInput = 11, kGraphOutput = 12, kGraphValueInfo = 13,
                   kGraphSparseInitializer = 15;
// NodeProto fields; input and output are repeated strings whose order gives the operator's
// argument positions.
constexpr uint32_t kNodeInput = 1, kNodeOutput = 2, kNodeName = 3, kNodeOpType = 4, kNodeAttribute = 5;
// AttributeProto fields: its name, and its value when that value is a tensor or a subgraph.
constexpr uint32_t kAttributeName = 1, kAttributeTensor = 5, kAttributeGraph = 6;
// TensorProto fields: the element type code, the int64_data list and the little-endian raw_data
// bytes.
constexpr uint32_t kTensorDataType = 2, kTensorInt64Data = 7, kTensorRawData = 9;
// The TensorProto data-type code for 64-bit signed integers.
constexpr uint64_t kTensorInt64 = 7;
constexpr uint32_t kValueInfoName = 1, kValueInfoType = 2;
// TypeProto nesting: tensor_type, then elem_type and shape, then dim, then dim_value.
constexpr uint32_t kTypeTensor = 1, kTensorTypeElement = 1, kTensorTypeShape = 2, kShapeDim = 1, kDimValue = 1;
constexpr uint64_t kElementFloat = 1;
// The rate the graph's Equal node compares `sr` with.
constexpr int64_t kSampleRate = 16000;

// Protocol-buffer wire types; the group types 3 and 4 are missing, so read_fields rejects any
// message that uses them.
enum Wire : uint32_t { kVarint = 0, kFixed64 = 1, kLength = 2, kFixed32 = 5 };

// One field of a message: its number and wire type, its value (varint) or
// payload (the rest), and its whole encoding, key included.
struct Field {
    uint32_t number = 0;
    uint32_t wire = 0;
    uint64_t value = 0;
    // Empty for varint fields; for fixed32 and fixed64 it is the raw 4 or 8 bytes.
    Bytes payload;
    // Lets unread fields be copied into the output exactly as they were encoded.
    Bytes whole;
};

// Decodes a base-128 varint at `at`, low 7 bits first, and advances `at`: bytes AC 02 give 0x2C |
// 2 << 7 = 300. It fails when the input ends mid-number or after ten bytes, when the shift would
// reach 64.
bool read_varint(Bytes in, std::size_t& at, uint64_t& out) {
    out = 0;
    for (unsigned shift = 0; shift < 64 && at < in.size(); shift += 7) {
        const unsigned char c = in[at++];
        out |= static_cast<uint64_t>(c & 0x7f) << shift;
        if ((c & 0x80) == 0) return true;
    }
    return false;
}

// The fields of one message in order; nothing when it is malformed.
std::optional<std::vector<Field>> read_fields(Bytes message) {
    std::vector<Field> fields;
    std::size_t at = 0;
    while (at < message.size()) {
        const std::size_t start = at;
        uint64_t key = 0;
        if (!read_varint(message, at, key)) return std::nullopt;
        Field f;
        // The key packs number << 3 | wire, so key 0x3A (58) is field 7, wire type 2: the model's
        // graph.
        f.number = static_cast<uint32_t>(key >> 3);
        f.wire = static_cast<uint32_t>(key & 7);
        uint64_t size = 0;
        switch (f.wire) {
        case kVarint:
            if (!read_varint(message, at, f.value)) return std::nullopt;
            break;
        case kFixed64: size = 8; break;
        case kFixed32: size = 4; break;
        case kLength:
            if (!read_varint(message, at, size)) return std::nullopt;
            break;
        default: return std::nullopt;
        }
        // Compared with the bytes remaining, not as at + size, so a huge declared length cannot
        // overflow the sum.
        if (size > message.size() - at) return std::nullopt;
        f.payload = message.subspan(at, static_cast<std::size_t>(size));
        at += static_cast<std::size_t>(size);
        // Spans from the key's first byte to the end of the payload.
        f.whole = message.subspan(start, at - start);
        fields.push_back(f);
    }
    return fields;
}

// Views the bytes as text without copying, so the view lives only as long as the model buffer.
std::string_view text(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Every view in a Node points into the model bytes.
struct Node {
    std::string_view op_type;
    std::vector<std::string_view> inputs, outputs;
    std::vector<Field> attributes;
};

std::optional<Node> read_node(Bytes message) {
    auto fields = read_fields(message);
    if (!fields) return std::nullopt;
    Node node;
    for (const Field& f : *fields) {
        // Strings and messages are all length-delimited, so other wire types cannot be the fields
        // read here.
        if (f.wire != kLength) continue;
        if (f.number == kNodeInput) node.inputs.push_back(text(f.payload));
        else if (f.number == kNodeOutput) node.outputs.push_back(text(f.payload));
        else if (f.number == kNodeOpType) node.op_type = text(f.payload);
        else if (f.number == kNodeAttribute) node.attributes.push_back(f);
    }
    return node;
}

// The payload of the attribute `name` held in field `number` (a tensor or a
// graph).
std::optional<Bytes> attribute(const Node& node, std::string_view name, uint32_t number) {
    // The first attribute whose name matches decides the result, even when it lacks field
    // `number`, and a malformed attribute before it ends the search with nothing.
    for (const Field& a : node.attributes) {
        auto fields = read_fields(a.payload);
        if (!fields) return std::nullopt;
        bool named = false;
        std::optional<Bytes> value;
        for (const Field& f : *fields) {
            if (f.wire != kLength) continue;
            if (f.number == kAttributeName) named = text(f.payload) == name;
            else if (f.number == number) value = f.payload;
        }
        if (named) return value;
    }
    return std::nullopt;
}

// Whether a tensor holds exactly one 64-bit integer, equal to `expected`.
bool holds_one_int64(Bytes tensor, int64_t expected) {
    auto fields = read_fields(tensor);
    if (!fields) return false;
    bool int64 = false;
    std::vector<uint64_t> values;
    for (const Field& f : *fields) {
        if (f.number == kTensorDataType && f.wire == kVarint) {
            // A later data_type field replaces an earlier one.
            int64 = f.value == kTensorInt64;
        } else if (f.number == kTensorInt64Data && f.wire == kVarint) {
            values.push_back(f.value);
        } else if (f.number == kTensorInt64Data && f.wire == kLength) {
            for (std::size_t at = 0; at < f.payload.size();) {
                uint64_t v = 0;
                if (!read_varint(f.payload, at, v)) return false;
                values.push_back(v);
            }
        } else if (f.number == kTensorRawData && f.wire == kLength) {
            // raw_data holds little-endian 8-byte words: 16000 = 0x3E80 is stored as 80 3E 00 00
            // 00 00 00 00.
            if (f.payload.size() % 8 != 0) return false;
            for (std::size_t at = 0; at < f.payload.size(); at += 8) {
                uint64_t v = 0;
                for (std::size_t i = 0; i < 8; ++i) v |= static_cast<uint64_t>(f.payload[at + i]) << (8 * i);
                values.push_back(v);
            }
        }
    }
    // Values from all three encodings are pooled, so one value in int64_data and one in raw_data
    // count as two and fail.
    return int64 && values.size() == 1 && static_cast<int64_t>(values[0]) == expected;
}

// Writes 7 bits a byte, low bits first, with the high bit set on all but the last: 300 becomes AC
// 02.
void put_varint(std::vector<unsigned char>& out, uint64_t v) {
    for (; v >= 0x80; v >>= 7) out.push_back(static_cast<unsigned char>(v | 0x80));
    out.push_back(static_cast<unsigned char>(v));
}

// Always wire type 2, so `number` must name a string, bytes or message field.
void put_field(std::vector<unsigned char>& out, uint32_t number, Bytes payload) {
    put_varint(out, (uint64_t{number} << 3) | kLength);
    put_varint(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
}

void put_text(std::vector<unsigned char>& out, uint32_t number, std::string_view s) {
    put_field(out, number, Bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size()));
}

void put_number(std::vector<unsigned char>& out, uint32_t number, uint64_t value) {
    put_varint(out, (uint64_t{number} << 3) | kVarint);
    put_varint(out, value);
}

// The payload of the one length-delimited field `number` of a message.
std::optional<Bytes> only_field(Bytes message, uint32_t number) {
    // Nothing when the field is absent, repeated or not length-delimited, so a value info with two
    // names is rejected.
    auto fields = read_fields(message);
    if (!fields) return std::nullopt;
    std::optional<Bytes> found;
    for (const Field& f : *fields) {
        if (f.number != number) continue;
        if (found || f.wire != kLength) return std::nullopt;
        found = f.payload;
    }
    return found;
}

// A graph input (a value-info message) declared as a float tensor of shape
// `dims`, when its declared type is a float tensor of that rank whose known
// dimensions agree; nothing otherwise.
std::optional<std::vector<unsigned char>> with_fixed_shape(Bytes info, std::span<const int64_t> dims) {
    // The name is reused as its raw bytes.
    auto name = only_field(info, kValueInfoName);
    auto type = only_field(info, kValueInfoType);
    if (!name || !type) return std::nullopt;
    auto tensor = only_field(*type, kTypeTensor);
    if (!tensor) return std::nullopt;
    auto tensor_fields = read_fields(*tensor);
    if (!tensor_fields) return std::nullopt;
    bool is_float = false;
    for (const Field& f : *tensor_fields)
        if (f.number == kTensorTypeElement && f.wire == kVarint) is_float = f.value == kElementFloat;
    auto shape = only_field(*tensor, kTensorTypeShape);
    if (!is_float || !shape) return std::nullopt;
    auto declared = read_fields(*shape);
    // The rank must match exactly: a declared [?, 576] is accepted for dims {1, 576}, a rank-3
    // shape is not.
    if (!declared || declared->size() != dims.size()) return std::nullopt;
    for (std::size_t k = 0; k < dims.size(); ++k) {
        const Field& dim = (*declared)[k];
        if (dim.number != kShapeDim || dim.wire != kLength) return std::nullopt;
        auto parts = read_fields(dim.payload);
        if (!parts) return std::nullopt;
        for (const Field& p : *parts)
            if (p.number == kDimValue && (p.wire != kVarint || p.value != static_cast<uint64_t>(dims[k]))) return std::nullopt;
    }

    // The rebuilt value info carries only the name and the fixed float type; any other field of
    // the original is not copied.
    std::vector<unsigned char> fixed_shape;
    for (int64_t d : dims) {
        std::vector<unsigned char> dim;
        put_number(dim, kDimValue, static_cast<uint64_t>(d));
        put_field(fixed_shape, kShapeDim, dim);
    }
    std::vector<unsigned char> fixed_tensor, fixed_type, out;
    put_number(fixed_tensor, kTensorTypeElement, kElementFloat);
    put_field(fixed_tensor, kTensorTypeShape, fixed_shape);
    put_field(fixed_type, kTypeTensor, fixed_tensor);
    put_field(out, kValueInfoName, *name);
    put_field(out, kValueInfoType, fixed_type);
    return out;
}

}  // namespace

// The model bytes must outlive nothing here: the result is a fresh buffer, while every view taken
// along the way points into `model`.
std::optional<std::vector<unsigned char>> silero_16k_graph(std::span<const unsigned char> model, int64_t frame_input) {
    auto top = read_fields(model);
    if (!top) return std::nullopt;
    const Field* graph = nullptr;
    for (const Field& f : *top) {
        if (f.number != kModelGraph) continue;
        // A model with two graph fields, or one that is not a message, is rejected.
        if (graph != nullptr || f.wire != kLength) return std::nullopt;
        graph = &f;
    }
    if (graph == nullptr) return std::nullopt;
    auto main = read_fields(graph->payload);
    if (!main) return std::nullopt;

    // The test: a constant 16000, `sr` compared with it, and the branch
    // taken when they are equal. Nothing else may read the constant or the
    // comparison.
    std::vector<std::pair<const Field*, Node>> nodes;
    for (const Field& f : *main) {
        if (f.number != kGraphNode) continue;
        auto node = read_node(f.payload);
        if (!node) return std::nullopt;
        // `&f` points into `*main`, which is not changed afterwards, so these pointers identify
        // the main graph's fields until the end.
        nodes.emplace_back(&f, std::move(*node));
    }
    const Field *constant = nullptr, *equal = nullptr, *branch = nullptr;
    std::string_view rate, same;
    const Node* choice = nullptr;
    // One pass in node order: the Equal is looked for only after the Constant is found, and the If
    // only after the Equal, so the three must appear in that order, and the first match of each
    // stage is kept.
    for (const auto& [field, node] : nodes) {
        if (constant == nullptr && node.op_type == "Constant" && node.outputs.size() == 1) {
            auto value = attribute(node, "value", kAttributeTensor);
            if (value && holds_one_int64(*value, kSampleRate)) {
                constant = field;
                rate = node.outputs[0];
            }
        } else if (constant != nullptr && equal == nullptr && node.op_type == "Equal" && node.inputs.size() == 2 &&
                   node.outputs.size() == 1 &&
                   ((node.inputs[0] == "sr" && node.inputs[1] == rate) || (node.inputs[0] == rate && node.inputs[1] == "sr"))) {
            equal = field;
            same = node.outputs[0];
        } else if (equal != nullptr && branch == nullptr && node.op_type == "If" && node.inputs.size() == 1 &&
                   node.inputs[0] == same) {
            branch = field;
            // Points into `nodes`, which no longer grows, so the pointer stays valid.
            choice = &node;
        }
    }
    if (branch == nullptr) return std::nullopt;
    // The three test nodes are dropped below, so any other reader of their outputs would be left
    // without a producer.
    for (const auto& [field, node] : nodes) {
        if (field == equal || field == branch) continue;
        for (std::string_view input : node.inputs)
            if (input == rate || input == same) return std::nullopt;
    }
    auto then_graph = attribute(*choice, "then_branch", kAttributeGraph);
    if (!then_graph) return std::nullopt;
    auto chosen = read_fields(*then_graph);
    if (!chosen) return std::nullopt;
    std::vector<std::string_view> results;
    for (const Field& f : *chosen) {
        // The branch's nodes are spliced in as plain nodes, so a branch that declares its own
        // inputs is rejected.
        if (f.number == kGraphInput) return std::nullopt;
        if (f.number != kGraphOutput) continue;
        auto info = read_fields(f.payload);
        if (!info) return std::nullopt;
        std::string_view name;
        for (const Field& i : *info)
            if (i.number == kValueInfoName && i.wire == kLength) name = text(i.payload);
        results.push_back(name);
    }
    // An If's outputs match its branch's outputs by position, so the counts must agree.
    if (results.size() != choice->outputs.size()) return std::nullopt;

    // The branch's nodes and tensors, then a node passing each of its
    // results on under the name the test's result had, then the rest of the
    // main graph (its inputs, outputs and the nodes that read the results).
    std::vector<unsigned char> body;
    body.reserve(graph->payload.size());
    // Only computation and tensors are taken from the branch; its own output list is replaced by
    // the Identity nodes below.
    for (const Field& f : *chosen)
        if (f.number == kGraphNode || f.number == kGraphInitializer || f.number == kGraphValueInfo ||
            f.number == kGraphSparseInitializer)
            body.insert(body.end(), f.whole.begin(), f.whole.end());
    // For a result named "x" and an If output named "y", this adds an Identity node from x to y,
    // named select_16k_y, so later nodes still read "y".
    for (std::size_t k = 0; k < results.size(); ++k) {
        std::vector<unsigned char> node;
        put_text(node, kNodeInput, results[k]);
        put_text(node, kNodeOutput, choice->outputs[k]);
        put_text(node, kNodeName, std::string("select_16k_") + std::string(choice->outputs[k]));
        put_text(node, kNodeOpType, "Identity");
        put_field(body, kGraphNode, node);
    }
    // vad.cpp passes 576 here: 64 context samples and a 512-sample frame.
    const std::array<int64_t, 2> input_shape{1, frame_input};
    // Matches the state tensors that vad.cpp creates and binds.
    const std::array<int64_t, 3> state_shape{2, 1, 128};
    for (const Field& f : *main) {
        // Dropping the If drops its other branch with it.
        if (&f == constant || &f == equal || &f == branch) continue;
        if (f.number == kGraphInput && f.wire == kLength) {
            const auto name = only_field(f.payload, kValueInfoName);
            std::optional<std::vector<unsigned char>> fixed;
            if (name && text(*name) == "input") fixed = with_fixed_shape(f.payload, input_shape);
            else if (name && text(*name) == "state") fixed = with_fixed_shape(f.payload, state_shape);
            // When the declared type does not allow the shape, the input falls through and is
            // copied unchanged.
            if (fixed) {
                put_field(body, kGraphInput, *fixed);
                continue;
            }
        }
        body.insert(body.end(), f.whole.begin(), f.whole.end());
    }

    std::vector<unsigned char> out;
    out.reserve(model.size());
    // The other model fields keep their order, and only the graph field is re-encoded in place.
    for (const Field& f : *top) {
        if (&f == graph) put_field(out, kModelGraph, body);
        else out.insert(out.end(), f.whole.begin(), f.whole.end());
    }
    return out;
}

}  // namespace sorvanta::audio
