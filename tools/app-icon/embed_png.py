#!/usr/bin/env python3
"""Writes a C++ source holding one file's bytes as
`call::app_icon::detail::ICON_PNG` (a std::span over a static array).

    tools/app-icon/embed_png.py apps/call/assets/icon.png OUT.cpp
"""
import sys


def main(src, out):
    data = open(src, "rb").read()
    lines = []
    for i in range(0, len(data), 24):
        lines.append("    " + ", ".join(str(b) for b in data[i:i + 24]) + ",")
    body = "\n".join(lines)
    text = f"""// Generated from {src.split('/')[-1]} by tools/app-icon/embed_png.py; do not edit.
#include <cstdint>
#include <span>

namespace call::app_icon::detail {{

namespace {{
constexpr std::uint8_t BYTES[{len(data)}] = {{
{body}
}};
}}  // namespace

std::span<const std::uint8_t> icon_png() {{ return BYTES; }}

}}  // namespace call::app_icon::detail
"""
    with open(out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
