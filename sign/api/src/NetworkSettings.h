// The time and size limits of the signing library's time-stamp and CRL downloads: the clients'
// defaults, changed by the section "HTTP" of the system-wide settings file (read on each call:
// for every time-stamp client made, once per verification that checks revocation).
#pragma once

#include <memory>

#include "jvo/net/HttpLimits.h"
#include "jvo/net/X509CrlClientOnline.h"

namespace PenwickLib {

// Keys of the section "HTTP", each a whole number; 0 is no limit:
//   ConnectTimeout    seconds to connect (TCP, proxy tunnel, TLS handshake)
//   IdleTimeout       seconds a request may wait without a byte moving
//   TimeStampTimeout  seconds a time-stamp request may take in all
//   TimeStampMaxSize  bytes of a time-stamp reply's body
//   CrlTimeout        seconds a CRL download may take in all
//   CrlMaxSize        bytes of a CRL
//   CrlTotalTimeout   seconds all CRL downloads of one verification may take together
// A value that is not such a number leaves the default (a warning is logged).
jvo_http::Limits TimeStampLimits();

// What one JVOPDF_Verify spends on CRL downloads at most when the settings say nothing.
constexpr unsigned int kDefaultCrlTotalSeconds = 20;

// The CRL client of one verification: the CRL limits and the total time of the settings, each
// address asked once.
std::unique_ptr<JVOCrypt2Lib::X509CrlClientOnline> VerificationCrlClient();

}  // namespace PenwickLib
