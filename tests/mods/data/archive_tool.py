#!/usr/bin/env python3
"""ZIP archives for the .snesmod tests, made and read with python's zipfile.

usage: archive_tool.py make DIR SPECS.json  SPECS: {"<archive name>": [{"name",
                                             "text" | "hex" | "zeros_deflated" (a
                                             deflated run of that many zeros),
                                             "method": "stored"|"deflated"|"bzip2",
                                             "declared": size to write as the
                                             uncompressed size, "crc": crc to write,
                                             "compressed": size to write as the
                                             compressed size, "local_offset": offset to
                                             write for the local record}]};
                                             a name may hold NUL and control bytes
                                             (zipfile would cut it at a NUL, so they
                                             are written over a stand-in name)
       archive_tool.py entries ARCHIVE       "<path> <sha256>" of every file entry
                                             as an extraction gives it (\\ as /)
       archive_tool.py tree DIR              "<path> <sha256>" of every file below DIR
"""
import hashlib
import json
import os
import posixpath
import struct
import sys
import zipfile
import zlib

METHODS = {'stored': zipfile.ZIP_STORED, 'deflated': zipfile.ZIP_DEFLATED, 'bzip2': zipfile.ZIP_BZIP2}


def content(entry):
    if 'text' in entry:
        return entry['text'].encode()
    if 'hex' in entry:
        return bytes.fromhex(entry['hex'])
    return b''


def deflated_zeros(count):
    """A raw DEFLATE stream of `count` zero bytes (a multiple of 1 MiB): after
    a sync flush every further MiB compresses to the same bytes, so the stream
    is made without compressing it all."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    chunk = b'\0' * (1 << 20)
    first = c.compress(chunk) + c.flush(zlib.Z_SYNC_FLUSH)
    steady = c.compress(chunk) + c.flush(zlib.Z_SYNC_FLUSH)
    return first + steady * ((count >> 20) - 1) + b'\x03\x00'


def stand_in(name):
    return ''.join(c if ' ' <= c < '\x7f' or c > '\x7f' else '_' for c in name)


def make(out, spec):
    with zipfile.ZipFile(out, 'w') as z:
        for e in spec:
            info = zipfile.ZipInfo(stand_in(e['name']), date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = METHODS[e.get('method', 'deflated')]
            if 'zeros_deflated' in e:
                info.compress_type = zipfile.ZIP_STORED
                z.writestr(info, deflated_zeros(e['zeros_deflated']))
                e.setdefault('patch', {})['method'] = 8
                continue
            z.writestr(info, content(e))
    data = bytearray(open(out, 'rb').read())
    # Central directory edits: declared size, CRC, method.
    end = data.rfind(b'PK\x05\x06')
    count, size, offset = struct.unpack_from('<HII', data, end + 10)
    pos = offset
    for e in spec:
        assert data[pos:pos + 4] == b'PK\x01\x02'
        n, m, k = struct.unpack_from('<HHH', data, pos + 28)
        local = struct.unpack_from('<I', data, pos + 42)[0]
        raw = e['name'].encode()
        if raw != stand_in(e['name']).encode():
            assert len(raw) == n and struct.unpack_from('<H', data, local + 26)[0] == n
            data[pos + 46:pos + 46 + n] = raw
            data[local + 30:local + 30 + n] = raw
        if 'declared' in e:
            struct.pack_into('<I', data, pos + 24, e['declared'])
        if 'crc' in e:
            struct.pack_into('<I', data, pos + 16, e['crc'])
        if 'compressed' in e:
            struct.pack_into('<I', data, pos + 20, e['compressed'])
        if 'local_offset' in e:
            struct.pack_into('<I', data, pos + 42, e['local_offset'])
        if e.get('patch', {}).get('method'):
            struct.pack_into('<H', data, pos + 10, e['patch']['method'])
            struct.pack_into('<H', data, local + 8, e['patch']['method'])
            struct.pack_into('<I', data, pos + 24, e.get('declared', 1024))
        pos += 46 + n + m + k
    open(out, 'wb').write(data)


def entries(archive):
    files = {}
    with zipfile.ZipFile(archive) as z:
        for info in z.infolist():
            name = info.filename.replace('\\', '/')
            if name.endswith('/'):
                continue
            # A later entry of the same name replaces the earlier one.
            files[posixpath.normpath(name)] = hashlib.sha256(z.read(info)).hexdigest()
    return sorted('%s %s' % item for item in files.items())


def tree(root):
    rows = []
    for d, _, files in os.walk(root):
        for f in files:
            p = os.path.join(d, f)
            rows.append('%s %s' % (os.path.relpath(p, root), hashlib.sha256(open(p, 'rb').read()).hexdigest()))
    return sorted(rows)


def main():
    if sys.argv[1] == 'make':
        for name, spec in json.load(open(sys.argv[3])).items():
            make(os.path.join(sys.argv[2], name), spec)
    elif sys.argv[1] == 'entries':
        print('\n'.join(entries(sys.argv[2])))
    elif sys.argv[1] == 'tree':
        print('\n'.join(tree(sys.argv[2])))
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
