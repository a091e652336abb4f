// Where the system's files and libraries are: every location that the code opens by a fixed path
// comes from here. Absolute locations are looked up under the folder that the environment
// variable JVO_ROOT names, when it is set ("$JVO_ROOT/etc/jvo/jvo.Obelin.ini"), so that tests and
// relocated installs find their files without a rebuild.
#pragma once

#include <string>

namespace jvo {
namespace locations {

// The absolute path as seen under $JVO_ROOT (the path itself when the variable is unset or empty,
// and in set-user-ID or set-group-ID programs, which ignore it).
std::string UnderRoot(const std::string& absolutePath);

// The system-wide settings file (/etc/jvo/jvo.Obelin.ini).
std::string SettingsFile();
// The card vendor's PKCS#11 module, used when the settings name none.
std::string DefaultCardModule();
// The PIN-dialog library (PREFIX/lib/jvo/libJVOPINDialog.so).
std::string PinDialogLibrary();
// The card state that the copies of the token library in a process share
// (PREFIX/lib/jvo/libjvocardstate.so).
std::string CardStateLibrary();
// The card manager program and its bundle information (version and names).
std::string CardManagerProgram();
std::string CardManagerInfo();
// The native-messaging host's folder (PREFIX/lib/jvo/JVOFerrow, ending without "/") and program.
std::string HostFolder();
std::string HostProgram();
// The authority's key that signs CMF certificate containers (PREFIX/share/jvo/cmf-key.pem);
// a build without it installs none, and every container is then refused.
std::string CmfKeyFile();
// The TrueType font of visible signature texts when the caller names none
// (/usr/share/fonts/truetype/freefont/FreeSans.ttf, of another package: under $JVO_ROOT when it
// is there, else at that path).
std::string SignatureFont();

// Locations inside a library folder that the caller found at run time (not under $JVO_ROOT).
// A framework NAME is the shared library libNAME.so, an application NAME the program NAME, and
// OpenSSL's PKCS#11 engine the file engine_pkcs11.so (a path the libraries' start-up passes on;
// no file of it is opened).
std::string FrameworkIn(const std::string& folder, const std::string& name);
std::string AppIn(const std::string& folder, const std::string& name);
std::string Pkcs11EngineIn(const std::string& folder);

}  // namespace locations
}  // namespace jvo
