// The engine's run-time libraries (the PIN-dialog library and the signing-dialogs framework):
// opened by an absolute path with dlopen (lazy binding), their functions bound by name.
#pragma once

#include <string>

namespace JVOPkiLib {

// A library opened with dlopen, closed with its owner or kept open for the process.
class TLoadLibrary {
 public:
  // closedWithOwner false: once opened, the library stays open for the life of the process (its
  // functions stay registered where other code of the process calls them).
  explicit TLoadLibrary(bool closedWithOwner = true) : closedWithOwner(closedWithOwner) {}
  virtual ~TLoadLibrary() {
    if (closedWithOwner) UnLoad();
  }
  TLoadLibrary(const TLoadLibrary&) = delete;
  TLoadLibrary& operator=(const TLoadLibrary&) = delete;

  // Opens path (lazy binding) unless a library is loaded already; whether one is loaded.
  bool Load(const char* path);
  // current when not null, else the symbol (null when nothing is loaded or name is null).
  void* GetProc(const char* name, void* current) const;
  void UnLoad();
  bool IsLoaded() const { return handle != nullptr; }

  // Binds fn to the library's function name unless it is bound already; whether it is bound.
  template <class Fn>
  bool Bind(const char* name, Fn& fn) const {
    fn = reinterpret_cast<Fn>(GetProc(name, reinterpret_cast<void*>(fn)));
    return fn != nullptr;
  }

  // Why the file at path did not load as a library, in the message table's language: it is
  // missing, or it is no library.
  static std::string LoadFailure(const std::string& path);

 private:
  void* handle = nullptr;
  bool closedWithOwner;
};

}  // namespace JVOPkiLib
