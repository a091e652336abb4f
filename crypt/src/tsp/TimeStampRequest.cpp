#include "jvo/tsp/TimeStampRequest.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/ts.h>

#include <memory>

#include "TspDer.h"
#include "jvo/Ts.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/tsp/TspException.h"

namespace JVOTsp2Lib {

using JVOClassLib::Owned;

StlString TspBigNumber::ToStringDec() const {
  Owned<BIGNUM, BN_free> bn(BN_bin2bn(value, static_cast<int>(length), nullptr));
  if (!bn) return StlString();
  JVOClassLib::OpenSSLText text(BN_bn2dec(bn.get()));
  return StlString(text ? text.get() : "");
}

StlString TspBigNumber::ToStringHex() const {
  Owned<BIGNUM, BN_free> bn(BN_bin2bn(value, static_cast<int>(length), nullptr));
  if (!bn) return StlString();
  JVOClassLib::OpenSSLText text(BN_bn2hex(bn.get()));
  return StlString(text ? text.get() : "");
}

TimeStampRequest::TimeStampRequest() { Reset(); }

void TimeStampRequest::Reset() {
  m_eHashAlg = TspHash::tspHashNone;
  m_aMessageImprint.RemoveAll();
  m_nonce = TspBigNumber();
  m_szPolicyId.clear();
  m_nCertReq = 1;
}

void TimeStampRequest::SetNonceWeak() {
  TspBigNumber nonce;
  // RAND_bytes reports 0 while the generator is not ready; it is asked a few times at most.
  int tries = 0;
  while (RAND_bytes(nonce.value, 8) != 1) {
    if (++tries == 10) TspException::Throw(TSP_INTERNAL_ERROR, L"RAND_bytes failed");
  }
  // Exactly 8 significant bytes.
  if (nonce.value[0] == 0) nonce.value[0] = 1;
  nonce.length = 8;
  m_nonce = nonce;
}

TspArray<unsigned char> TimeStampRequest::Encode() const {
  if (m_aMessageImprint.IsEmpty() || m_eHashAlg == TspHash::tspHashNone)
    TspException::Throw(TSP_BAD_PARAMETER, nullptr);
  const StlString name = TspHash::GetHashAlgorithmName(m_eHashAlg);
  Owned<BIGNUM, BN_free> nonce;
  if (m_nonce.length != 0) {
    nonce.reset(BN_bin2bn(m_nonce.value, 8, nullptr));
    if (!nonce) return TspArray<unsigned char>();
  }
  Owned<TS_REQ, TS_REQ_free> request(JVO_TS_CreateRequestFromHash(
      m_aMessageImprint.GetData(), static_cast<unsigned int>(m_aMessageImprint.GetSize()), name.c_str(),
      m_szPolicyId.empty() ? nullptr : m_szPolicyId.c_str(), nonce.get(), m_nCertReq));
  if (!request) TspException::Throw(TSP_ASN1_ENCODING_ERROR, nullptr);
  return EncodeDer(request.get(), i2d_TS_REQ, TSP_ASN1_ENCODING_ERROR);
}

}  // namespace JVOTsp2Lib
