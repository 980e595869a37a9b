# Reads the three text rows of our xlate_text ROM back from a screenshot
# (binary PPM): each 8x8 cell is matched against the font taken from the ROM
# file (1 bit a pixel, 8 bytes a tile at $0060) and named by the ROM's byte
# code. Prints the rows, one a line, without trailing blanks; "?" for a cell
# that is no tile of the font.
import sys

FONT_AT, TILES = 0x60, 0x26
NAMES = {0: ' ', 0x1B: '!', 0x1C: '.', 0x1D: ',', 0x1E: "'",
         0x21: 'É', 0x22: 'È', 0x23: 'À', 0x24: 'Ç', 0x25: 'Ê'}
NAMES.update({i + 1: chr(65 + i) for i in range(26)})


def read_ppm(path):
    data = open(path, 'rb').read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b'P6' and fields[3] == b'255', fields
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:]
    assert len(pixels) == width * height * 3, (len(pixels), width, height)
    return width, height, pixels


def main():
    rom = open(sys.argv[1], 'rb').read()
    font = {bytes(rom[FONT_AT + 8 * t:FONT_AT + 8 * t + 8]): t for t in range(TILES)}
    assert len(font) == TILES, 'two tiles of the font look alike'
    width, height, pixels = read_ppm(sys.argv[2])
    left = (width - 256) // 2
    for row in (4, 8, 12):
        text = ''
        for col in range(2, 18):
            cell = []
            for y in range(8):
                bits = 0
                for x in range(8):
                    at = ((row * 8 + y) * width + left + col * 8 + x) * 3
                    if any(pixels[at:at + 3]):
                        bits |= 0x80 >> x
                cell.append(bits)
            tile = font.get(bytes(cell))
            text += NAMES.get(tile, '?') if tile is not None else '?'
        print(text.rstrip())


main()
