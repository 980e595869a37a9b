#!/usr/bin/env python3
"""Reads a package manifest with tomllib and prints the package as the mod
runtime's model holds it (JSON), defaults filled in, for tests.

usage: manifest_reference.py MANIFEST
"""
import json
import sys
import tomllib


def number(v):
    """An unsigned number in automatic base (0x, 0b, leading 0 octal)."""
    if isinstance(v, int):
        return v
    t = v.strip()
    if t[:2] in ('0x', '0X'):
        return int(t[2:], 16)
    if t[:2] in ('0b', '0B'):
        return int(t[2:], 2)
    if len(t) > 1 and t[0] == '0':
        return int(t[1:], 8)
    return int(t, 10)


def pair(text):
    a, b = text.split('=', 1)
    return [number(a), number(b)]


def main():
    # utf-8-sig: a byte-order mark before the first key is skipped.
    m = tomllib.loads(open(sys.argv[1], encoding='utf-8-sig').read())
    features = []
    for f in m.get('feature', []):
        requires = [p.strip(' \t') for p in f['requires'].split(',')] if 'requires' in f else []
        features.append({'id': f.get('id', ''), 'name': f.get('name', ''), 'description': f.get('description', ''),
                         'group': f.get('group', 'General'), 'default_enabled': f.get('default_enabled', False),
                         'experimental': f.get('experimental', False),
                         'presentation_only': f.get('presentation_only', False), 'requires': requires,
                         'plugins': []})
    for p in m.get('plugin', []):
        if p:
            next(f for f in features if f['id'] == p['feature'])['plugins'].append(p['id'])
    options = []
    for o in m.get('option', []):
        d = o.get('default', 'false')
        if isinstance(d, bool):
            d = 'true' if d else 'false'
        options.append({'feature': o.get('feature', ''), 'id': o.get('id', ''), 'label': o.get('label', ''),
                        'description': o.get('description', ''), 'group': o.get('group', ''),
                        'type': {'boolean': 0, 'choice': 1, 'integer': 2}[o.get('type', 'boolean')],
                        'default': str(d), 'min': o.get('min', 0), 'max': o.get('max', 1), 'step': o.get('step', 1),
                        'choices': [[c['value'], c['label']] for c in o.get('choice', [])]})
    resources = []
    for r in m.get('resource', []) + m.get('external_rom', []):
        row = {k: r.get(k, '') for k in ('feature', 'id', 'label', 'description', 'format', 'identity',
                                         'normalized_sha1', 'normalized_sha256', 'shared_key', 'file_patterns',
                                         'file_description', 'sha256')}
        row['size'] = r.get('size', 0)
        row['required'] = r.get('required', True)
        if row['format'] == 'n64':
            row['file_patterns'] = row['file_patterns'] or '*.z64,*.v64,*.n64'
            row['file_description'] = row['file_description'] or 'Nintendo 64 ROM'
        if row['format'] not in ('directory', 'folder'):
            row['file_patterns'] = row['file_patterns'] or '*'
            row['file_description'] = row['file_description'] or 'Owner resource'
        resources.append(row)
    resources.sort(key=lambda r: r['id'])  # two tables: manifest order is not kept
    variants = []
    for v in m.get('variant', []):
        pokes = [pair(p.strip()) for p in v.get('boot_pokes', '').split(',') if p.strip()]
        variants.append({'feature': v.get('feature', ''), 'id': v['id'],
                         'display_name': v.get('display_name') or v['id'], 'module': v.get('module', ''),
                         'save_namespace': v.get('save_namespace') or v['id'],
                         'selector_group': v.get('selector_group', ''), 'selector_order': v.get('selector_order', 0),
                         'selector_wram': pair(v['selector_wram']) if 'selector_wram' in v else None,
                         'source_rom': v.get('source_rom', ''), 'patch': v.get('patch', ''), 'boot_pokes': pokes,
                         'boot_entry': number(v.get('boot_entry', 0))})
    patches = [{k: p.get(k, '') for k in ('feature', 'id', 'file', 'target_sha256')} for p in m.get('patch', [])]
    print(json.dumps({
        'id': m['id'], 'version': m['version'], 'name': m['name'], 'author': m.get('author', ''),
        'description': m.get('description', ''), 'license': m.get('license', ''),
        'targets': [[t['game_id'], t['rom_sha256']] for t in m['target']], 'features': features,
        'options': options, 'resources': resources, 'variants': variants, 'patches': patches}))


if __name__ == '__main__':
    main()
