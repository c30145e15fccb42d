#!/usr/bin/env python3
"""Makes ggml's Vulkan backend compile against Debian 12's Vulkan headers.

Those headers predate VK_EXT_layer_settings, so the block that asks the
validation layer for best-practice checks is compiled only when the headers
know the extension; otherwise the instance is created from the application
info, layers and extensions alone. Idempotent: a patched file is left as is.
"""
import sys

MARK = "/* sorvanta: layer-settings guard */"
path = sys.argv[1]
src = open(path, encoding="utf-8").read()
if MARK in src:
    sys.exit(0)

start_text = "    VkBool32 enable_best_practice = layer_settings;\n"
end_text = ("    vk::InstanceCreateInfo instance_create_info(vk::InstanceCreateFlags{}, "
            "&app_info, layers, extensions, &layer_setting_info);\n")
start = src.find(start_text)
end = src.find(end_text, start)
if start < 0 or end < 0:
    sys.exit("patch_ggml_vulkan: expected instance-creation block not found in " + path)
end += len(end_text)
guarded = (
    MARK + "\n#if defined(VK_EXT_layer_settings) && VK_HEADER_VERSION >= 261\n"
    + src[start:end]
    + "#else\n"
    + "    (void)layer_settings;\n"
    + "    vk::InstanceCreateInfo instance_create_info(vk::InstanceCreateFlags{}, &app_info, layers, extensions);\n"
    + "#endif\n"
)
open(path, "w", encoding="utf-8").write(src[:start] + guarded + src[end:])
