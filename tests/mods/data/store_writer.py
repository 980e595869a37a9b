#!/usr/bin/env python3
"""Package archives for the export tests, written from the archive's header
tables with struct alone, and read back with zipfile.

usage: store_writer.py pack DIR OUT   the stored archive of every regular file
                                      below DIR (links to folders not followed,
                                      links to files by their own name), its
                                      SHA-256 printed
       store_writer.py read ARCHIVE   zipfile's testzip, then "<name> <sha256>"
                                      of every entry in the archive's order
       store_writer.py tree DIR       "<name> <sha256>" of every file the
                                      archive of DIR holds, in its order
       store_writer.py sha256 FILE... hashlib's digest of each file, a line each
       store_writer.py link OUT NAME TARGET MANIFEST
                                      an archive holding MANIFEST as
                                      manifest.toml and an entry NAME marked as
                                      a symbolic link to TARGET; its SHA-256
                                      printed
"""
import hashlib
import os
import struct
import sys
import zipfile
import zlib


def files_below(root):
    found = []
    for d, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(d, name)
            if os.path.isfile(path):  # follows a link
                rel = os.path.relpath(path, root)
                found.append(tuple(os.fsencode(rel).split(b'/')))
    # Component by component, each compared as bytes.
    return sorted(found)


def pack(root):
    body, directory = bytearray(), bytearray()
    entries = files_below(root)
    for parts in entries:
        name = b'/'.join(parts)
        data = open(os.path.join(os.fsencode(root), name), 'rb').read()
        crc = zlib.crc32(data)
        offset = len(body)
        body += struct.pack('<4sHHHHHIIIHH', b'PK\x03\x04', 20, 0, 0, 0, 0, crc, len(data), len(data), len(name), 0)
        body += name + data
        directory += struct.pack('<4sHHHHHHIIIHHHHHII', b'PK\x01\x02', 20, 20, 0, 0, 0, 0, crc, len(data), len(data),
                                 len(name), 0, 0, 0, 0, 0, offset)
        directory += name
    end = struct.pack('<4sHHHHIIH', b'PK\x05\x06', 0, 0, len(entries), len(entries), len(directory), len(body), 0)
    return bytes(body + directory + end)


def main():
    command = sys.argv[1] if len(sys.argv) > 1 else ''
    if command == 'pack':
        blob = pack(sys.argv[2])
        open(sys.argv[3], 'wb').write(blob)
        print(hashlib.sha256(blob).hexdigest())
    elif command == 'read':
        with zipfile.ZipFile(sys.argv[2]) as z:
            bad = z.testzip()
            if bad is not None:
                sys.exit('bad entry: %s' % bad)
            for info in z.infolist():
                print('%s %s' % (info.filename, hashlib.sha256(z.read(info)).hexdigest()))
    elif command == 'tree':
        for parts in files_below(sys.argv[2]):
            name = b'/'.join(parts)
            data = open(os.path.join(os.fsencode(sys.argv[2]), name), 'rb').read()
            print('%s %s' % (name.decode(), hashlib.sha256(data).hexdigest()))
    elif command == 'sha256':
        for path in sys.argv[2:]:
            print(hashlib.sha256(open(path, 'rb').read()).hexdigest())
    elif command == 'link':
        out, name, target, manifest = sys.argv[2:6]
        with zipfile.ZipFile(out, 'w') as z:
            z.writestr(zipfile.ZipInfo('manifest.toml', date_time=(2020, 1, 1, 0, 0, 0)), open(manifest).read())
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.create_system = 3
            info.external_attr = (0o120777 << 16)
            z.writestr(info, target)
        print(hashlib.sha256(open(out, 'rb').read()).hexdigest())
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
