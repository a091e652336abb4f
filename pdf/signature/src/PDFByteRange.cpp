/*
 * Turns the number array of a signature's /ByteRange into segments of offset and length, and
 * computes which bytes of the file they leave out. Building from the array checks only its form;
 * order and overlap are checked by SortAndVerify, which Invert calls first. Both of these reorder
 * the segments in place, while TotalLength just adds lengths and can be called at any time.
 */
#include "jvo/pdf/PDFByteRange.h"

#include <algorithm>
#include <typeinfo>

#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFInteger.h"

namespace JVOPDFCoreLib {

PDFByteRangeException::~PDFByteRangeException() = default;

PDFByteRange::PDFByteRange(PDFObj* obj, PDFDoc* doc) {
  // Only a direct array of the general class: a reference or the integer
  // placeholder of a new signature dictionary is no byte range yet.
  if (!obj || typeid(*obj) != typeid(PDFArray))
    throw PDFByteRangeException("Byte range format violation, byte range object is not array");
  const std::vector<PDFObj*> elements = static_cast<PDFArray*>(obj)->GetValue();
  if (elements.size() % 2 != 0)
    throw PDFByteRangeException("Byte range format violation, size not divisible 2");
  segments.reserve(elements.size() / 2);
  for (size_t i = 0; i < elements.size(); i += 2) {
    PDFByteRangeSegment segment;
    segment.offset = static_cast<uint32_t>(PDFInteger::ResolveInteger(elements[i], doc)->GetValue());
    segment.length =
        static_cast<uint32_t>(PDFInteger::ResolveInteger(elements[i + 1], doc)->GetValue());
    segments.push_back(segment);
  }
}

int64_t PDFByteRange::SortAndVerify() {
  if (segments.empty()) return 0;
  std::stable_sort(segments.begin(), segments.end());
  uint64_t end = 0;
  for (const PDFByteRangeSegment& segment : segments) {
    // Touching segments pass, overlapping ones throw: after {0, 40}, an offset of 40 is accepted
    // and 39 is not.
    if (segment.offset < end) throw PDFByteRangeException("ByteRange inconsistent");
    end = segment.End();
  }
  coveredEnd = static_cast<int64_t>(end);
  return coveredEnd;
}

// For size 100 and the segments {0, 40} and {60, 40} the result is one gap {40, 20}; without
// segments it is the whole file.
PDFByteRange PDFByteRange::Invert(int64_t size) {
  if (size < 0) throw PDFByteRangeException("Filesize given for byterange inversion is negative");
  if (SortAndVerify() > size) throw PDFByteRangeException("ByteRange is out of filesize's scope");
  PDFByteRange gaps;
  uint64_t position = 0;
  for (const PDFByteRangeSegment& segment : segments) {
    if (segment.offset != position) gaps.segments.push_back({position, segment.offset - position});
    position = segment.End();
  }
  const uint64_t total = static_cast<uint64_t>(size);
  if (position < total) gaps.segments.push_back({position, total - position});
  return gaps;
}

uint64_t PDFByteRange::TotalLength() const {
  uint64_t total = 0;
  for (const PDFByteRangeSegment& segment : segments) total += segment.length;
  return total;
}

}  // namespace JVOPDFCoreLib
