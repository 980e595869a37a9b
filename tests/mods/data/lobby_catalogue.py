#!/usr/bin/env python3
"""A mods root for the lobby mod-set tests: package folders, and one package
as a .snesmod archive written with zipfile for the test to install.

usage: lobby_catalogue.py ROOT GAME_ID ROM_SHA256 ARCHIVE [extra-versions]
       lobby_catalogue.py big ROOT GAME_ID ROM_SHA256 LENGTH
                    only big 1.0, whose feature f is on by default with one
                    choice option, so that its mod-set line
                    "big@1.0/f pad=<value>\n" is LENGTH bytes long

  alpha 1.0   speed (options level: integer 0-10 step 1 default 3; mode:
              choice a|b default a), colors (an optional resource palette)
  alpha 2.0   speed (level only), turbo
  beta 1.0    boost
  cosmo 1.0   shade: presentation_only, plugin test.present, nothing but
              its manifest (one in a sub-folder too)
  cosmo2 1.0  shade: presentation_only, plugin test.present2, and a second file
  cosmo3 1.0  shade: presentation_only, plugin test.simulation
  named 1.0   show: a display name of 64 characters
  <96 x i> 1.0  show: an id of 96 characters
  ARCHIVE     gamma 1.0: jump (option height: integer default 1), a data file
  with "extra-versions": version 0.9 of beta as well
"""
import os
import sys
import zipfile


def header(pid, version, game, sha, name=None):
    return ('format_version = 1\nid = "%s"\nversion = "%s"\nname = "%s"\n\n[[target]]\n'
            'game_id = "%s"\nrom_sha256 = "%s"\n' % (pid, version, name if name is not None else pid.title(),
                                                    game, sha))


def feature(fid, extra=''):
    return '\n[[feature]]\nid = "%s"\nname = "Feature %s"\n%s' % (fid, fid, extra)


def integer_option(feature_id, oid, default, top=10):
    return ('\n[[option]]\nfeature = "%s"\nid = "%s"\nlabel = "%s"\ntype = "integer"\nmin = 0\nmax = %d\n'
            'default = %d\n' % (feature_id, oid, oid.title(), top, default))


def plugin(feature_id, pid):
    return '\n[[plugin]]\nfeature = "%s"\nid = "%s"\n' % (feature_id, pid)


def put(root, pid, version, manifest, files=None):
    folder = os.path.join(root, 'packages', pid, version)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'manifest.toml'), 'w') as f:
        f.write(manifest)
    for name, data in (files or {}).items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(data)


def big(root, game, sha, length):
    value = 'v' * (length - len('big@1.0/f pad=\n'))
    put(root, 'big', '1.0', header('big', '1.0', game, sha) + feature('f', 'default_enabled = true\n') +
        '\n[[option]]\nfeature = "f"\nid = "pad"\nlabel = "Pad"\ntype = "choice"\ndefault = "%s"\n'
        '[[option.choice]]\nvalue = "%s"\nlabel = "V"\n' % (value, value))


def main():
    if sys.argv[1] == 'big':
        big(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
        return
    root, game, sha, archive = sys.argv[1:5]
    extra = len(sys.argv) > 5 and sys.argv[5] == 'extra-versions'
    choice = ('\n[[option]]\nfeature = "speed"\nid = "mode"\nlabel = "Mode"\ntype = "choice"\ndefault = "a"\n'
              '[[option.choice]]\nvalue = "a"\nlabel = "A"\n[[option.choice]]\nvalue = "b"\nlabel = "B"\n')
    put(root, 'alpha', '1.0', header('alpha', '1.0', game, sha) + feature('speed') + feature('colors') +
        integer_option('speed', 'level', 3) + choice +
        '\n[[resource]]\nfeature = "colors"\nid = "palette"\nlabel = "Palette"\nrequired = false\n')
    put(root, 'alpha', '2.0', header('alpha', '2.0', game, sha) + feature('speed') + feature('turbo') + integer_option('speed', 'level', 3))
    put(root, 'beta', '1.0', header('beta', '1.0', game, sha) + feature('boost'))
    if extra:
        put(root, 'beta', '0.9', header('beta', '0.9', game, sha) + feature('boost'))
    shade = feature('shade', 'presentation_only = true\n') + plugin('shade', 'test.present')
    put(root, 'cosmo', '1.0', header('cosmo', '1.0', game, sha) + shade, {'sub/manifest.toml': b'# notes\n'})
    shade2 = feature('shade', 'presentation_only = true\n') + plugin('shade', 'test.present2')
    put(root, 'cosmo2', '1.0', header('cosmo2', '1.0', game, sha) + shade2, {'textures/extra.bin': b'\x01\x02'})
    put(root, 'cosmo3', '1.0', header('cosmo3', '1.0', game, sha) +
        feature('shade', 'presentation_only = true\n') + plugin('shade', 'test.simulation'))
    put(root, 'named', '1.0', header('named', '1.0', game, sha, 'N' * 64) + feature('show'))
    long_id = 'i' * 96
    put(root, long_id, '1.0', header(long_id, '1.0', game, sha) + feature('show'))
    with zipfile.ZipFile(archive, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('manifest.toml', header('gamma', '1.0', game, sha) + feature('jump') +
                   integer_option('jump', 'height', 1))
        z.writestr('data/table.bin', bytes(range(256)) * 4)


if __name__ == '__main__':
    main()
