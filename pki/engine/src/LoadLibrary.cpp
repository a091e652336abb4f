/*
 * Holds one dlopen handle that Load opens, GetProc searches and UnLoad closes; LoadFailure words
 * the error by whether the file exists.
 */
#include "jvo/pki/engine/LoadLibrary.h"

#include <dlfcn.h>

#include "jvo/pki/Resource.h"
#include "jvo/pki/Util.h"

namespace JVOPkiLib {

bool TLoadLibrary::Load(const char* path) {
  if (!handle && path) handle = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
  return handle != nullptr;
}

void* TLoadLibrary::GetProc(const char* name, void* current) const {
  // A pointer the caller already has is returned unchanged, without a new lookup.
  if (current || !handle || !name) return current;
  return dlsym(handle, name);
}

void TLoadLibrary::UnLoad() {
  if (handle) dlclose(handle);
  // Lets a later Load open a library again.
  handle = nullptr;
}

std::string TLoadLibrary::LoadFailure(const std::string& path) {
  return TSingleton<TResource>::GetInstance()->GetString(TUtilFile::FileExist(path.c_str()) ? RES_NOT_A_LIBRARY
                                                                                            : RES_FILE_MISSING);
}

}  // namespace JVOPkiLib
