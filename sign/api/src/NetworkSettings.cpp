/*
 * Builds the limits for time-stamp and CRL downloads from the library's defaults and the settings
 * file. Both public functions pass a set of defaults through FromSettings, which loads the ini
 * file anew and lets Read overwrite single fields. Nothing is cached here, and a file that is
 * absent or cannot be read leaves the defaults whole.
 */
#include "NetworkSettings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "PnwIniFile.h"
#include "PnwLibrary.h"
#include "Velmark.h"
#include "jvo/Iconv.h"
#include "jvo/Locations.h"
#include "jvo/net/JVOHttpClient.h"

namespace PenwickLib {

bool LoadSettingsFile(IniFile& ini) {
  const std::string path = jvo::locations::SettingsFile();
  if (!FileExists(path.c_str())) return false;
  std::string why;
  if (ini.Load(path, false, &why)) return true;
  VelmarkPrivat::log(VelmarkPrivat::LogWarning, L"Settings file \"" + jvo::ToWide(path, "UTF-8") +
                                                    L"\" not read: " + jvo::ToWide(why, "UTF-8"));
  return false;
}

namespace {

const char kSection[] = "HTTP";

// The key's value as a whole number into *value; an absent or empty key leaves it.
template <class T>
void Read(const IniFile& ini, const char* key, T* value) {
  std::string text = ini.GetKeyValue(kSection, key);
  Trim(text, " \t\"");
  if (text.empty()) return;
  errno = 0;
  char* end = nullptr;
  const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
  // strtoull alone would accept "-1" and wrap it to a huge number, so a value with any character
  // but a digit is refused. The cast of -1 gives the largest value of an unsigned T: for 32 bits,
  // 4294967295 passes and 4294967296 does not.
  if (text.find_first_not_of("0123456789") != std::string::npos || errno != 0 || *end ||
      number > static_cast<unsigned long long>(static_cast<T>(-1))) {
    const std::string name(key);
    VelmarkPrivat::log(VelmarkPrivat::LogWarning, L"Settings file: [HTTP] " + std::wstring(name.begin(), name.end()) +
                                                      L" is not a whole number; the default is used.");
    return;
  }
  *value = static_cast<T>(number);
}

// The two key names carry what differs between time-stamp and CRL downloads; the connect and idle
// keys are shared. A bad value costs only its own field.
jvo_http::Limits FromSettings(jvo_http::Limits limits, const char* totalKey, const char* sizeKey,
                              unsigned int* callSeconds = nullptr) {
  IniFile ini;
  if (!LoadSettingsFile(ini)) return limits;
  Read(ini, "ConnectTimeout", &limits.connectSeconds);
  Read(ini, "IdleTimeout", &limits.idleSeconds);
  Read(ini, totalKey, &limits.totalSeconds);
  Read(ini, sizeKey, &limits.maxBodyBytes);
  if (callSeconds) Read(ini, "CrlTotalTimeout", callSeconds);
  return limits;
}

}  // namespace

jvo_http::Limits TimeStampLimits() {
  return FromSettings(JVOTsp2Lib::JVOHttpClient::DefaultLimits(), "TimeStampTimeout", "TimeStampMaxSize");
}

std::unique_ptr<JVOCrypt2Lib::X509CrlClientOnline> VerificationCrlClient() {
  unsigned int callSeconds = kDefaultCrlTotalSeconds;
  const jvo_http::Limits limits = FromSettings(jvo_http::DefaultLimits(), "CrlTimeout", "CrlMaxSize", &callSeconds);
  auto client = std::make_unique<JVOCrypt2Lib::X509CrlClientOnline>();
  client->SetLimits(limits);
  client->StartSession(callSeconds);
  return client;
}

}  // namespace PenwickLib
