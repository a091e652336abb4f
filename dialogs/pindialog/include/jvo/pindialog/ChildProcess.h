// One child program run for the PIN-dialog library: started with posix_spawn (no Qt event loop
// and no SIGCHLD handler needed, so it works inside a JVM or the host), its standard output read
// through a pipe, every wait bounded, and the child killed and reaped when it is given up.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "jvo/SecretMemory.h"

namespace jvo {
namespace pindialog {

// Bytes wiped before they are released (a PIN), in memory that core dumps leave out.
class SecretBytes {
 public:
  SecretBytes() = default;
  ~SecretBytes() { Clear(); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  void Append(const unsigned char* data, size_t length);
  void Clear() { m_bytes.Clear(); }
  const unsigned char* data() const { return m_bytes.data(); }
  size_t size() const { return m_bytes.size(); }

 private:
  jvo::SecretBuffer m_bytes;  // out of core dumps and swap
};

class ChildProcess {
 public:
  // The most a child may write to its standard output; more ends it as a failure.
  static constexpr size_t kMaxOutput = 4096;

  enum class Outcome { Exited, NotRunning, TimedOut, TooMuchOutput, Failed };

  ChildProcess() = default;
  // Kills and reaps a child that still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` with `args` in the folder `workDir` (empty: the caller's), standard input
  // at end of file, standard error the caller's, standard output a pipe when `captureOutput`,
  // else discarded; no other descriptor of the caller is inherited. False when a child of this object
  // still runs or the program cannot be started (a child that has ended is reaped first).
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::string& workDir, bool captureOutput);

  // Reads the child's standard output into `output` and waits for its end, at most `timeoutMs`
  // counted from the start. Exited: *exitStatus holds the status (128 + signal when killed by
  // one). On TimedOut and TooMuchOutput the child has been killed and reaped and `output` is
  // empty.
  Outcome WaitForFinished(int timeoutMs, SecretBytes* output, int* exitStatus);

  // Closes the channels, kills the child and waits at most `timeoutMs` for it to end. Nothing
  // happens without a child.
  void Kill(int timeoutMs = 30000);

  pid_t pid() const { return m_pid; }

 private:
  void CloseOutput();
  long ElapsedMs() const;
  bool Reap(bool block, int* status);

  pid_t m_pid = -1;
  int m_out = -1;
  long long m_startMs = 0;
};

}  // namespace pindialog
}  // namespace jvo
