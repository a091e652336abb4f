/*
 * Builds a library package for tests: a zip file, and a signed XML configuration that lists the
 * packed files with their SHA-256 hashes. PublishHostLibrary gathers the files in a temporary
 * folder, hashes and packs them, and hands the XML to SignedHostConfig. Fields of the package
 * description bring in deliberate mismatches, so the order of hashing, changing and packing
 * matters.
 */
#include "jvo_testkit/HostPackage.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "jvo_testkit/Process.h"

namespace jvo_testkit {

std::string HostConfigKeyPem() { return JVO_TESTKIT_DATA_DIR "/host-config-key.pem"; }
std::string HostConfigKeyId() { return JVO_TESTKIT_HOST_KEY_ID; }
std::string HostDevelopmentKeyId() { return JVO_TESTKIT_HOST_DEVELOPMENT_KEY_ID; }

// Only the payload is signed, not the header or key id before it. The signature's length goes in
// as four bytes, lowest first: 256 is stored as 00 01 00 00.
std::string SignedHostConfig(const std::string& payload, const std::string& keyPem, const std::string& keyId,
                             const std::string& header) {
  TempDir dir("jvo-sign");
  WriteFile(dir / "payload", payload);
  const std::string signature = RunOk({"openssl", "dgst", "-sha256", "-sign", keyPem, dir / "payload"}).out;
  std::string container = "JVOSIG1" + header + keyId;
  const uint32_t n = static_cast<uint32_t>(signature.size());
  for (int i = 0; i < 4; ++i) container += static_cast<char>((n >> (8 * i)) & 0xFF);
  return container + signature + payload;
}

namespace {

std::string Sha256Upper(const std::string& path) {
  // sha256sum prints 64 hex digits and then the file name, which is cut off.
  std::string hex = RunOk({"sha256sum", path}).out.substr(0, 64);
  std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  return hex;
}

}  // namespace

void PublishHostLibrary(const std::string& folder, const HostLibraryPackage& p, const std::string& configName,
                        const std::string& packageName) {
  TempDir src("jvo-package");
  const std::string mainPath = src / p.mainFile;
  RunOk({"mkdir", "-p", mainPath.substr(0, mainPath.rfind('/')), (src / p.dataFile).substr(0, (src / p.dataFile).rfind('/'))});
  RunOk({"cp", p.library, mainPath});
  WriteFile(src / p.dataFile, p.dataContent);
  std::string mainHash = Sha256Upper(mainPath);
  const std::string dataHash = Sha256Upper(src / p.dataFile);
  if (p.lowerCaseHash)
    std::transform(mainHash.begin(), mainHash.end(), mainHash.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  // Flips one bit after the hash was taken, so the configuration lists the old hash while the zip
  // holds the changed library.
  if (p.changedLibrary) {
    std::string bytes = ReadFile(mainPath);
    bytes[bytes.size() / 2] ^= 0x01;
    WriteFile(mainPath, bytes);
  }
  const std::string zip = folder + "/" + packageName;
  // zip adds to an archive that exists, so entries of an earlier package would remain.
  RunCommand({"rm", "-f", zip});
  CommandOptions inSrc;
  inSrc.workDir = src.path();
  // Running inside the source folder makes the entry names relative. The library is packed with
  // bzip2 and the other files with zip's default, so one archive mixes methods.
  RunOk({"zip", "-q", "-Z", "bzip2", zip, p.mainFile}, inSrc);
  RunOk({"zip", "-q", zip, p.dataFile}, inSrc);
  std::string moreListed;
  for (const std::string& file : p.moreFiles) {
    // Folders are dropped, so the files need distinct base names. cp -L copies what a symlink
    // points to, not the link.
    const std::string name = file.substr(file.rfind('/') + 1);
    RunOk({"cp", "-L", file, src / name});
    RunOk({"zip", "-q", zip, name}, inSrc);
    moreListed += "<File Hash=\"" + Sha256Upper(src / name) + "\">" + name + "</File>";
  }
  if (!p.extraEntries.empty()) {
    // Names and contents are pasted into Python string literals, so they must not hold quotes or
    // line breaks. These entries are in the zip but not in the configuration.
    std::string script = "import zipfile, sys\nz = zipfile.ZipFile(sys.argv[1], 'a')\n";
    for (const auto& e : p.extraEntries) script += "z.writestr('" + e.first + "', '" + e.second + "')\n";
    WriteFile(src / "add.py", script + "z.close()\n");
    RunOk({Python3(), src / "add.py", zip});
  }

  std::string extensions;
  for (const std::string& id : p.allowed) extensions += "<Extension Id=\"" + id + "\" Name=\"Test\"/>";
  // Values go into the XML unescaped. An empty allowed list gives Spec "all", otherwise "list"; a
  // listed file name, when set, replaces the packed one in the XML only.
  const std::string config =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<JVOFerrowLibraryConfig Version=\"1\">"
      "<AllowedExtensions Spec=\"" + std::string(p.allowed.empty() ? "all" : "list") + "\">" + extensions +
      "</AllowedExtensions><LibraryInfo><LibraryName>" + p.name + "</LibraryName><LibraryVersion>" + p.version +
      "</LibraryVersion></LibraryInfo><LibrarySettings><LibraryReturnValues><Error Type=\"APP_OK\" Value=\"0\"/>"
      "<Error Type=\"MORE_DATA\" Value=\"" + std::to_string(p.moreData) + "\"/></LibraryReturnValues>"
      "</LibrarySettings><Platform Architecture=\"x64\" OS=\"Linux\"><LibraryURL>" + packageName +
      "</LibraryURL><LibraryFiles><File Hash=\"" + mainHash + "\" IsMainFile=\"1\">" +
      (p.listedMainFile.empty() ? p.mainFile : p.listedMainFile) + "</File><File Hash=\"" + dataHash + "\">" +
      (p.listedDataFile.empty() ? p.dataFile : p.listedDataFile) + "</File>" + moreListed + "</LibraryFiles></Platform>"
      "</JVOFerrowLibraryConfig>";
  WriteFile(folder + "/" + configName, SignedHostConfig(config, p.keyPem, p.keyId));
}

std::string InstallHostProgram(const std::string& program, const std::string& folder) {
  RunOk({"mkdir", "-p", folder});
  const std::string path = folder + "/JVOFerrowHost";
  RunOk({"cp", program, path});
  return path;
}

}  // namespace jvo_testkit
