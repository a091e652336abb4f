// Parts of a DER CMS SignedData as `openssl asn1parse` finds them, cut out of the file at the
// offsets openssl reports: each SignerInfo's signature value and signature time-stamp tokens.
#pragma once

#include <string>
#include <vector>

namespace jvo_testkit {

struct CmsSignerParts {
  std::string signature;                // the octets of the signature value
  std::vector<std::string> timeStamps;  // DER of each signatureTimeStampToken, in order
  int unsignedAttributes = 0;           // attributes in the unsigned set
};

// The SignerInfos of the SignedData in derPath, in order; throws std::runtime_error when openssl
// cannot parse the file or it is no SignedData.
std::vector<CmsSignerParts> CmsSigners(const std::string& derPath);

}  // namespace jvo_testkit
