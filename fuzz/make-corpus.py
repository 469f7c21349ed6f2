#!/usr/bin/env python3
"""Writes a corpus of small TGA frames into a folder.

good-*.tga are frames of every kind that Kelmora reads; bad-*.tga are
broken or unsupported ones, each of which it must refuse. With
--expected DIR, each good frame's decoded pixels (rows from the top,
channels in grey / grey+alpha / RGB / RGBA order) go to DIR/<name>.raw.

usage: make-corpus.py FOLDER [--expected DIR]
"""

import os
import struct
import sys

# The size of most frames: the fuzzer's fixed first frames have it too,
# so that these frames also reach the copy as the second frame.
W, H = 4, 3

TOP = 0x20  # descriptor bit: rows are stored from the top


def header(image_type, width, height, bits, descriptor=0, id_length=0,
           map_type=0, map_first=0, map_length=0, map_bits=0):
    return struct.pack('<BBBHHBHHHHBB', id_length, map_type, image_type,
                       map_first, map_length, map_bits, 0, 0,
                       width, height, bits, descriptor)


# --- pixels -------------------------------------------------------------

def pattern(count, channels, seed):
    """count distinct-ish pixels, each a tuple of channel values."""
    return [tuple((p * 37 + c * 91 + seed * 53 + 17) & 0xFF for c in range(channels))
            for p in range(count)]


def with_runs(pixels):
    """The same number of pixels, with runs of equal ones (some crossing
    rows) among single ones, so that RLE gets both kinds of packet."""
    out = list(pixels)
    n = len(out)
    for start, length in ((0, 5), (8, 4)):
        for i in range(start, min(n, start + length)):
            out[i] = out[start]
    return out


def store_order(rows, top):
    """Row list in the order the file stores it."""
    return rows if top else rows[::-1]


def encode_pixel(value, bits, grey):
    """File bytes of one decoded pixel value."""
    if bits == 8:
        return bytes(value)
    if bits == 16 and grey:
        return bytes(value)                    # grey, alpha
    if bits in (15, 16):
        r, g, b = value                        # 5 bits each
        return struct.pack('<H', (r << 10) | (g << 5) | b)
    if bits == 24:
        r, g, b = value
        return bytes((b, g, r))
    r, g, b, a = value
    return bytes((b, g, r, a))


def decoded(value, bits, grey):
    """The pixel as the reader returns it."""
    if bits in (15, 16) and not grey:
        return tuple(c * 255 // 31 for c in value)
    return value


def channels_of(bits, grey):
    if bits == 8:
        return 1
    if bits == 16 and grey:
        return 2
    if bits in (15, 16):
        return 3
    return bits // 8


def raw_values(count, bits, grey, seed):
    """count pixel values that the bit depth can hold."""
    if bits in (15, 16) and not grey:
        return [tuple(c & 31 for c in p) for p in pattern(count, 3, seed)]
    return pattern(count, channels_of(bits, grey), seed)


def rle_packets(units):
    """Run-length packets over a list of byte strings, one per pixel; also
    the offsets where each packet starts, with its kind."""
    out = bytearray()
    marks = []
    i = 0
    while i < len(units):
        run = 1
        while i + run < len(units) and run < 128 and units[i + run] == units[i]:
            run += 1
        if run >= 2:
            marks.append((len(out), 'run', run))
            out.append(0x80 | (run - 1))
            out += units[i]
            i += run
            continue
        raw = 1
        while (i + raw < len(units) and raw < 128
               and (i + raw + 1 >= len(units) or units[i + raw] != units[i + raw + 1])):
            raw += 1
        marks.append((len(out), 'raw', raw))
        out.append(raw - 1)
        for unit in units[i:i + raw]:
            out += unit
        i += raw
    return bytes(out), marks


class Frame:
    """One frame file, its regions, and the pixels it decodes to."""

    def __init__(self, data, regions, pixels=None, packets=()):
        self.data = data
        self.regions = regions        # [(name, start, end)]
        self.pixels = pixels          # decoded bytes, rows from the top
        self.packets = packets        # [(offset in file, kind, count)]


def pixel_body(units, rle, start):
    """The pixel data of the given pixel units, run-length packed or not,
    and where each packet begins (file offset, kind, count)."""
    if not rle:
        return b''.join(units), ()
    body, marks = rle_packets(units)
    return body, [(start + offset, kind, count) for offset, kind, count in marks]


def true_colour(bits, grey=False, rle=False, top=False, image_id=b'',
                width=W, height=H, seed=1, runs=True, trailer=b'', values=None):
    if values is None:
        values = raw_values(width * height, bits, grey, seed)
        if runs:
            values = with_runs(values)
    rows = [values[y * width:(y + 1) * width] for y in range(height)]
    units = [encode_pixel(v, bits, grey) for row in store_order(rows, top) for v in row]
    alpha = 8 if bits == 32 or (bits == 16 and grey) else (1 if bits == 16 else 0)
    image_type = (3 if grey else 2) + (8 if rle else 0)
    head = header(image_type, width, height, bits, alpha | (TOP if top else 0),
                  id_length=len(image_id))
    start = len(head) + len(image_id)
    body, packets = pixel_body(units, rle, start)
    pixels = b''.join(bytes(decoded(v, bits, grey)) for row in rows for v in row)
    regions = [('header', 0, 18), ('id', 18, start), ('pixels', start, start + len(body))]
    return Frame(head + image_id + body + trailer, regions, pixels, packets)


def colour_mapped(map_bits, index_bits=8, rle=False, top=False, image_id=b'',
                  width=W, height=H, entries=5, seed=2, index_fix=None):
    palette = raw_values(entries, map_bits, False, seed)
    indices = with_runs([(p * 3) % entries for p in range(width * height)])
    if index_fix:
        index_fix(indices)
    rows = [indices[y * width:(y + 1) * width] for y in range(height)]
    pack = '<B' if index_bits == 8 else '<H'
    units = [struct.pack(pack, i) for row in store_order(rows, top) for i in row]
    map_data = b''.join(encode_pixel(p, map_bits, False) for p in palette)
    head = header(9 if rle else 1, width, height, index_bits, TOP if top else 0,
                  id_length=len(image_id), map_type=1, map_length=entries, map_bits=map_bits)
    map_start = len(head) + len(image_id)
    start = map_start + len(map_data)
    body, packets = pixel_body(units, rle, start)
    pixels = None
    if all(i < entries for i in indices):
        pixels = b''.join(bytes(decoded(palette[i], map_bits, False)) for row in rows for i in row)
    regions = [('header', 0, 18), ('id', 18, map_start), ('map', map_start, start),
               ('pixels', start, start + len(body))]
    return Frame(head + image_id + map_data + body, regions, pixels, packets)


# --- the corpus ---------------------------------------------------------

def good_frames():
    frames = {}
    for bits in (15, 16, 24, 32):
        for top in (False, True):
            for rle in (False, True):
                name = 't%d-b%d-%s' % (10 if rle else 2, bits, 'top' if top else 'bottom')
                frames[name] = true_colour(bits, rle=rle, top=top)
    for bits in (8, 16):
        for top in (False, True):
            for rle in (False, True):
                name = 't%d-b%d-%s' % (11 if rle else 3, bits, 'top' if top else 'bottom')
                frames[name] = true_colour(bits, grey=True, rle=rle, top=top)
    for map_bits in (8, 15, 16, 24, 32):
        for index_bits in (8, 16):
            for rle in (False, True):
                top = (map_bits + index_bits) % 16 == 0
                name = 't%d-m%d-i%d-%s' % (9 if rle else 1, map_bits, index_bits,
                                          'top' if top else 'bottom')
                frames[name] = colour_mapped(map_bits, index_bits, rle=rle, top=top)
    frames['t2-b24-id'] = true_colour(24, image_id=b'frame 0')
    frames['t10-b32-id-top'] = true_colour(32, rle=True, top=True, image_id=b'id')
    frames['t1-m24-i8-id'] = colour_mapped(24, image_id=b'a longer image id')
    frames['t9-m32-i16-id'] = colour_mapped(32, 16, rle=True, image_id=b'map')
    frames['t11-b8-id-top'] = true_colour(8, grey=True, rle=True, top=True, image_id=b'\0\1\2')
    frames['t2-b24-1x1'] = true_colour(24, width=1, height=1)
    # Runs longer than the 128 pixels that one packet holds.
    frames['t10-b32-long-runs'] = true_colour(
        32, rle=True, top=True, width=16, height=9, values=[(9, 8, 7, 6)] * 130 + [(1, 2, 3, 4)] * 14)
    frames['t10-b24-raw-only'] = true_colour(24, rle=True, runs=False)
    # A TGA 2.0 footer after the pixels is no part of the image.
    frames['t2-b32-footer'] = true_colour(32, trailer=b'\0' * 8 + b'TRUEVISION-XFILE.\0')
    return frames


def cuts(frame, name, regions=None):
    """The frame cut short at the start, just inside, the middle and the
    last byte of each of its regions."""
    out = {}
    for region, start, end in frame.regions:
        if start >= end or (regions and region not in regions):
            continue
        for length in sorted({start, start + 1, (start + end) // 2, end - 1}):
            if length < len(frame.data):
                out['cut-%s-%s-%d' % (name, region, length)] = frame.data[:length]
    return out


def packet_cuts(frame, name):
    """The frame cut short inside its first raw packet, its first run
    packet and its last packet: just after the count, and inside a pixel."""
    out = {}
    chosen = []
    for kind in ('raw', 'run'):
        chosen += [p for p in frame.packets if p[1] == kind][:1]
    chosen.append(frame.packets[-1])
    for offset, kind, count in chosen:
        for length in (offset + 1, offset + 2):
            if length < len(frame.data):
                out['cut-%s-%s-packet-at-%d-%d' % (name, kind, offset, length)] = frame.data[:length]
    return out


def patched(data, offset, values):
    data = bytearray(data)
    data[offset:offset + len(values)] = values
    return bytes(data)


def past_the_end(good):
    """Frames whose last run-length packet runs on past the last pixel:
    the decoder stops at the last pixel, so they hold the same picture."""
    frames = {}
    for name in ('t10-b24-bottom', 't9-m24-i8-top', 't11-b16-top', 't10-b32-long-runs',
                 't10-b24-raw-only'):
        frame = good[name]
        offset, kind, count = frame.packets[-1]
        assert count < 128
        pixel_bytes = (len(frame.data) - offset - 1) // (count if kind == 'raw' else 1)
        if kind == 'run':
            data = patched(frame.data, offset, bytes((0x80 | count,)))
        else:
            data = patched(frame.data, offset, bytes((count,))) + bytes(pixel_bytes)
        frames['rle-past-end-%s-%s' % (kind, name)] = Frame(data, frame.regions, frame.pixels)
        if kind == 'raw':
            # The count alone is too large; the file holds only the pixels due.
            frames['rle-past-end-short-%s' % name] = Frame(
                patched(frame.data, offset, bytes((count,))), frame.regions, frame.pixels)
    long_run = header(10, W, H, 24) + bytes((0xFF, 1, 2, 3))  # one run of 128 pixels for W x H
    frames['rle-one-run-of-128'] = Frame(long_run, [], bytes((3, 2, 1)) * (W * H))
    return frames


def bad_frames(good):
    frames = {}
    # Cut short in every region: the header once, the rest for frames
    # that have an ID, a colour map and run-length packets.
    frames.update(cuts(good['t2-b24-bottom'], 't2-b24', ('header', 'pixels')))
    for name in ('t2-b24-id', 't1-m24-i8-id', 't9-m32-i16-id', 't10-b32-id-top',
                 't11-b8-id-top'):
        frames.update(cuts(good[name], name, ('id', 'map', 'pixels')))
    for name in ('t10-b24-bottom', 't9-m16-i8-bottom', 't10-b32-long-runs', 't9-m32-i16-id'):
        frames.update(packet_cuts(good[name], name))
    frames['empty'] = b''

    # Zero and huge sizes. The huge ones have only a few pixels.
    plain = good['t2-b24-bottom'].data
    frames['width-0'] = patched(plain, 12, struct.pack('<H', 0))
    frames['height-0'] = patched(plain, 14, struct.pack('<H', 0))
    frames['width-0-height-0'] = patched(plain, 12, struct.pack('<HH', 0, 0))
    frames['width-65535'] = patched(plain, 12, struct.pack('<H', 65535))
    frames['height-65535'] = patched(plain, 14, struct.pack('<H', 65535))
    frames['65535x65535-b32'] = patched(good['t2-b32-bottom'].data, 12,
                                        struct.pack('<HH', 65535, 65535))
    frames['65535x65535-rle'] = patched(good['t10-b32-bottom'].data, 12,
                                        struct.pack('<HH', 65535, 65535))
    frames['4x65535-rle'] = patched(good['t10-b24-bottom'].data, 14, struct.pack('<H', 65535))
    frames['65535x4-map'] = patched(good['t9-m24-i8-top'].data, 12, struct.pack('<H', 65535))
    # A sheet of 2 x 1 such cells is over 2 GB, a single one is not.
    frames['32768x16384-b32'] = patched(good['t2-b32-bottom'].data, 12,
                                        struct.pack('<HH', 32768, 16384))

    # Colour-map indices past the map.
    def last_is(value):
        return lambda indices: indices.__setitem__(len(indices) - 1, value)

    frames['map-index-equals-length'] = colour_mapped(24, index_fix=last_is(5)).data
    frames['map-index-255'] = colour_mapped(32, top=True, index_fix=last_is(255)).data
    frames['map-index16-300'] = colour_mapped(16, 16, index_fix=last_is(300)).data
    frames['map-index-past-rle-run'] = colour_mapped(
        24, rle=True, index_fix=lambda ix: ix.__setitem__(slice(0, 5), [7] * 5)).data
    frames['map-index-past-rle-raw'] = colour_mapped(
        15, 16, rle=True, index_fix=lambda ix: ix.__setitem__(6, 40000)).data
    mapped = good['t1-m24-i8-top'].data
    frames['map-length-0'] = patched(mapped, 5, struct.pack('<H', 0))
    frames['map-first-entry-2'] = patched(mapped, 3, struct.pack('<H', 2))
    frames['map-longer-than-file'] = patched(mapped, 5, struct.pack('<H', 4000))

    # Types, map types and depths that are not read.
    for image_type in (0, 4, 8, 12, 32, 33, 128, 255):
        frames['type-%d' % image_type] = patched(plain, 2, bytes((image_type,)))
    frames['type-1-without-map'] = patched(plain, 2, bytes((1,)))
    frames['type-2-with-map'] = patched(mapped, 2, bytes((2,)))
    frames['map-type-2'] = patched(mapped, 1, bytes((2,)))
    frames['map-type-255'] = patched(plain, 1, bytes((255,)))
    for bits in (0, 1, 4, 7, 12, 23, 31, 33, 48, 64, 255):
        frames['depth-%d' % bits] = patched(plain, 16, bytes((bits,)))
    for bits in (4, 24, 32):
        frames['index-depth-%d' % bits] = patched(mapped, 16, bytes((bits,)))
    for bits in (0, 4, 12, 31, 33):
        frames['map-depth-%d' % bits] = patched(mapped, 7, bytes((bits,)))

    # Not TGA at all, whatever the name says.
    frames['png-signature'] = b'\x89PNG\r\n\x1a\n' + bytes(40)
    frames['bmp-signature'] = b'BM' + bytes(60)
    frames['text'] = b'This is not an image.\n' * 3
    return frames


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != '--expected'):
        sys.stderr.write(__doc__)
        return 2
    folder = argv[1]
    expected = argv[3] if len(argv) == 4 else None
    os.makedirs(folder, exist_ok=True)
    if expected:
        os.makedirs(expected, exist_ok=True)
    good = good_frames()
    for name, frame in list(good.items()) + list(past_the_end(good).items()):
        with open(os.path.join(folder, 'good-%s.tga' % name), 'wb') as f:
            f.write(frame.data)
        if expected:
            with open(os.path.join(expected, 'good-%s.raw' % name), 'wb') as f:
                f.write(frame.pixels)
    for name, data in bad_frames(good).items():
        with open(os.path.join(folder, 'bad-%s.tga' % name), 'wb') as f:
            f.write(data)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
