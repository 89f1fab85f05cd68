#!/usr/bin/env python3
"""Writes a C++ source holding one file's bytes behind a function that
returns them as a std::span over a static array.

    tools/theme-art/embed_bytes.py FILE OUT.cpp NAMESPACE FUNCTION
"""
import sys


def main(src, out, namespace, function):
    data = open(src, "rb").read()
    lines = []
    for i in range(0, len(data), 24):
        lines.append("    " + ", ".join(str(b) for b in data[i:i + 24]) + ",")
    body = "\n".join(lines)
    text = f"""// Generated from {src.split('/')[-1]} by tools/theme-art/embed_bytes.py; do not edit.
#include <cstdint>
#include <span>

namespace {namespace} {{

namespace {{
constexpr std::uint8_t BYTES[{len(data)}] = {{
{body}
}};
}}  // namespace

std::span<const std::uint8_t> {function}() {{ return BYTES; }}

}}  // namespace {namespace}
"""
    with open(out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main(*sys.argv[1:5])
