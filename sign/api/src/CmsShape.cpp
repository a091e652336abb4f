/*
 * Walks the BER encoding of a CMS SignedData value and counts its certificates, signers and
 * unsigned attribute values without decoding their contents. ReadCmsShape reads the outermost
 * element, then ReadContentInfo descends one level at a time through the shared Reader. SignedData
 * found inside unsigned attributes goes through the same function and adds to the same totals. The
 * counts describe the whole structure only when ReadCmsShape returns true.
 */
#include "CmsShape.h"

#include <cstring>
#include <vector>

namespace VelmarkPrivat {

namespace {

const int kMaxDepth = 32;     // nested BER elements followed
const int kMaxNesting = 2;    // SignedData inside the unsigned attributes of a SignedData, and so on
const unsigned char kSignedDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};  // 1.2.840.113549.1.7.2

const unsigned char kSequence = 0x30, kSet = 0x31, kOid = 0x06;
const unsigned char kContext0 = 0xA0, kContext1 = 0xA1;  // constructed [0] and [1]

// One element: its identifier octet and where its content lies.
struct Tlv {
  unsigned char tag = 0;
  size_t content = 0;
  // For 30 80 02 01 05 00 00 read at 0, content is 2, contentEnd 5 and end 7; with a definite
  // length both ends are equal.
  size_t contentEnd = 0;  // before the end-of-contents octets of an indefinite length
  size_t end = 0;
};

class Reader {
 public:
  // Keeps the pointer without copying, so the buffer must outlive the Reader; each Tlv holds
  // offsets into it.
  Reader(const unsigned char* data, size_t size) : m_data(data), m_size(size) {}

  // The element at `at`, which must end by `limit` (X.690 8.1).
  bool Read(size_t at, size_t limit, Tlv& t, int depth) const {
    if (depth > kMaxDepth || limit > m_size || at >= limit) return false;
    t.tag = m_data[at];
    if ((t.tag & 0x1F) == 0x1F) return false;  // high tag numbers: none in a SignedData
    size_t p = at + 1;
    if (p >= limit) return false;
    const unsigned char first = m_data[p++];
    if (first == 0x80) {
      // Indefinite: constructed only, its children up to the end-of-contents octets.
      if (!(t.tag & 0x20)) return false;
      t.content = p;
      for (;;) {
        if (limit - p < 2) return false;
        if (m_data[p] == 0 && m_data[p + 1] == 0) break;
        Tlv child;
        if (!Read(p, limit, child, depth + 1)) return false;
        p = child.end;
      }
      t.contentEnd = p;
      t.end = p + 2;
      return true;
    }
    size_t length = first;
    if (first > 0x80) {
      const int octets = first & 0x7F;
      if (octets > 8) return false;
      length = 0;
      for (int i = 0; i < octets; ++i) {
        // Refuses a length whose top byte is already in use, since the next shift would lose it.
        // The octets 82 01 0A give 1, then 1 * 256 + 10 = 266.
        if (p >= limit || (length >> 56) != 0) return false;
        length = (length << 8) | m_data[p++];
      }
    }
    // Compared with the room left, because p + length could wrap around; p never exceeds limit
    // here.
    if (length > limit - p) return false;
    t.content = p;
    t.contentEnd = t.end = p + length;
    return true;
  }

  bool Children(const Tlv& parent, std::vector<Tlv>& out, int depth) const {
    out.clear();
    if (!(parent.tag & 0x20)) return false;
    for (size_t at = parent.content; at < parent.contentEnd;) {
      // Bounding each child by the parent's contentEnd makes an overrunning child fail the whole
      // list.
      Tlv child;
      if (!Read(at, parent.contentEnd, child, depth + 1)) return false;
      out.push_back(child);
      at = child.end;
    }
    return true;
  }

  bool Is(const Tlv& t, const unsigned char* bytes, size_t size) const {
    return t.contentEnd - t.content == size && std::memcmp(m_data + t.content, bytes, size) == 0;
  }

 private:
  const unsigned char* m_data;
  size_t m_size;
};

// RFC 5652 5.1 and 5.3: ContentInfo { signedData, [0] SignedData { version, digestAlgorithms,
// encapContentInfo, [0] certificates, [1] crls, signerInfos } }, SignerInfo { ..., [1]
// unsignedAttrs }.
bool ReadContentInfo(const Reader& r, const Tlv& info, int depth, int nesting, CmsShape& shape) {
  std::vector<Tlv> parts, inner, fields, signers, signerFields, attributes, attribute, values;
  if (info.tag != kSequence || !r.Children(info, parts, depth) || parts.size() != 2) return false;
  if (parts[0].tag != kOid || !r.Is(parts[0], kSignedDataOid, sizeof kSignedDataOid)) return false;
  if (parts[1].tag != kContext0 || !r.Children(parts[1], inner, depth + 1) || inner.size() != 1) return false;
  if (inner[0].tag != kSequence || !r.Children(inner[0], fields, depth + 2) || fields.empty()) return false;
  for (size_t i = 0; i < fields.size(); ++i) {
    // Only direct children are looked at, so the [0] that wraps the content inside
    // encapContentInfo is not taken for certificates.
    if (fields[i].tag == kContext0 && i > 0) {
      std::vector<Tlv> certificates;
      if (!r.Children(fields[i], certificates, depth + 3)) return false;
      shape.certificates += certificates.size();
    }
  }
  // signerInfos is found by position, as digestAlgorithms is a SET too. An empty set is accepted
  // and counts no signers.
  const Tlv& last = fields.back();
  if (last.tag != kSet || !r.Children(last, signers, depth + 3)) return false;
  shape.signerInfos += signers.size();
  for (const Tlv& signer : signers) {
    if (signer.tag != kSequence || !r.Children(signer, signerFields, depth + 4)) return false;
    if (signerFields.empty() || signerFields.back().tag != kContext1) continue;
    if (!r.Children(signerFields.back(), attributes, depth + 5)) return false;
    for (const Tlv& a : attributes) {
      if (a.tag != kSequence || !r.Children(a, attribute, depth + 6) || attribute.size() != 2) return false;
      if (attribute[1].tag != kSet || !r.Children(attribute[1], values, depth + 7)) return false;
      shape.unsignedValues += values.size();
      // Time-stamp tokens and the like are SignedData of their own.
      if (nesting < kMaxNesting)
        for (const Tlv& value : values) ReadContentInfo(r, value, depth + 8, nesting + 1, shape);
    }
  }
  return true;
}

}  // namespace

bool ReadCmsShape(const unsigned char* data, size_t size, CmsShape& shape) {
  shape = CmsShape();
  if (!data || size == 0) return false;
  const Reader reader(data, size);
  Tlv info;
  if (!reader.Read(0, size, info, 0) || !ReadContentInfo(reader, info, 0, 0, shape)) return false;
  // Bytes after the element are accepted, so this can be less than size.
  shape.bytes = info.end;
  return true;
}

}  // namespace VelmarkPrivat
