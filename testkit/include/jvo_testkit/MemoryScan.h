// A search of the calling process's own memory for a secret (a PIN): every readable and writable
// mapping (heap, stacks, data of the loaded libraries, anonymous maps) is read through
// /proc/self/mem, freed heap blocks included, and searched for the secret as bytes (ASCII or
// UTF-8), as UTF-16LE and as UTF-32LE.
//
// The secret is given masked (every byte XOR the mask), and the search compares masked bytes, so
// that the scanner's own needle is never a copy of the secret. Under AddressSanitizer its shadow
// memory is left out (it holds no data); with JVO_MEMSCAN_DESCRIBE=1 in the environment, for each
// hit in a heap block the stacks that allocated and freed the block are written to standard
// error, which tells whose copy it is.
//
// Kept apart from jvo_testkit: it is linked into small programs whose memory is scanned, which
// must not carry the test kit's own copies of anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jvo_testkit {

struct MaskedSecret {
  std::vector<unsigned char> masked;  // the secret's bytes, each XOR mask
  unsigned char mask = 0;

  // From the text "MASK:HEX" (two hexadecimal digits, then the masked bytes in hexadecimal),
  // as Masked() writes it. Empty masked bytes when the text is not of that form.
  static MaskedSecret Parse(const std::string& text);
  // "MASK:HEX" of a secret, for the command line of a program that scans itself.
  static std::string Masked(const std::string& secret, unsigned char mask);
};

struct MemoryHit {
  std::string form;     // "ascii", "utf16" or "utf32"
  uintptr_t address;
  std::string mapping;  // the line of /proc/self/maps that holds it
};

// Every place the secret is found, in the three forms. Throws std::runtime_error when the maps or
// the memory cannot be read at all.
std::vector<MemoryHit> ScanOwnMemory(const MaskedSecret& secret);

}  // namespace jvo_testkit
