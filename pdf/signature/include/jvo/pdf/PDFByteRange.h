// The /ByteRange of a signature (ISO 32000-1 12.8.1): the (offset, length)
// pairs of the bytes the signature covers, and the gaps it leaves.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace JVOPDFCoreLib {

class PDFDoc;
class PDFObj;

class PDFByteRangeException : public std::runtime_error {
 public:
  explicit PDFByteRangeException(const std::string& message) : std::runtime_error(message) {}
  ~PDFByteRangeException() override;
};

// One covered (or, after Invert, uncovered) piece of the file. The numbers of
// the array are read as unsigned 32-bit values; ends are computed in 64 bits,
// so that no sum of a hostile offset and length wraps around.
struct PDFByteRangeSegment {
  uint64_t offset = 0;
  uint64_t length = 0;

  uint64_t End() const { return offset + length; }
  // Segments compare by offset alone.
  bool operator<(const PDFByteRangeSegment& other) const { return offset < other.offset; }
};

class PDFByteRange {
 public:
  PDFByteRange() = default;
  // Parses a /ByteRange value: it must be a direct array of the general array
  // class with an even number of integers (references followed for the
  // elements). PDFByteRangeException for the shape, PDFException (code 3)
  // for an element that is not an integer.
  PDFByteRange(PDFObj* obj, PDFDoc* doc);

  // Sorts the segments by offset and refuses overlapping ones ("ByteRange
  // inconsistent"); returns and stores the end of the last segment (0 and
  // unchanged when there is none).
  int64_t SortAndVerify();
  // The gaps of this range within [0, size). Refuses a negative size and a
  // range that reaches past it ("ByteRange is out of filesize's scope").
  PDFByteRange Invert(int64_t size);

  // The sum of the segment lengths.
  uint64_t TotalLength() const;

  int64_t coveredEnd = 0;
  std::vector<PDFByteRangeSegment> segments;
};

}  // namespace JVOPDFCoreLib
