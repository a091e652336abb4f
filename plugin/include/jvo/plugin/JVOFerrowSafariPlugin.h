// The plug-in: its identity, factory and class, and the script object a page gets, which starts
// the native-messaging host as its child and relays messages between the page and the host.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <deque>
#include <memory>
#include <string>

#include "jvo/plugin/PluginLog.h"
#include "jvo/plugin/kit/Kit.h"

class JVOFerrowSafariPlugin;

class JVOFerrowSafariPluginAPI : public FB::JSAPIAuto {
 public:
  JVOFerrowSafariPluginAPI(const std::shared_ptr<JVOFerrowSafariPlugin>& plugin,
                           const std::shared_ptr<FB::BrowserHost>& host, const std::string& fsPath);
  ~JVOFerrowSafariPluginAPI() override;

  // The owning plug-in; a script error "The plugin is invalid" once it is gone.
  std::shared_ptr<JVOFerrowSafariPlugin> getPlugin() const;

  void SendPluginMessage(const std::string& message);
  int get_messageNumber();
  std::string get_messageString();
  void fire_PluginMessageReady() { FireEvent("onPluginMessageReady"); }

  void CreateHostProcess();
  void StartReadProcess();
  static void* RunReadInThread(void* self);
  void ReadFromHostSTDOUT();
  // One frame: the length in the machine's byte order, then the bytes. Failures are logged.
  void WriteToHostSTDIN(const std::string& message) const;
  void WriteToPage(const std::string& message);
  void WriteErrorMessageToPage(int code, const std::string& text);
  bool CheckDirective(const std::string& message, std::string& content) const;
  bool CheckPurposeCookie(const std::string& message) const;
  bool GetCookieData(const std::wstring& url, const std::wstring& name, std::wstring& value) const;
  // Sends the host the close directive.
  void FinalRelease() const;

  static const char* ExtensionId();

 private:
  template <class Body>
  void HandleErrors(const char* place, const char* standardPrefix, Body body);
  void FillCookies(const std::string& message);
  // The message as the log shows it: calls and responses without their content.
  static std::string Loggable(const std::string& message);
  void EndHost();

  std::weak_ptr<JVOFerrowSafariPlugin> m_plugin;
  std::string m_fsPath;
  pthread_mutex_t m_queueMutex;
  bool m_queueMutexMade = false;
  mutable pthread_mutex_t m_writeLock = PTHREAD_MUTEX_INITIALIZER;
  std::string m_hostPath;
  std::string m_extensionId;
  std::string m_componentVersion;
  std::deque<std::string> m_queue;
  int m_Host_IN[2] = {-1, -1};
  int m_Host_OUT[2] = {-1, -1};
  pid_t m_child = -1;
  pthread_t m_reader;
  bool m_readerStarted = false;
  std::unique_ptr<jvo::plugin::JVO_LogHelper> m_log;
};

class JVOFerrowSafariPlugin : public FB::PluginCore {
 public:
  static void StaticInitialize() {}
  static void StaticDeinitialize() {}

  JVOFerrowSafariPlugin() {}
  // Releases the root script object, then the browser's references the host keeps.
  ~JVOFerrowSafariPlugin() override;

  std::shared_ptr<FB::JSAPIAuto> createJSAPI() override;
  bool isWindowless() override { return true; }
  void onPluginReady() override {}
  void shutdown() override {}
};

class PluginFactory : public FB::FactoryBase {
 public:
  std::shared_ptr<FB::PluginCore> createPlugin(const std::string& mimetype) override;
  void globalPluginInitialize() override { JVOFerrowSafariPlugin::StaticInitialize(); }
  void globalPluginDeinitialize() override { JVOFerrowSafariPlugin::StaticDeinitialize(); }
};
