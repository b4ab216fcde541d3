// SPDX-License-Identifier: MIT
// The Mach-O file's outer parts, shared by the loader and grit-macho: the
// file, its slices, the walk to LC_CODE_SIGNATURE and the signature's check.

#include "macho/macho_format.h"

#include <algorithm>
#include <cerrno>

#include "macho/macho_loader.h"

namespace grit::macho {

// The deployment targets come from cmake/GritMacos.cmake, packed X<<16 | Y<<8 | Z.
uint32_t machoOldestSystem(uint32_t cpuType) {
  // Packed this way, versions compare as plain integers: 10.14 is 0x0a0e00, below 11.0 at
  // 0x0b0000. The loader's minimum-system check relies on that. Another CPU gets 0.
  if (cpuType == kCpuX86_64) return GRIT_MACOS_MIN_X86_64_PACKED;
  if (cpuType == kCpuArm64) return GRIT_MACOS_MIN_ARM64_PACKED;
  return 0;
}

// Reads in chunks rather than asking for the size first, so the limit applies to bytes actually
// read. After a failed read *bytes may hold a partial file; use it only when the answer is true.
bool readWholeFile(const std::string &path, std::vector<uint8_t> *bytes, std::string *error) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot open the file: " + std::string(std::strerror(errno));
    return false;
  }
  uint8_t chunk[65536];
  size_t n;
  bytes->clear();
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    // Tested before the insert, so the vector never grows past the limit; exactly 1 GiB still
    // passes.
    if (bytes->size() + n > (size_t)1 << 30) {
      std::fclose(f);
      *error = "the file is larger than 1 GiB";
      return false;
    }
    bytes->insert(bytes->end(), chunk, chunk + n);
  }
  // fread answers 0 both at the end and on an error, and only ferror tells them apart. It must be
  // asked before fclose ends the stream.
  const bool bad = std::ferror(f);
  std::fclose(f);
  if (bad) *error = "cannot read the file: " + std::string(std::strerror(errno));
  return !bad;
}

// Validates only the universal table, not the slices' contents: a thin file comes back as one
// slice whatever its magic, and the code that reads the slice checks that. After a failure *slices
// may hold the entries read so far.
bool fileSlices(Bytes file, std::vector<Slice> *slices, std::string *error) {
  slices->clear();
  if (!file.has(0, 4)) {
    *error = "not a Mach-O file (shorter than its magic)";
    return false;
  }
  const uint32_t magic = file.be32(0);
  if (magic != kFatMagic && magic != kFatMagic64) {
    Slice whole{0, 0, 0, file.size};
    if (file.has(0, 12)) {
      whole.cpuType = file.at<uint32_t>(4);
      whole.cpuSubtype = file.at<uint32_t>(8);
    }
    slices->push_back(whole);
    return true;
  }
  // Universal file: a big-endian table of slices, one per CPU.
  const bool wide = magic == kFatMagic64;
  // The wide entry has 64-bit offset and size fields, so its size sits at byte 16 rather than 12.
  const uint64_t entry = wide ? 32 : 20;
  if (!file.has(4, 4)) {
    *error = "universal file: truncated header";
    return false;
  }
  const uint32_t count = file.be32(4);
  // The product is 64-bit and cannot wrap. Two narrow entries need 40 bytes after the 8-byte
  // header, so the file must have at least 48.
  if (count == 0 || count > 64 || !file.has(8, entry * count)) {
    *error = "universal file: bad slice count " + std::to_string(count);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = 8 + entry * i;
    Slice s;
    s.cpuType = file.be32(at);
    s.cpuSubtype = file.be32(at + 4);
    s.offset = wide ? file.be64(at + 8) : file.be32(at + 8);
    s.size = wide ? file.be64(at + 16) : file.be32(at + 12);
    // Callers form pointers from offset and size without checking again, so a slice that does not
    // fit must stop here.
    if (!file.has(s.offset, s.size)) {
      *error = std::string("universal file: the ") + cpuName(s.cpuType, s.cpuSubtype) +
               " slice lies outside the file";
      return false;
    }
    slices->push_back(s);
  }
  return true;
}

bool findCodeSignature(Bytes slice, bool *present, uint32_t *offset, uint32_t *size,
                       std::string *error) {
  *present = false;
  if (!slice.has(0, 32) || slice.at<uint32_t>(0) != kMhMagic64) {
    *error = "not a 64-bit little-endian Mach-O image";
    return false;
  }
  // The walk goes on after a match, so with duplicates the last one wins, and a damaged later
  // command still fails the call. The offset and size are handed back unchecked;
  // checkCodeSignature tests them against the slice.
  return forEachLoadCommand(slice, slice.at<uint32_t>(16), slice.at<uint32_t>(20), error,
                            [&](uint32_t cmd, Bytes c) {
                              if (cmd != kLcCodeSignature) return true;
                              // The visitor must set *error itself, because forEachLoadCommand
                              // adds no message when a visit answers false.
                              if (c.size < 16) {
                                *error = "LC_CODE_SIGNATURE: command too short";
                                return false;
                              }
                              *present = true;
                              *offset = c.at<uint32_t>(8);
                              *size = c.at<uint32_t>(12);
                              return true;
                            });
}

// --- SHA-256 (FIPS 180-4), for the code signature's page hashes ---------------

namespace {

// One object makes one digest: any number of add calls, then a single finish. The padding goes
// through the same state, so a finished object cannot be reused.
struct Sha256 {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint8_t block[64];
  size_t filled = 0;
  uint64_t total = 0;

  // n must be 1 to 31; at 0 the left shift would be by 32, which is undefined.
  static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  void compress(const uint8_t *b) {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t w[64];
    // Assembling the words byte by byte gives big-endian values whatever the host's byte order.
    for (int i = 0; i < 16; ++i)
      w[i] = (uint32_t)b[4 * i] << 24 | (uint32_t)b[4 * i + 1] << 16 | (uint32_t)b[4 * i + 2] << 8 |
             (uint32_t)b[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 =
          hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const uint32_t t2 =
          (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & bb) ^ (a & c) ^ (bb & c));
      // The variables move from the last to the first so that each takes its neighbour's old
      // value; e must read d before d is overwritten.
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = bb;
      bb = a;
      a = t1 + t2;
    }
    // Added to the old state rather than replacing it, which chains each block to those before it.
    h[0] += a, h[1] += bb, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
  void add(const uint8_t *data, size_t size) {
    total += size;
    while (size) {
      // Takes what still fits: with 60 bytes held, an add of 10 copies 4, compresses, then keeps
      // 6.
      const size_t n = std::min(size, sizeof block - filled);
      std::memcpy(block + filled, data, n);
      filled += n, data += n, size -= n;
      // A full block is compressed at once, so filled is 0 to 63 between calls and n above is
      // never 0.
      if (filled == sizeof block) {
        compress(block);
        filled = 0;
      }
    }
  }
  void finish(uint8_t out[32]) {
    // Taken before the padding, since add counts padding bytes into total as well.
    const uint64_t bits = total * 8;
    const uint8_t one = 0x80, zero = 0;
    // Zeros follow until 8 bytes remain for the length. If the marker lands past byte 56, they run
    // through a further block: with 60 bytes held, 3 zeros complete this block and 56 start the
    // next.
    add(&one, 1);
    while (filled != 56) add(&zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = (uint8_t)(bits >> (56 - 8 * i));
    // These 8 bytes fill the block exactly, which triggers the last compress, so h is final below.
    add(length, 8);
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 4; ++j) out[4 * i + j] = (uint8_t)(h[i] >> (24 - 8 * j));
  }
};

}  // namespace

bool checkCodeSignature(Bytes slice, uint32_t signatureOffset, uint32_t signatureSize,
                        SignatureFacts *facts, std::string *error) {
  auto fail = [error](const std::string &why) {
    *error = why;
    return false;
  };
  if (!slice.has(signatureOffset, signatureSize)) return fail("code signature: outside the file");
  const Bytes blob{slice.data + signatureOffset, signatureSize};
  if (!blob.has(0, 12) || blob.be32(0) != kCsSuperBlob)
    return fail("code signature: not a signature SuperBlob");
  const uint32_t length = blob.be32(4), count = blob.be32(8);
  // Widening count first matters: 0x20000000 entries times 8 would wrap to 0 in 32 bits and pass.
  if (length > blob.size || length < 12 || !blob.has(12, (uint64_t)count * 8))
    return fail("code signature: bad SuperBlob size");
  // From here offsets are relative to the SuperBlob and bounded by its own length, which may be
  // shorter than the space the load command gives it.
  const Bytes super{blob.data, length};
  Bytes cd;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t type = super.be32(12 + 8 * i), offset = super.be32(16 + 8 * i);
    if (type != 0) continue;
    if (!super.has(offset, 8) || super.be32(offset) != kCsCodeDirectory)
      return fail("code signature: slot 0 is not a CodeDirectory");
    const uint32_t cdLength = super.be32(offset + 4);
    // The fixed fields read below without a check reach byte 39, so the 44-byte minimum keeps them
    // inside.
    if (!super.has(offset, cdLength) || cdLength < 44)
      return fail("code signature: CodeDirectory outside the blob");
    cd = {super.data + offset, cdLength};
  }
  if (!cd.data) return fail("code signature: no CodeDirectory");
  const uint32_t version = cd.be32(8), hashOffset = cd.be32(16), identOffset = cd.be32(20);
  const uint32_t nSpecial = cd.be32(24), nCode = cd.be32(28);
  uint64_t codeLimit = cd.be32(32);
  const uint8_t hashSize = cd.at<uint8_t>(36), hashType = cd.at<uint8_t>(37);
  const uint8_t pageShift = cd.at<uint8_t>(39);
  // The 64-bit limit exists only from this version on, and 0 there leaves the 32-bit one in force.
  // A short CodeDirectory may end before byte 56, hence the has check.
  if (version >= 0x20300 && cd.has(56, 8) && cd.be64(56)) codeLimit = cd.be64(56);
  if (hashType != kCsHashSha256 || hashSize != 32)
    return fail("code signature: hash type " + std::to_string(hashType) +
                " (the loader checks SHA-256 only)");
  // The identifier is later copied as a C string, so its zero must lie inside the CodeDirectory.
  if (identOffset >= cd.size || !std::memchr(cd.data + identOffset, 0, cd.size - identOffset))
    return fail("code signature: identifier not terminated");
  // Allows pages of 512 bytes to 64 KiB, and keeps the shift below within range.
  if (pageShift < 9 || pageShift > 16) return fail("code signature: odd page size");
  const uint64_t pageSize = (uint64_t)1 << pageShift;
  // Together with the next test this makes codeLimit equal signatureOffset, which is known to lie
  // in the slice, so the page loop cannot read past it.
  if (codeLimit > signatureOffset)
    return fail("code signature: its code limit reaches into the signature");
  if (codeLimit < signatureOffset)
    return fail("code signature: bytes " + hex(codeLimit) + ".." + hex(signatureOffset) +
                " are not covered");
  // Rounds up for a partial last page: 10000 bytes in 4096-byte pages need 14095 / 4096 = 3
  // hashes.
  if (nCode != (codeLimit + pageSize - 1) / pageSize)
    return fail("code signature: " + std::to_string(nCode) + " page hashes for " +
                std::to_string((codeLimit + pageSize - 1) / pageSize) + " pages");
  // Special slots run backwards from hashOffset and page hashes forwards. Seven special slots need
  // 224 bytes before it; without this test the subtraction in the last loop could leave the
  // CodeDirectory.
  if (hashOffset < (uint64_t)nSpecial * 32 || !cd.has(hashOffset, (uint64_t)nCode * 32))
    return fail("code signature: hash slots outside the CodeDirectory");
  for (uint32_t i = 0; i < nCode; ++i) {
    // The last page is hashed at its real length, without zero fill: bytes 8192 to 10000 in the
    // example above.
    const uint64_t from = i * pageSize, to = std::min(codeLimit, from + pageSize);
    Sha256 sha;
    sha.add(slice.data + from, (size_t)(to - from));
    uint8_t digest[32];
    sha.finish(digest);
    if (std::memcmp(digest, cd.data + hashOffset + 32 * (uint64_t)i, 32) != 0)
      return fail("code signature: page " + std::to_string(i) + " (bytes " + hex(from) + ".." +
                  hex(to) + ") does not match its hash; macOS would kill the process there");
  }
  // Special slots -2, -5, -7 hash the requirements and entitlements blobs.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t type = super.be32(12 + 8 * i), offset = super.be32(16 + 8 * i);
    // The blob's type is also its slot number, so a type beyond nSpecial has no hash to compare
    // with.
    if ((type != 2 && type != 5 && type != 7) || type > nSpecial) continue;
    // The first test makes the length at offset + 4 readable, the second covers the whole blob.
    // That length includes the blob's 8-byte header, which is hashed too.
    if (!super.has(offset, 8) || !super.has(offset, super.be32(offset + 4)))
      return fail("code signature: blob of type " + std::to_string(type) + " outside it");
    Sha256 sha;
    sha.add(super.data + offset, super.be32(offset + 4));
    uint8_t digest[32];
    sha.finish(digest);
    // Slot -5, for instance, starts 160 bytes before hashOffset.
    if (std::memcmp(digest, cd.data + hashOffset - 32 * (uint64_t)type, 32) != 0)
      return fail("code signature: special slot -" + std::to_string(type) + " is stale");
  }
  // The facts are filled in only after every check has passed; a failure leaves them untouched.
  facts->flags = cd.be32(12);
  facts->identifier = (const char *)cd.data + identOffset;
  facts->pages = nCode;
  facts->pageSize = (uint32_t)pageSize;
  return true;
}

}  // namespace grit::macho
