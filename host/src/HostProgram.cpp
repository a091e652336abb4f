#include "jvo/host/HostProgram.h"

#include <clocale>
#include <csignal>
#include <exception>
#include <memory>
#include <string>

#include "jvo/host/FunctionCaller.h"
#include "jvo/host/HostException.h"
#include "jvo/host/HostLog.h"
#include "jvo/host/LogImplSimpleFile.h"
#include "jvo/host/Receiver.h"
#include "jvo/host/TUtil.h"
#include "jvo/host/store/FileSystem.h"

namespace JVOFERROWHOST_NAMESPACE {

namespace {

const unsigned long kLogKeep = 50000;

// The main logger; silent until logging is set up.
std::unique_ptr<JVO_LogHelper> g_Log(new JVO_LogHelper(nullptr));

JVO_LogInterface g_table;

std::string Base64(const std::string& text) {
  return TUtil::Base64Encode(reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<unsigned int>(text.size()));
}

// The error text cut, where needed, so that its message stays within the browser's limit.
std::string FitErrorText(int code, const std::string& text) {
  const size_t frame = Receiver::ErrorMessage(code, "").size();
  const size_t room = (Receiver::kMaxMessageLength - frame) / 4 * 3;  // bytes whose Base64 fits
  if (text.size() <= room) return text;
  const char ellipsis[] = "\xE2\x80\xA6";
  size_t cut = room - (sizeof ellipsis - 1);
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
  return text.substr(0, cut) + ellipsis;
}

// Writes the error message; the output may already be gone.
void SendError(int code, const std::string& text) {
  try {
    Receiver::SendStdoutErrorMessage(code, Base64(FitErrorText(code, text)));
  } catch (...) {
  }
  g_Log->Info(L"main: error message send. Finishing the loop.");
}

}  // namespace

void SetLoggingFramework(JVO_LogInterface* table) {
  // Per user: the program's own folder is not the user's to write in once installed.
  // Every host of the user writes this log: it is cut to its last 50000 bytes now, and again
  // whenever it has grown to twice that, with the others writing on.
  const std::string file = FileSystem::LogFilePath();
  JVO_LogImpl_SimpleFile::GetInterface(table);
  // Without a folder to write in, nothing is logged (an empty path opens no file).
  JVO_LogImpl_SimpleFile::Configure(file.c_str(), JVO_LogImpl_SimpleFile::Debug, "", kLogKeep);
}

void InitLogging(const JVO_LogInterface* table) {
  JVO_LogHelper::InitInterface(table);
  JVO_LogHelper::InitRootName(L"JVOFerrowHost");
  g_Log.reset(new JVO_LogHelper(L".JVOFerrowHost"));
  g_Log->Info(L"===== JVOSignerNativeHost() logging initialized =====\n");
}

int Finish(int status) {
  Receiver::DestroyInstance();
  try {
    if (!FunctionCaller::DestroyInstance()) status = 1;
  } catch (...) {
    status = 1;
  }
  g_Log.reset(new JVO_LogHelper(nullptr));
  return status;
}

int RunHost(int argc, char** argv, void (*prepare)()) {
  // A reader that went away must not kill the host: the failed write ends the loop.
  std::signal(SIGPIPE, SIG_IGN);
  // A browser ends its host with SIGTERM: the host then finishes as after "close".
  Receiver::EndOnSignal();
  // A program takes its user's locale; the libraries it calls never set one.
  std::setlocale(LC_ALL, "");
  int status = 0;
  try {
    SetLoggingFramework(&g_table);
    InitLogging(&g_table);
    FunctionCaller::CreateInstance();
    Receiver::CreateInstance(Receiver::CallerFromCommandLine(argc, argv));
    if (prepare) prepare();
    Receiver::_instance->Start();
  } catch (const HostException& e) {
    status = 1;
    SendError(e.GetCode(), e.GetErrorString());
  } catch (const std::exception& e) {
    status = 1;
    SendError(HOST_UNKNOWN_ERROR, std::string("standart exception: ") + e.what());
  } catch (...) {
    status = 1;
    HostException e(HOST_UNKNOWN_ERROR, nullptr);
    SendError(HOST_UNKNOWN_ERROR, e.GetErrorString());
  }
  return Finish(status);
}

}  // namespace JVOFERROWHOST_NAMESPACE
