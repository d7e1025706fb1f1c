// Writes the program's icon (src/window/status_window_win32.ico): a white "D" on an olive
// square, as the Linux window shows it, in 16x16 and 32x32 pixels, each with 256 colours
// (8 bits per pixel) and in true colour with alpha (32 bits per pixel).
// Usage: node deploy/windows/make-icon.mjs <output.ico>
import { writeFileSync } from 'node:fs';

const OLIVE = [128, 128, 0];
const WHITE = [255, 255, 255];

// Whether pixel (x, y) of a size x size square (y = 0 at the top) belongs to the letter.
function inLetter(x, y, size) {
  const u = (x + 0.5) / size, v = (y + 0.5) / size;
  const stem = u >= 0.22 && u < 0.36 && v >= 0.18 && v < 0.82;
  const ex = (u - 0.36) / 0.40, ey = (v - 0.5) / 0.32;
  const r = Math.sqrt(ex * ex + ey * ey);
  return stem || (u >= 0.36 && r <= 1.0 && r >= 0.62);
}

// One icon image: BITMAPINFOHEADER (height doubled for the AND mask), palette, pixels bottom
// row first with rows padded to 4 bytes, then the AND mask (all opaque).
function image(size, bits) {
  const header = Buffer.alloc(40);
  header.writeUInt32LE(40, 0);
  header.writeInt32LE(size, 4);
  header.writeInt32LE(size * 2, 8);
  header.writeUInt16LE(1, 12);
  header.writeUInt16LE(bits, 14);
  const palette = Buffer.alloc(bits === 8 ? 256 * 4 : 0);
  if (bits === 8) {
    [OLIVE, WHITE].forEach(([r, g, b], i) => palette.set([b, g, r, 0], i * 4));
  }
  const rowBytes = Math.ceil((size * bits) / 8 / 4) * 4;
  const pixels = Buffer.alloc(rowBytes * size);
  for (let row = 0; row < size; ++row) {
    const y = size - 1 - row;
    for (let x = 0; x < size; ++x) {
      const letter = inLetter(x, y, size);
      if (bits === 8) {
        pixels[row * rowBytes + x] = letter ? 1 : 0;
      } else {
        const [r, g, b] = letter ? WHITE : OLIVE;
        pixels.set([b, g, r, 255], row * rowBytes + x * 4);
      }
    }
  }
  const maskRowBytes = Math.ceil(size / 8 / 4) * 4;
  const mask = Buffer.alloc(maskRowBytes * size);
  header.writeUInt32LE(pixels.length + mask.length, 20);
  return Buffer.concat([header, palette, pixels, mask]);
}

const images = [[16, 8], [32, 8], [16, 32], [32, 32]].map(([size, bits]) => ({
  size, bits, data: image(size, bits),
}));
const directory = Buffer.alloc(6 + 16 * images.length);
directory.writeUInt16LE(0, 0);
directory.writeUInt16LE(1, 2);
directory.writeUInt16LE(images.length, 4);
let offset = directory.length;
images.forEach(({ size, bits, data }, i) => {
  const entry = 6 + 16 * i;
  directory.writeUInt8(size, entry);
  directory.writeUInt8(size, entry + 1);
  directory.writeUInt8(0, entry + 2);  // colour count: 0 for 256 colours and more
  directory.writeUInt16LE(1, entry + 4);
  directory.writeUInt16LE(bits, entry + 6);
  directory.writeUInt32LE(data.length, entry + 8);
  directory.writeUInt32LE(offset, entry + 12);
  offset += data.length;
});
writeFileSync(process.argv[2], Buffer.concat([directory, ...images.map((i) => i.data)]));
