#include "jvo/plugin/PluginLog.h"

#include <memory>

#include "jvo/host/LogImplSimpleFile.h"

namespace jvo {
namespace plugin {

JVO_LogDomain& LogDomain() {
  // Never destroyed: reader threads may log while the library is unloaded.
  static JVO_LogDomain* domain = new JVO_LogDomain(JVO_LogDomain::Settings::Plugin());
  return *domain;
}

namespace {
std::unique_ptr<JVO_LogHelper>& GlobalLog() {
  static std::unique_ptr<JVO_LogHelper>* log = new std::unique_ptr<JVO_LogHelper>(new JVO_LogHelper(nullptr));
  return *log;
}
}  // namespace

JVO_LogHelper& JVO_Logger::g_Log() { return *GlobalLog(); }

bool JVO_Logger::Initialize(const JVO_LogInterface* table) {
  JVO_LogHelper::InitInterface(table);
  JVO_LogHelper::InitRootName(L"JVOFerrow ActiveX");
  GlobalLog().reset(new JVO_LogHelper(L".JVOFerrow ActiveX"));
  return true;
}

}  // namespace plugin
}  // namespace jvo

void TUtil::SetLoggingFramework(void* table, const std::string& path) {
  JVO_LogInterface* interface = static_cast<JVO_LogInterface*>(table);
  // Cut to its last 50000 bytes now and whenever it has grown to twice that: the plug-ins of
  // all the user's browser windows write it.
  JVO_LogImpl_SimpleFile::GetInterface(interface);
  JVO_LogImpl_SimpleFile::Configure(path.c_str(), JVO_LogImpl_SimpleFile::Debug, "", 50000);
  jvo::plugin::JVO_LogHelper::InitInterface(interface);
  jvo::plugin::JVO_LogHelper::InitRootName(L"JVOFerrowPlugin");
}
