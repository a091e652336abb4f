// The settings a certificate chain is built under: which certificates get a
// revocation check and from where, the trusted and extra certificates, the
// verification time and the caution period. The policy owns nothing: the
// stores and clients it points to must outlive every chain built from it.
#pragma once

#include <cstdint>
#include <ctime>

namespace JVOCrypt2Lib {

class X509Store;
class X509CrlClient;
class X509OcspClient;

// Waiting time after the verification time that revocation data must cover.
struct CautionPeriod {
  int32_t seconds = 0;
  int32_t minutes = 0;
  int32_t hours = 0;
  int32_t days = 0;

  // days * 86400 + hours * 3600 + minutes * 60 + seconds, without overflow.
  time_t GetLength() const {
    return static_cast<time_t>(int64_t{days} * 86400 + int64_t{hours} * 3600 +
                               int64_t{minutes} * 60 + int64_t{seconds});
  }
};

class X509ChainPolicy {
 public:
  // Which certificates of the path get a revocation check.
  enum cptRevocationOption : int32_t {
    cptRevocationNone = 0,
    cptRevocationEndEntity = 1,   // the end-entity certificate only
    cptRevocationToSelfSigned = 2,  // upward, stopping at the first self-signed certificate
    cptRevocationAll = 3,         // every certificate of the path
  };
  enum cptRevocationSource : int32_t {
    cptRevocationSourceCrl = 0,
    cptRevocationSourceOcsp = 1,
  };

  X509ChainPolicy() { Reset(); }
  X509ChainPolicy(const X509ChainPolicy&) = default;
  X509ChainPolicy& operator=(const X509ChainPolicy&) = default;
  virtual ~X509ChainPolicy() {}

  // Every member back to its default.
  virtual void Reset();

  int32_t GetRevocationOption() const { return m_nRevocationOption; }
  void SetRevocationOption(int32_t option) { m_nRevocationOption = option; }
  int32_t GetRevocationSource() const { return m_nRevocationSource; }
  void SetRevocationSource(int32_t source) { m_nRevocationSource = source; }
  // Nonzero: the caution test compares with thisUpdate, else with nextUpdate.
  int32_t GetUseThisUpdate() const { return m_bUseThisUpdate; }
  void SetUseThisUpdate(int32_t use) { m_bUseThisUpdate = use; }
  X509Store* GetTrustStore() const { return m_pTrustStore; }
  void SetTrustStore(X509Store* store) { m_pTrustStore = store; }
  X509Store* GetExtraStore() const { return m_pExtraStore; }
  void SetExtraStore(X509Store* store) { m_pExtraStore = store; }
  X509CrlClient* GetCrlClient() const { return m_pCrlClient; }
  void SetCrlClient(X509CrlClient* client) { m_pCrlClient = client; }
  X509OcspClient* GetOcspClient() const { return m_pOcspClient; }
  void SetOcspClient(X509OcspClient* client) { m_pOcspClient = client; }
  // 0: the moment of Build.
  time_t GetVerificationTime() const { return m_tVerificationTime; }
  void SetVerificationTime(time_t time) { m_tVerificationTime = time; }
  const CautionPeriod& GetCautionPeriod() const { return m_CautionPeriod; }
  void SetCautionPeriod(const CautionPeriod& period) { m_CautionPeriod = period; }

 private:
  int32_t m_nRevocationOption;
  int32_t m_nRevocationSource;
  int32_t m_bUseThisUpdate;
  X509Store* m_pTrustStore;
  X509Store* m_pExtraStore;
  X509CrlClient* m_pCrlClient;
  X509OcspClient* m_pOcspClient;
  time_t m_tVerificationTime;
  CautionPeriod m_CautionPeriod;
};

}  // namespace JVOCrypt2Lib
