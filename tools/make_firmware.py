#!/usr/bin/env python3
"""Makes the project's own synthetic firmware packages and HEX test fixtures.

The loudspeakers' firmware is not available to the project, so the two
resource packages are synthetic images with the shape the update flows
expect. This script shares no code with the program's reader: it writes
Intel HEX from a described memory image and wraps it as an "oafw" package
(20-byte header, HEX text, the CRC-32 again in the last four bytes).

  make_firmware.py builtin OUT.dat      the built-in package (version 1.8.0)
  make_firmware.py fixup OUT.dat        the bootloader fix-up package
  make_firmware.py image OUT.dat [--version 1.8.0] [--body N] [--seed S]
                   [--product 3] [--row0 0|1] [--config 0|1] [--hex 1]
  make_firmware.py pack IN.hex OUT.dat [--version V] [--product P]
  make_firmware.py random --seed S [--count N] OUT.hex
                   seeded random layouts; with a count, OUT is a prefix and
                   seeds S to S+N-1 go to OUT<seed>.hex

The firmware body at 0x800 opens with a 16-byte descriptor that only the
simulated loudspeakers of the tests read: "ZR5F", the version (u32: build,
minor, major), the length of the bytes after the descriptor and their
CRC-32, all little-endian.
"""
import random
import struct
import sys
import zlib

MAGIC = b"oafw"
FORMAT = 0x01000000
PRODUCT_ZR5 = 3
DESCRIPTOR_MAGIC = b"ZR5F"
PROGRAM_START = 0x800


def parse_version(text):
    major, minor, build = (int(x) for x in text.split("."))
    return (major << 24) | (minor << 16) | build


def package(hex_text, version, product=PRODUCT_ZR5):
    payload = hex_text.encode("ascii")
    covered = struct.pack("<I", version) + payload
    crc = zlib.crc32(covered) & 0xFFFFFFFF
    return MAGIC + struct.pack("<III", FORMAT, product, crc) + covered + struct.pack("<I", crc)


def record(address, rtype, data, lower=False):
    body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, rtype]) + bytes(data)
    check = (-sum(body)) & 0xFF
    text = ":" + (body + bytes([check])).hex().upper()
    return text.lower() if lower else text


def hex_from_regions(regions, per_record=32, newline="\n"):
    """regions: list of (absolute address, bytes); each region gets an
    extended linear address record when it lies in another 64 KiB page."""
    lines = []
    page = 0
    for address, data in regions:
        offset = 0
        while offset < len(data):
            here = address + offset
            if (here >> 16) != page:
                page = here >> 16
                lines.append(record(0, 4, [(page >> 8) & 0xFF, page & 0xFF]))
            low = here & 0xFFFF
            count = min(per_record, len(data) - offset, 0x10000 - low)
            lines.append(record(low, 0, data[offset:offset + count]))
            offset += count
    lines.append(record(0, 1, []))
    return newline.join(lines) + newline


def body_bytes(size, seed):
    """Deterministic program bytes with runs of 0xFF and the bytes the
    bootloader packets must escape."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        kind = rng.randrange(8)
        if kind == 0:
            out += b"\xff" * rng.randrange(8, 600)
        elif kind == 1:
            out += bytes(rng.choice([0x04, 0x05, 0x0E, 0x0F, 0x84, 0x85, 0x8E, 0x8F, 0xF0, 0xF7])
                         for _ in range(rng.randrange(1, 16)))
        else:
            out += bytes(rng.randrange(256) for _ in range(rng.randrange(16, 256)))
    return bytes(out[:size])


def firmware_regions(version, body_size, seed, row0=True, config=True):
    rest = body_bytes(body_size, seed)
    descriptor = DESCRIPTOR_MAGIC + struct.pack("<III", version, len(rest), zlib.crc32(rest) & 0xFFFFFFFF)
    regions = []
    if row0:
        rng = random.Random(seed + 1)
        regions.append((0, bytes(rng.randrange(256) for _ in range(64))))
    regions.append((PROGRAM_START, descriptor + rest))
    if config:
        regions.append((0x200000, bytes([0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x0E, 0x84, 0x04, 0xF7])))
        regions.append((0x300000, bytes([0xA5, 0x5A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06])))
    return regions


def fixup_regions():
    # The new bootloader: one block from 0 that ends below the program and
    # is no whole number of 64-byte rows.
    rng = random.Random(1000)
    return [(0, bytes(rng.randrange(256) for _ in range(0x5A0 + 23)))]


def random_layout(seed):
    """A seeded layout for the differential test against objcopy: ascending
    records inside each 64 KiB page, gaps on both sides of the 1024-byte
    rule, records of 1 to 255 bytes, lowercase digits and CRLF now and then,
    pages sometimes listed out of order, the end record last."""
    rng = random.Random(seed)
    lower = rng.random() < 0.3
    newline = "\r\n" if rng.random() < 0.3 else "\n"
    pages = sorted(rng.sample(range(0, 4), rng.randrange(1, 4)))
    chunks = []
    for page in pages:
        lines = [record(0, 4, [0, page], lower)] if page or rng.random() < 0.5 else []
        address = rng.choice([0, rng.randrange(0, 0x800)])
        for _ in range(rng.randrange(1, 40)):
            count = rng.choice([1, 7, 8, 16, 32, 255, rng.randrange(1, 256)])
            if address + count > 0xFFFF:
                break
            lines.append(record(address, 0, [rng.randrange(256) for _ in range(count)], lower))
            address += count
            gap = rng.choice([0, 0, 0, rng.randrange(1, 64), 1023, 1024, 1025, rng.randrange(1026, 5000)])
            address += gap
            if address > 0xFF00:
                break
        chunks.append(lines)
    if len(chunks) > 1 and rng.random() < 0.3 and all(c and c[0].startswith(":02000004") for c in chunks):
        rng.shuffle(chunks)
    lines = [line for chunk in chunks for line in chunk]
    lines.append(record(0, 1, [], lower))
    return newline.join(lines) + newline


OPTIONS = ("version", "body", "seed", "product", "row0", "config", "hex", "count")


def main(argv):
    if any(a in ("-h", "--help") for a in argv[1:]):
        print("Usage: make_firmware.py COMMAND [ARGUMENTS] OUT\n\n" + __doc__)
        return 0
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    command, out = argv[1], argv[-1]
    if out.startswith("-"):
        print("make_firmware.py: the last argument is the output file, not %s" % out, file=sys.stderr)
        return 2
    opts = {}
    args = argv[2:-1]
    i = 0
    positional = []
    while i < len(args):
        if args[i].startswith("-"):
            name = args[i][2:] if args[i].startswith("--") else ""
            if name not in OPTIONS or i + 1 >= len(args):
                print("make_firmware.py: unknown option or missing value: %s" % args[i], file=sys.stderr)
                return 2
            opts[name] = args[i + 1]
            i += 2
        else:
            positional.append(args[i])
            i += 1
    product = int(opts.get("product", PRODUCT_ZR5))
    if command == "builtin":
        version = parse_version("1.8.0")
        data = package(hex_from_regions(firmware_regions(version, 40 * 1024, 7)), version)
    elif command == "fixup":
        data = package(hex_from_regions(fixup_regions()), parse_version("1.0.0"))
    elif command == "image":
        version = parse_version(opts.get("version", "1.8.0"))
        regions = firmware_regions(version, int(opts.get("body", 40 * 1024)), int(opts.get("seed", 7)),
                                   opts.get("row0", "1") == "1", opts.get("config", "1") == "1")
        text = hex_from_regions(regions)
        data = text.encode("ascii") if "hex" in opts else package(text, version, product)
    elif command == "pack":
        with open(positional[0], "r", newline="") as f:
            data = package(f.read(), parse_version(opts.get("version", "1.8.0")), product)
    elif command == "random":
        seed = int(opts["seed"])
        if "count" not in opts:
            data = random_layout(seed).encode("ascii")
        else:
            for s in range(seed, seed + int(opts["count"])):
                with open("%s%d.hex" % (out, s), "wb") as f:
                    f.write(random_layout(s).encode("ascii"))
            return 0
    else:
        print(__doc__, file=sys.stderr)
        return 2
    with open(out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
