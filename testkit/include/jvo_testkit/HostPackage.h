// Library packages for the native-messaging host's provisioning tests: the test kit's key pair
// for configurations (testkit/data/host-config-key.pem), signed configuration containers, zip
// packages and their configuration, and the host program copied into a folder of its own.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace jvo_testkit {

std::string HostConfigKeyPem();
// The identifiers the tests' host build trusts as its product and development key.
std::string HostConfigKeyId();
std::string HostDevelopmentKeyId();

// "JVOSIG1", the 20 header bytes, the key id, the little-endian signature length, the signature
// `openssl dgst -sha256 -sign keyPem` makes of the payload, then the payload.
std::string SignedHostConfig(const std::string& payload, const std::string& keyPem, const std::string& keyId,
                             const std::string& header = std::string(20, 'h'));

struct HostLibraryPackage {
  std::string name = "Test";
  std::string version = "1.0";
  std::string library;                 // file shipped as the main file
  std::string mainFile = "libtest.so";
  std::string dataFile = "data/readme.txt";  // a second listed file, deflated
  std::string dataContent = "package data\n";
  // The names the configuration lists for the two files (empty: their names in the package).
  std::string listedMainFile, listedDataFile;
  std::vector<std::string> allowed;    // extension ids ("all" when empty)
  std::vector<std::pair<std::string, std::string>> extraEntries;  // added by python's zipfile
  std::vector<std::string> moreFiles;  // further files (paths) shipped and listed by their names
  std::string keyPem = HostConfigKeyPem();
  std::string keyId = HostConfigKeyId();
  bool lowerCaseHash = false;          // the main file's digest in lower case
  bool changedLibrary = false;         // one byte of the packed library differs from the listed
  int moreData = 2;
};

// Writes folder/configName and folder/packageName; the configuration names the package by its
// name alone (taken relative to the configuration's URL).
void PublishHostLibrary(const std::string& folder, const HostLibraryPackage& package,
                        const std::string& configName = "config.sig",
                        const std::string& packageName = "pkg.zip");

// Copies the host program into folder (beside it the host keeps its library store); its path.
std::string InstallHostProgram(const std::string& program, const std::string& folder);

}  // namespace jvo_testkit
