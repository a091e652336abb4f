// A distinguished name of the time-stamp library: an owned OpenSSL X509_NAME and the eight
// attribute texts the system reads, taken apart once when the name is set.
#pragma once

#include "jvo/classlib/Name.h"
#include "jvo/tsp/Containers.h"
#include "jvo/tsp/StlString.h"
#include "jvo/tsp/TspException.h"
#include "jvo/tsp/Utils.h"

namespace JVOTsp2Lib {

struct TspNameTraits {
  using WString = StlStringW;
  using Utils = JVOTsp2Lib::Utils;
  static constexpr int kBadArgument = TSP_BAD_PARAMETER;
  static constexpr int kMemory = TSP_OUT_OF_MEMORY;
  static constexpr int kItems = TSP_ASN1_DECODING_ERROR;
  [[noreturn]] static void Throw(int code, const wchar_t* detail) { TspException::Throw(code, detail); }
};

class TspName : public JVOClassLib::BasicName<TspNameTraits> {
  using Base = JVOClassLib::BasicName<TspNameTraits>;

 public:
  using Base::Base;
  ~TspName() override {}

  // RFC 2253 text without escapes, in the name's own order; empty for an empty name; 114 when
  // it cannot be printed.
  StlStringW GetStringX500() const;
  // SHA-1 of the DER name (20 bytes), empty for an empty name; and in lower-case hex.
  TspArray<unsigned char> GetSHA1Hash() const;
  StlString GetSHA1HashHex() const;
};

}  // namespace JVOTsp2Lib
